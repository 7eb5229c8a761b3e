/*
 * Lists and reads the template files of a form or object, and fills the name placeholders of a
 * field's formula for one record. Both file requests turn an id into a folder name the requester
 * may use, then into a folder inside the project; names sent by a client are checked as plain
 * names first and then as a resolved path, because a link can leave the folder under a plain name.
 * DocumentData reads no files: it matches placeholder names with key paths, reads the record's own
 * columns in one statement, walks the remaining paths link by link and replaces the text last.
 */
#include "TemplateRequests.h"

#include "DBManager.h"
#include "ExportHelper.h"
#include "Germ.h"
#include "ListCore.h"
#include "Logger.h"
#include "OperationTimer.h"
#include "Rights.h"
#include "ServerEnums.h"
#include "SqlNames.h"
#include "SqlText.h"
#include "Str.h"
#include "Util.h"
#include "attachmentPath.h"
#include "omCompositeField.h"
#include "omField.h"
#include "omForm.h"
#include "omHintField.h"
#include "omObject.h"
#include "omStringField.h"
#include "usefulFunctions.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QThread>

#include <memory>

namespace {

// Files of 4 GiB or more are answered with an empty payload.
constexpr qint64 maxTemplateSize = Q_INT64_C(1) << 32;

// The project folder, or empty when the project has none.
QString projectFolder(const DBManager *manager)
{
    const QDir project = manager->projectDir();
    return project.dirName() == manager->projectName() && project.exists() ? project.absolutePath() : QString();
}

// The template folder of that name when it exists and resolves inside the
// project folder; empty otherwise.
QString templateFolder(const DBManager *manager, const QString &name)
{
    const QString project = projectFolder(manager);
    // An empty name has to stop here: the path would otherwise be the project folder itself, which
    // is not a template folder.
    if (project.isEmpty() || name.isEmpty())
        return QString();
    const QString path = project + QLatin1Char('/') + name;
    return QFileInfo(path).isDir() && attachmentPath::isInside(project, path) ? path : QString();
}

// The template files directly inside `folder` that resolve inside `root`,
// in the order the file system lists them.
QFileInfoList templateFiles(const QString &folder, const QString &root)
{
    QFileInfoList files;
    const QFileInfoList found = QDir(folder).entryInfoList(Util::templateFilters(), QDir::Files | QDir::Hidden,
                                                           QDir::Unsorted);
    for (const QFileInfo &file : found) {
        // root may lie above folder: for a sub-folder it is the template folder, so a link may
        // lead to another place in the template folder but not out of it.
        if (attachmentPath::isInside(root, file.filePath()))
            files << file;
    }
    return files;
}

void refuse(const Germ &g, const QString &why, const QString &name)
{
    if (DBManager *manager = g.manager())
        manager->writeToLog(QStringLiteral("LoadTemplate refused from client %1: %2 \"%3\"")
                                .arg(QString::number(g.clientId), why,
                                     Logger::loggable(name, Logger::clientTextLimit)));
}

// One key path step "object||+field": the object of the structure and the
// field's column.
bool readStep(const Germ &g, const QString &step, const omObject **object, QString *column)
{
    // False means a malformed step. A well-formed one whose field is not in the structure gives
    // true with a null object, so callers must test both the result and the object.
    const QStringList halves = step.split(Str::sepValue());
    int objectId = 0;
    int fieldId = 0;
    if (halves.size() != 2 || !SqlNames::readInt(halves.at(0), &objectId) || !SqlNames::readInt(halves.at(1), &fieldId))
        return false;
    const omObject *o = g.object(objectId);
    *object = SqlNames::hasField(o, fieldId) ? o : nullptr;
    *column = SqlNames::column(fieldId);
    return true;
}

// The first column of the first row, or an invalid value for no row (a
// failing statement reads as no row).
QVariant firstValue(const QSqlDatabase &db, const SqlText &sql)
{
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!sql.exec(query) || !query.next())
        return QVariant();
    return query.value(0);
}

} // namespace

QString TemplateRequests::folderName(const DBManager *manager, int id)
{
    QString name;
    if (const omForm *form = manager->formById(id))
        name = form->fullName();
    else if (const omObject *object = manager->objectById(id))
        name = object->fullName();
    // A name from the structure that is no single folder name has no folder.
    return attachmentPath::isPlainName(name) ? name : QString();
}

QString TemplateRequests::folderName(const Germ &g, int id)
{
    const DBManager *manager = g.manager();
    if (!manager)
        return QString();
    // Rights are tested on the same thing the name will come from: if a form has this id, only
    // access to that form counts, even if an object with the same id is reachable.
    const bool allowed = manager->formById(id) ? g.form(id) != nullptr : g.object(id) != nullptr;
    const QString name = allowed ? folderName(manager, id) : QString();
    // A form named like a reachable object keeps its templates to itself.
    return Rights::mayUseTemplateFolder(g, name) ? name : QString();
}

