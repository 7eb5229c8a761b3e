#pragma once

#include "LoginReplyCache.h"
#include "ProjectDatabase.h"
#include "RelayLink.h"
#include "ServerEnums.h"
#include "ServingHost.h"
#include "ProjectStructure.h"
#include "UsersObject.h"
#include "dbOwn.h"
#include "emailAccount.h"
#include "fileStorage.h"
#include "monitorRecord.h"
#include "runtimeInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QPair>
#include <QSet>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <functional>

class QTimer;
class EmailNotifier;
class ExportHelper;
class ManagerRelayHost;
class RelayLink;
class Logger;
class ProjectServing;
class QSqlError;
class Settings;
class omField;
class omForm;
class omObject;

// The runtime of one hosted project. The main window creates it, moves it
// into a thread of its own and starts that thread; from then on everything
// here runs in that thread. The main window reaches it only by invoking its
// slots by name and learns about it only from its signals.
class DBManager : public QObject, public ServingHost
{
    Q_OBJECT
public:
    DBManager(const dbOwn &properties, const fileStorage &storage, quint16 fileServerPort,
              const Settings *settings);
    ~DBManager() override;

    // Folder `name` inside the projects folder; made first when missing and
    // create is set, else the returned directory stays at the projects folder.
    QDir projectDir(const QString &name, bool create) const;
    QDir projectDir() const { return projectDir(m_name, false); }

    omObject *objectById(int id) const { return m_structure.objectById(id); }
    omForm *formById(int id) const { return m_structure.formById(id); }

    bool openDatabase();
    bool lockDatabase();
    // Empty when the database file passes SQLite's quick check, else what it found.
    QString databaseDamage() const;
    bool loadStructure();
    void clearStructure();
    void findTemplates();
    void setUsersOid(int usersOid);
    void loadResources();
    bool openChatDatabase();
    void closeDatabases();
    void closeChatDatabase();
    QString vacuum();
    static QString sqlErrorText(const QSqlError &error);

    QString userFieldCaption(const omField *field) const;
    QString userFieldPath(const omObject *object, const omField *field) const;

    // Text-log and monitor output of this project.
    void writeToLog(const QString &text) const override;
    void writeDebug(const QString &text) const override;
    void addMonitorRecord(const QString &event, const QString &info = QString()) override;
    // After each request's transaction: a disk that filled during its writes
    // is named on the monitor once, with the free space, and again when a
    // request's writes stand once more.
    void noteRequestWrites(bool committed);
    // Tests stand in for the free space of the project's folder.
    void setFreeSpaceProbe(std::function<qint64(const QString &folder)> probe) { m_freeSpace = std::move(probe); }

    // What the load gathered, read by the login reply and the request engine.
    const dbOwn &properties() const { return m_properties; }
    QString projectName() const override { return m_name; }
    QString projectTag() const { return m_tag; }
    QString projectsFolder() const { return m_projectsFolder; }
    bool isLoaded() const { return m_loaded; }
    bool isStopped() const override { return m_stopped; }
    bool isVerbose() const override { return m_verbose; }
    bool isTcpMode() const override { return m_tcpMode; }
    QSqlDatabase database() const { return m_db.database(); }
    QSqlDatabase chatDatabase() const { return m_db.chatDatabase(); }
    Logger *actionLog() const override { return m_logger; }
    ExportHelper *exportHelper() const { return m_exportHelper; }
    const ProjectStructure &structure() const { return m_structure; }
    QString structureText() const { return m_structure.text; }
    QStringList objectOrder() const override { return m_structure.objectOrder; }
    const QList<omObject *> &objects() const { return m_structure.objects; }
    const QList<omForm *> &forms() const { return m_structure.forms; }
    QStringList templateOwners() const { return m_templateOwners; }
    QMap<QString, QString> resourceIndex() const { return m_resources; }
    const UsersObject &usersObject() const { return m_users; }
    int usersOid() const override { return m_users.oid; }
    int loginFid() const { return m_users.loginFid; }
    int passwordFid() const { return m_users.passwordFid; }
    QStringList userCaptions() const { return m_users.captions; }
    QStringList userFieldPaths() const { return m_users.paths; }
    QStringList allowedVersions() const override { return m_allowedVersions; }
    int pageSize() const { return m_pageSize; }
    quint16 requestDelay() const { return m_requestDelay; }
    // The outer bound of a request's work (the settings' "RequestBoundSecs").
    qint64 requestBoundMs() const { return m_requestBoundMs; }
    // LAN sessions one peer address may hold (the settings' "SessionsPerAddress").
    int sessionsPerAddress() const override { return m_sessionsPerAddress; }
    const fileStorage &storage() const { return m_storage; }
    QStringList relayHosts() const { return m_relayHosts; }
    quint16 relayUdpPort() const { return m_relayUdpPort; }
    int inactivityLimit() const override { return m_inactivityLimit; }
    quint16 fileServerPort() const { return m_fileServerPort; }
    const QList<emailAccount> &emailAccounts() const { return m_emailAccounts; }
    int emailEncoding() const { return m_emailEncoding; }

