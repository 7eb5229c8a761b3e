#include "ProbeStructure.h"

#include <QFile>
#include <QJsonDocument>
#include <QtEndian>

namespace {
constexpr quint32 kMaxStructureSize = 256u * 1024u * 1024u;
}

bool ProbeStructure::read(const QString &path, QJsonObject &structure, QTextStream &err)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "cannot read " << path << ": " << file.errorString() << '\n';
        return false;
    }
    QByteArray data = file.readAll();
    if (!data.trimmed().startsWith('{')) {
        if (data.size() < 4
            || qFromBigEndian<quint32>(reinterpret_cast<const uchar *>(data.constData())) > kMaxStructureSize) {
            err << path << ": neither JSON nor a compressed structure\n";
            return false;
        }
        data = qUncompress(data);
        if (data.isEmpty()) {
            err << path << ": the compressed structure does not unpack\n";
            return false;
        }
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &parseError);
    if (!doc.isObject()) {
        err << path << ": not a JSON object: " << parseError.errorString() << '\n';
        return false;
    }
    structure = doc.object();
    return true;
}
