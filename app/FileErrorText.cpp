/*
 * Works out which errno cause lies behind a Qt file error string by comparing texts, and answers
 * with the translated text of that cause. The exported functions meet in fromSystemText, except
 * that a folder path is answered straight from its code. A text that matches no known cause passes
 * through as it came.
 */
#include "FileErrorText.h"

#include "Translator.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

namespace {

QString tx(const char *text)
{
    return Translator::translate(QLatin1String(text));
}

// The causes met in practice, by errno: Qt builds a file's error string from
// the system's text for it.
const int kCodes[] = {ENOENT, EACCES, EPERM, EISDIR, ENOTDIR, ENOSPC, EDQUOT, EROFS,
                      EEXIST, ENAMETOOLONG, EMFILE, ENFILE, EBUSY, ETXTBSY, EIO};

QString causeText(int code)
{
    switch (code) {
    case ENOENT: return tx("The file or folder does not exist");
    case EACCES:
    case EPERM: return tx("Access to the file is denied");
    case EISDIR: return tx("The name is taken by a folder");
    case ENOTDIR: return tx("A part of the path is not a folder");
    case ENOSPC: return tx("There is no space left on the disk");
    case EDQUOT: return tx("The disk quota is exhausted");
    case EROFS: return tx("The disk is read-only");
    case EEXIST: return tx("The file already exists");
    case ENAMETOOLONG: return tx("The file name is too long");
    case EMFILE:
    case ENFILE: return tx("Too many files are open");
    case EBUSY:
    case ETXTBSY: return tx("The file is in use");
    case EIO: return tx("The disk could not be read or written");
    // Each code in kCodes and qtOwn has a case above; one added there without a case here would
    // give the operator an empty text.
    default: return QString();
    }
}

} // namespace

QString FileErrorText::fromSystemText(const QString &systemText)
{
    const QString text = systemText.trimmed();
    // Qt names five causes in fixed English, the others by the system's text.
    static const struct {
        int code;
        const char *text;
    } qtOwn[] = {{EACCES, "Permission denied"},
                 {EISDIR, "file to open is a directory"},
                 {EMFILE, "Too many open files"},
                 {ENOENT, "No such file or directory"},
                 {ENOSPC, "No space left on device"}};
    // strerror follows the process locale, so under another language these English texts could
    // match nothing in the errno loop below.
    for (const auto &own : qtOwn) {
        if (text == QLatin1String(own.text))
            return causeText(own.code);
    }
    // Only the text is at hand, not the errno, so each known code is turned into its system text
    // until one equals it.
    for (int code : kCodes) {
        if (text == QString::fromLocal8Bit(std::strerror(code)).trimmed())
            return causeText(code);
    }
    return systemText;
}

QString FileErrorText::of(const QFileDevice &file)
{
    return fromSystemText(file.errorString());
}

QString FileErrorText::whyNotWritable(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir())
        return causeText(EISDIR);
    QFile file(path);
    // Append: an existing file keeps its bytes; a new one is removed again.
    const bool existed = info.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return of(file);
    file.close();
    // The open itself creates a missing file, so existence had to be noted before it; without this
    // test the operator's own file would be deleted.
    if (!existed)
        file.remove();
    return QString();
}