    // E-mail notifications (schedule, sending) and the daily job.
    EmailNotifier *emailNotifier() const { return m_email; }
    void UpdateEmailNotifRecords(int objectId);
    void emailNotifyNow(const QString &text);
    // Request 45 of a client: only for a form that its login may open.
    void emailNotifyNow(quint8 clientId, bool isInet, const QString &text);
    // Today's backup archive; true when written, present or not asked for.
    bool autoBackup();
    // The text a user sees for a stored value of the field.
    QString displayValue(const QString &value, const omObject *object, const omField *field, bool zeroAsEmpty,
                         bool noGroupSeparator) const;

    // Serving: LAN servers, sessions and the request entry.
    ProjectServing *serving() const { return m_serving; }
    // The login as serving asks for it: the check against the users object,
    // the user's data and forms, and the reply that opens the session.
    LoginCheck checkLogin(const QString &login, const QString &password, QString *reason) const override;
    QString userData(const QString &login, const QString &password) const override;
    QStringList allowedForms(const QString &login, const QString &password, QString *failure) const override;
    LoginReply loginReply(quint8 clientId, bool isInet, const QString &allowedForms,
                          const QString &userData) override;
    const LoginReplyCache &loginReplyCache() const { return m_loginReply; }
    void shutdownRelayLink() override;
    // The link with the relay servers; none before the first launch.
    RelayLink *relayLink() const;
    // The owner of a record lock or a list subscription: client number and
    // the relayed flag.
    using ClientKey = QPair<quint8, bool>;
    // Record locks: "objectId:recordId" -> holder.
    QHash<QString, ClientKey> recordLocks;
    // The object of each client's last list request of code 4 in mode "L".
    QHash<ClientKey, int> subscriptions;
    // What a logged-in client's requests may reach: the forms its login
    // may open and the objects those forms reach. The request engine works
    // it out (engine/Rights.h) from the allowed forms of the login reply;
    // `all` when nothing restricts the client.
    struct ClientReach {
        bool all = true;
        QSet<int> forms;
        QSet<int> objects;
        // One of the forms is over the users object: its passwords and writes.
        bool usersForm = false;
    };
    using ReachBuilder = std::function<ClientReach(const DBManager *manager, const QStringList &allowedForms)>;
    void setReachBuilder(ReachBuilder builder) { m_reachBuilder = std::move(builder); }
    // At login: the client's reach from the forms its login reply lists.
    void setClientForms(quint8 clientId, bool isInet, const QString &allowedForms);
    // Null for a client that has not logged in.
    const ClientReach *clientReach(quint8 clientId, bool isInet) const;
    // The seven statement templates of the relay, still enciphered; replaced
    // by every dock response.
    QMap<QString, QString> statementTemplates;
    // A template deciphered for use; empty when the relay has not sent it.
    QString statementTemplate(const QString &key) const;
    QString lockRecord(quint8 clientId, bool isInet, const QString &lockText);
    // What lockRecord would answer, changing nothing: empty when it would grant.
    // `pending`, when given, is the key the requester locked earlier in a
    // batch not yet committed: it holds that one, and no longer any of its
    // own in the table.
    QString lockRefusal(const QString &lockText, const ClientKey &requester = ClientKey(),
                        const QString *pending = nullptr) const;
    // The record key of a lock text ("7||:12" gives "7:12"); empty unless it has two parts.
    static QString lockKey(const QString &lockText);
    bool lockOwner(const QString &lockKey, QString *userName) const;
    void unlockRecord(quint8 clientId, bool isInet, const QString &lockText);
    // Frees what a departing client held: its lock and its subscription.
    void releaseClientHolds(quint8 clientId, bool isInet) override;
    QString clientName(quint8 clientId, bool isInet, bool full) const;
    // The client's OS-tagged device name and its address text; empty for a
    // number that no client table holds.
    QString clientDevice(quint8 clientId, bool isInet) const;
    QString clientAddress(quint8 clientId, bool isInet) const;
    // One action-log entry for a client of this project (device, display
    // name and address from its connection record; empty when not connected).
    void logAction(quint8 clientId, bool isInet, int action, const QString &obj, const QString &recKey,
                   const QString &doc, int timeoutSecs);
    // The relay's values for the login reply ("YU", "YA" and the promo flag "P").
    QString cloudUser() const { return m_cloudUser; }
    QString cloudAccess() const { return m_cloudAccess; }
    bool promoRequested() const { return m_promoRequested; }
    void setRelayLoginValues(const QString &cloudUser, const QString &cloudAccess, bool promo);
    // What a request is handed to until the request engine takes it over:
    // with none installed, requests other than the manager's own get no
    // answer (unknown request).
    using RequestHandler = std::function<void(DBManager *manager, quint8 clientId, bool isInet, qint8 code,
                                              quint8 requestNumber, const QByteArray &payload)>;
    void setRequestHandler(RequestHandler handler) { m_requestHandler = std::move(handler); }
    quint64 cipherKey() const { return m_cipherKey; }

