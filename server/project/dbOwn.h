#pragma once

#include <QMetaType>
#include <QString>

// The properties of one hosted project: read from the project's settings by
// the main window, edited by the properties dialog, copied by the project
// manager. The members from PageSize on are named after their keys in the
// group "Properties" of the project settings.
class dbOwn
{
public:
    quint8 number = 0;      // the project's number in this run ("#%1")
    QString name;           // project name = name of the project folder
    int PageSize = 500;
    int Type = 0;
    quint16 Inactivity = 60; // minutes
    QString SN;             // name of the project's file storage
    int UsersObj = -1;
    QString UsersObjName;
    QString Login;          // server-connection tab; not used by the runtime
    QString Dw;             // its password; not used by the runtime
    bool Chat = true;
    int LMI = 0;
    int PortM = 0;          // fixed LAN port; not used by the runtime
};

// Refreshed properties reach a running project manager by a queued call.
Q_DECLARE_METATYPE(dbOwn)
