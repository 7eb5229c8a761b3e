#pragma once

#include <QMetaType>

// Codes of the project server: the client protocol's commands, a project's
// link state and the attachment server's request codes.
namespace Enums {

// Command of a packet (a signed byte on the wire; negative values are error replies).
enum RCode : int {
    RC_Login = 2,
    RC_Message = 3,
    RC_LoadList = 4,
    RC_LoadList2 = 5,
    RC_FieldRequest = 6,
    RC_GetFilterData = 8,
    RC_AddRecord = 9,
    RC_EditRecord = 10,
    RC_DelRecords = 11,
    RC_GetResourceThumb = 12,
    RC_RecordValues = 15,
    RC_TableRows = 16,
    RC_TableIds = 17,
    RC_RecordValues2 = 18,
    RC_TemplateList = 19,
    RC_LoadTemplate = 20,
    RC_UnlockRecord = 22,
    RC_Notify = 23,
    RC_DelRecord = 24,
    RC_FieldRequest2 = 25,
    RC_RecalcSums = 26,
    RC_LoadListResult = 27,
    RC_LoadListResultPC = 28,
    RC_ExportOfficeListResult = 29,
    RC_FieldWords = 30,
    RC_ExportOfficeListResultPostCond = 33,
    RC_RecalcField = 34,
    RC_AllRows = 39,
    RC_SetValues = 40,
    RC_LoadList3 = 41,
    RC_DocumentData = 42,
    RC_MacroGerm = 43,
    RC_GetResource = 44,
    RC_EmailNotifyNow = 45,
    RC_FileField = 46,
    RC_Resend = 99,
    RC_ManagerHello = 100,
    RC_Dock = 101,
    RC_Heartbeat = 102,
    RC_ManagerLeave = 103,
    RC_ClientGoodbye = 105,
    RC_ToClient = 106,
    RC_FromClient = 107,
    RC_ManagerClients = 108,
    RC_NewIpsAck = 109,
    RC_Ack = 110,
    RC_KeepAlive = 112,
    RC_AuthFailed = -100,
    RC_NoForms = -101,
    RC_VersionMismatch = -103,
    RC_ErrRecord = -106,
    RC_ErrData = -112,
    RC_ErrRecalc = -116
};

// A project's link with the relay server.
enum ThreadState : int {
    TS_Stopped = 0,
    TS_Connected = 1,
    TS_Reconnecting = 2
};

// Request codes of the attachment file server ("code" of its JSON requests).
enum FileRequest : int {
    FR_Download = 1,
    FR_Exists = 2,
    FR_Upload = 3,
    FR_Delete = 4
};

} // namespace Enums

Q_DECLARE_METATYPE(Enums::RCode)
Q_DECLARE_METATYPE(Enums::ThreadState)