    static const QString databaseFileName;  // "Kivo6_1.kdb"
    static const QString structureFileName; // "Kivo6_1.kst"
    static const QString actionLogFileName; // "Kivo6_1.log"
    static const QString chatFileName;      // "Kivo6_1.chat"
    static const QString settingsFileName;  // "Kivo6_1.ini"

public slots:
    void threadStarted();
    void Load();
    void getLog(qint64 filterStart, qint64 filterEnd);
    void updateProperties(const dbOwn &properties);
    // The options dialog's new list: the next logins are checked against it.
    void updateAllowedVersions(const QStringList &versions);
    void logDataReady(const QString &data);
    // The daily backup-and-recalculation job; the load runs it at its end.
    void autoBackup_RecalcAll_ForToday();
    // Builds today's e-mail schedule; invoked when the relay link comes up.
    void checkEmailNotifications();
    void startTimerEmail();
    void timerEmailTimeout();
    void setEmailAccounts(const QList<emailAccount> &accounts);
    void updateEmailAccounts(const QList<emailAccount> &accounts);
    // Ignores client input while set.
    void setStopped(bool stopped);
    // Stops the project: closes its databases and its action log, then
    // emits Finished.
    void preparingToDie();

    // Serving. work binds the LAN servers and starts the relay link (launch).
    void work();
    void launch();
    // The attachment file server listens again: the next dock names it.
    void setFileServerPort(quint16 port) { m_fileServerPort = port; }
    void send(quint8 clientId, bool isInet, quint8 clientPN, Enums::RCode code, const QByteArray &dataUtf8);
    void send(quint8 clientId, bool isInet, quint8 clientPN, Enums::RCode code, const QString &textUtf8);
    // One packet to many clients (change notices): compressed once, the same
    // bytes to each.
    void sendToEach(const QList<ClientKey> &clients, quint8 clientPN, Enums::RCode code, const QByteArray &dataUtf8);
    void cleanLANClients(const QList<quint8> &clientIds, bool informMiddler);
    void cleanMidClients(const QList<quint8> &clientIds, bool informMiddler);
    // Every packet of a logged-in client other than login, goodbye,
    // keep-alive and re-send request arrives here.
    void processRequest(quint8 clientId, bool isInet, quint8 code, quint8 requestNumber,
                        const QByteArray &payload) override;

signals:
    void DbLoadFinished(QString name, bool dbLoaded);
    void AddMonitorRecord(QString name, monitorRecord record);
    void LogData(QString data);
    void Finished();
    void ClientEnter(QString name);
    void ClientExit(QString name);
    void ClientParamsChanged(QString name, uchar clientId, bool inetClient, uchar sendInterval, uchar pingTime);
    // The relay link's state (Enums::ThreadState) changed.
    void StatusChanged();
    // 1: a relay attempt starts, 2: automatic reconnection, 0: every relay refused.
    void HostConnecting(QString name, int state);
    // The clients came or went: at most one per clientsCoalesceMs, however
    // many ClientEnter and ClientExit came in that time.
    void ClientsChanged(QString name);
    // A copy of the link state, load flag and clients, sent before
    // ClientsChanged, StatusChanged and DbLoadFinished reach the main window.
    void SnapshotChanged(QString name, runtimeInfo info);

public:
    static constexpr int clientsCoalesceMs = 100;

private:
    void startRelayLink();
    QTimer *m_clientsTimer = nullptr;
    std::function<qint64(const QString &)> m_freeSpace;
    bool m_diskFull = false;
    quint64 m_diskFullSeen = 0;
    qint64 m_changesSeen = 0;
    QString freeSpaceText() const;

    QString projectFilePath(const QString &fileName) const;
    void failLoad(const char *event);

    dbOwn m_properties;
    QString m_tag;
    QString m_name;
    QStringList m_allowedVersions;
    int m_pageSize = 500;
    bool m_verbose = false;
    quint16 m_requestDelay = 0;
    qint64 m_requestBoundMs = 60000;
    int m_sessionsPerAddress = 200;
    QString m_projectsFolder;
    Logger *m_logger = nullptr;
    fileStorage m_storage;
    ProjectDatabase m_db;
    ProjectStructure m_structure;
    QStringList m_templateOwners;
    QMap<QString, QString> m_resources;
    UsersObject m_users;
    bool m_tcpMode = false;
    QStringList m_relayHosts; // still enciphered
    quint16 m_relayUdpPort = 91;
    int m_inactivityLimit = 3600;
    quint16 m_fileServerPort = 0;
    QList<emailAccount> m_emailAccounts;
    int m_emailEncoding = 1;
    ExportHelper *m_exportHelper = nullptr;
    EmailNotifier *m_email = nullptr;
    bool m_loaded = false;
    bool m_stopped = false;

    ProjectServing *m_serving = nullptr;
    // The project's part of the login reply, kept compressed between logins.
    LoginReplyCache m_loginReply;
    quint64 m_cipherKey = 0;
    QString m_cloudUser;
    QString m_cloudAccess;
    bool m_promoRequested = false;
    RequestHandler m_requestHandler;
    ReachBuilder m_reachBuilder;
    QHash<ClientKey, ClientReach> m_reach;

    ManagerRelayHost *m_relay = nullptr;
    RelayLink::Config m_relayConfig;
};