QString TemplateRequests::timeStamp(const QString &path)
{
    // Fourteen digits down to the second, in local time, so two changes within one second look the
    // same. A file that is gone gives an empty text.
    return QFileInfo(path).lastModified().toLocalTime().toString(QStringLiteral("yyyyMMddHHmmss"));
}

void TemplateRequests::LoadTemplateList(Germ &g)
{
    DBManager *manager = g.manager();
    if (!manager)
        return;
    int id = 0;
    if (!SqlNames::readInt(g.text().trimmed(), &id))
        id = 0;
    QStringList entries;
    const QString folder = templateFolder(manager, folderName(g, id));
    if (!folder.isEmpty()) {
        const QFileInfoList subFolders =
            QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
        for (const QFileInfo &sub : subFolders) {
            // Linked sub-folders are tested before they are listed, so one that leads out of the
            // template folder is left out with all its files.
            if (!attachmentPath::isInside(folder, sub.filePath()))
                continue;
            for (const QFileInfo &file : templateFiles(sub.filePath(), folder))
                entries << file.fileName() + QLatin1Char(':') + timeStamp(file.filePath()) + QLatin1Char(':')
                               + sub.fileName();
        }
        for (const QFileInfo &file : templateFiles(folder, folder))
            entries << file.fileName() + QLatin1Char(':') + timeStamp(file.filePath());
    }
    QThread::msleep(5);
    g.send(Enums::RC_TemplateList, QString::number(id) + Str::sepFields() + entries.join(Str::sepItems()));
}

void TemplateRequests::LoadTemplate(Germ &g)
{
    DBManager *manager = g.manager();
    if (!manager || g.fields.size() != 4)
        return;
    OperationTimer timer(g);
    int id = 0;
    const QString name = SqlNames::readInt(g.fields.at(0), &id) ? folderName(g, id) : QString();
    // An id without a usable folder name gets an empty payload, whereas a missing folder or file
    // further down gets no reply.
    if (name.isEmpty()) {
        g.send(Enums::RC_LoadTemplate, QByteArray());
        return;
    }
    const QString folder = templateFolder(manager, name);
    if (folder.isEmpty())
        return;
    const QString sub = g.fields.at(1);
    const QString fileName = g.fields.at(2);
    QString dir = folder;
    if (!sub.isEmpty()) {
        if (!attachmentPath::isPlainName(sub))
            return refuse(g, QStringLiteral("sub-folder name"), sub);
        dir = folder + QLatin1Char('/') + sub;
        if (!QFileInfo(dir).isDir())
            return;
    }
    if (!attachmentPath::isPlainName(fileName))
        return refuse(g, QStringLiteral("file name"), fileName);
    const QString path = dir + QLatin1Char('/') + fileName;
    // The plain-name tests look only at the names; this one resolves the path, and testing the
    // full path covers a linked sub-folder as well as a linked file.
    if (!attachmentPath::isInside(folder, path))
        return refuse(g, QStringLiteral("link out of the template folder"), sub.isEmpty() ? fileName : sub + QLatin1Char('/') + fileName);

    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return;
    // Tested before readAll, which loads the whole file into memory.
    if (file.size() >= maxTemplateSize) {
        g.send(Enums::RC_LoadTemplate, QByteArray());
        return;
    }
    QByteArray reply = file.readAll();
    file.close();
    // The content may itself contain "|||", so a reader must split off the name and the stamp from
    // the end. A file a.htm in the template folder itself ends the reply with ":a.htm".
    reply += Str::sepRequests().toUtf8() + timeStamp(path).toUtf8() + Str::sepRequests().toUtf8()
             + (sub + QLatin1Char(':') + fileName).toUtf8();

    const qint64 elapsed = timer.elapsedMs();
    // Past the limit the file is not sent and logAction is not reached, so a template that was
    // held back is not logged as loaded.
    if (elapsed > OperationTimer::limitMs) {
        g.debug(QStringLiteral("LoadTemplate %1").arg(elapsed));
        timer.overrun(name, QString());
        return;
    }
    g.send(Enums::RC_LoadTemplate, reply);
    g.logAction(Enums::RC_LoadTemplate, name, g.fields.at(3), fileName, 0);
}

