#pragma once

#include <QString>

// One configured file storage of the manager's settings (key "SF"). A project
// names its storage by "n" in its own settings ("SN").
class fileStorage
{
public:
    fileStorage();

    QString n;        // name chosen by the operator
    int t = 1;        // kind: 1 FTP server, 2 cloud disk over WebDAV, 3 Google Drive
    QString l;        // login at the storage
    QString p;        // password, clear in memory only
    QString d;        // folder on the storage
    QString fh;       // host of an FTP storage
    quint16 fp = 21;  // port of an FTP storage

    bool operator==(const fileStorage &other) const;
    bool operator!=(const fileStorage &other) const { return !(*this == other); }
};
