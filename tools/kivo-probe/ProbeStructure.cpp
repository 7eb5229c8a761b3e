#include "ProbeStructure.h"

#include "kivoZip.h"

#include <QFile>

bool ProbeStructure::read(const QString &path, ProjectStructure &structure, QTextStream &err)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "cannot read " << path << ": " << file.errorString() << '\n';
        return false;
    }
    // Plain JSON is taken as it is; anything else is unpacked as the manager
    // unpacks its structure file (same size cap).
    QString text;
    if (file.peek(4096).trimmed().startsWith('{')) {
        text = QString::fromUtf8(file.readAll());
    } else {
        file.close();
        text = kivoZip::readCompressedFile(path);
        if (text.isEmpty()) {
            err << path << ": neither JSON nor a compressed structure that unpacks\n";
            return false;
        }
    }
    const ProjectStructure::Status status = structure.read(text);
    if (status != ProjectStructure::Ok) {
        err << path << ": " << ProjectStructure::statusText(status) << '\n';
        return false;
    }
    return true;
}