QString TemplateRequests::DocumentData(Germ &g)
{
    if (g.fields.size() != 3)
        return QString();
    DBManager *manager = g.manager();
    const omObject *object = g.object();
    const QString head = QString::number(g.objId) + Str::sepFields();
    int fieldId = 0;
    const omField *field = object && SqlNames::readInt(g.fields.at(1), &fieldId) ? object->fieldWithId(fieldId) : nullptr;
    QString text;
    if (const auto *composite = qobject_cast<const omCompositeField *>(field))
        text = composite->fla;
    else if (const auto *hint = qobject_cast<const omHintField *>(field))
        text = hint->fla;
    usefulFunctions *helperFunctions = usefulFunctions::instance();
    // Without a formula the reply is the head alone. Past this point text is not empty, which also
    // means that field and object are not null; the code below relies on that.
    if (!manager || text.isEmpty() || !helperFunctions)
        return head + text;

    // The record id is a number or names no record.
    qint64 recordId = 0;
    // A record id that is no number does not end the request: the statement for the own columns is
    // skipped and the link walk starts without a record.
    const bool recordIsId = SqlNames::readInt64(g.fields.at(2), &recordId);

    struct Name {
        QString name;
        QString keyPath;
        const omField *field = nullptr;
        const omObject *holder = nullptr;
        QVariant value;
        bool read = false;
    };
    QVector<Name> names;
    {
        const auto outline = std::make_unique<ExportHelper>(manager);
        for (omField *f : object->fields) {
            const auto *s = qobject_cast<const omStringField *>(f);
            if (omField::hasStoredValue(f->t) && !(s && s->sub == 6))
                outline->collectFields(object->id, object->fullName(), f, QString(), QString(), -1, 6, {});
        }
        for (const QString &n : helperFunctions->templateFieldNames(text, true)) {
            Name entry;
            entry.name = n;
            const int index = outline->indexOf(n);
            // A name the outline does not know keeps an empty key path; both passes below skip it,
            // and its bracketed placeholder is not replaced on its own account.
            if (index >= 0) {
                entry.keyPath = outline->keyPaths.value(index);
                entry.field = outline->fields.value(index);
                entry.holder = manager->objectById(outline->fieldIds.value(index).first);
            }
            names << entry;
        }
    }

    // The object's own fields in one statement.
    QStringList columns;
    QVector<int> own;
    for (int k = 0; k < names.size(); ++k) {
        const QString &key = names.at(k).keyPath;
        if (key.isEmpty() || key.contains(Str::sepParts()))
            continue;
        const omObject *stepObject = nullptr;
        QString column;
        // Steps that are malformed, or that name another object or an unknown field, are left for
        // the link walk, which reports the malformed ones.
        if (!readStep(g, key, &stepObject, &column) || stepObject != object)
            continue;
        columns << SqlNames::table(object) + QLatin1Char('.') + column;
        // Maps result columns back to names: if names 0 and 2 are own fields and name 1 is a link
        // path, own is {0, 2} and the second column is stored in names[2].
        own << k;
    }
    if (recordIsId && !columns.isEmpty() && g.dbOpen()) {
        QSqlQuery query(g.db());
        query.setForwardOnly(true);
        const SqlText sql(QStringLiteral("SELECT %1 FROM %2 WHERE f0 = ?")
                              .arg(columns.join(QStringLiteral(", ")), SqlNames::table(object)),
                          {recordId});
        if (sql.exec(query) && query.next()) {
            for (int c = 0; c < own.size(); ++c) {
                names[own.at(c)].value = query.value(c);
                names[own.at(c)].read = true;
            }
        }
    }

    // Every other key path link by link, from the requested record.
    for (Name &entry : names) {
        if (entry.keyPath.isEmpty() || entry.read)
            continue;
        const QStringList steps = entry.keyPath.split(Str::sepParts());
        // The walk starts at the requested record. With record 12 and the path "5||+4||.7||+2",
        // field 4 of object 5 is read for f0 = 12; if it holds 30, field 2 of object 7 for f0 = 30
        // is the value.
        QVariant current = recordIsId ? QVariant(recordId) : QVariant();
        for (int s = 0; s < steps.size(); ++s) {
            const omObject *stepObject = nullptr;
            QString column;
            if (!readStep(g, steps.at(s), &stepObject, &column)) {
                g.sendError(Str::errWrongRequestFormat());
                return QString();
            }
            QVariant value;
            if (stepObject && current.isValid() && g.dbOpen())
                value = firstValue(g.db(), SqlText(QStringLiteral("SELECT %1 FROM %2 WHERE f0 = ?")
                                                       .arg(column, SqlNames::table(stepObject)),
                                                   {current}));
            if (s + 1 < steps.size()) {
                bool isId = false;
                const qint64 next = value.toLongLong(&isId);
                // A link that holds no number is followed as id 0 rather than ending the walk, so
                // the later steps are still checked for form.
                current = isId ? QVariant(next) : QVariant(qint64(0));
            } else {
                entry.value = value;
            }
        }
        // Set even if nothing was found, so the placeholder is replaced by whatever is shown for a
        // missing value instead of staying in brackets.
        entry.read = true;
    }

    for (const Name &entry : qAsConst(names)) {
        if (!entry.read)
            continue;
        // Linked fields are shown as their own object shows them.
        const QString shown = manager->displayValue(ListCore::cellText(entry.value),
                                                    entry.holder ? entry.holder : object, entry.field, false, false);
        text.replace(QLatin1Char('[') + entry.name + QLatin1Char(']'), shown);
    }
    return head + text;
}
