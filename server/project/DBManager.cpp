/*
 * Runs one project: it opens and locks the database, loads the structure, passes clients' requests
 * on and tells the main window what changed. The constructor copies the settings and wires the
 * signals, threadStarted runs Load, work or launch starts the serving, and preparingToDie takes it
 * all down in a fixed order. Logins, mails, display texts and the daily job are left to helpers
 * that get a pointer to this object. Record locks, subscriptions and form reach are kept per
 * client under the pair of id and isInet, and releaseClientHolds drops them together.
 */
#include "DBManager.h"

#include "ManagerRelayHost.h"

#include "DailyJob.h"
#include "DisplayValue.h"
#include "FreeSpace.h"
#include "KSqlite.h"
#include "EmailNotifier.h"
#include "ExportHelper.h"
#include "Logger.h"
#include "LoginHandler.h"
#include "PayloadCodec.h"
#include "ProjectFiles.h"
#include "ProjectServing.h"
#include "ServerEnums.h"
#include "Settings.h"
#include "Translator.h"
#include "kivoZip.h"
#include "stringCipher.h"
#include "usefulFunctions.h"
#include "Util.h"

#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

// The names are the same in every project, so the folder alone tells one project's files from
// another's.
const QString DBManager::databaseFileName = QStringLiteral("Kivo6_1.kdb");
const QString DBManager::structureFileName = QStringLiteral("Kivo6_1.kst");
const QString DBManager::actionLogFileName = QStringLiteral("Kivo6_1.log");
const QString DBManager::chatFileName = QStringLiteral("Kivo6_1.chat");
const QString DBManager::settingsFileName = QStringLiteral("Kivo6_1.ini");

namespace {

// Translates the text with its placeholders still in it: "Record is locked by %1" is looked up as
// it stands, and the caller fills in the name afterwards.
QString tx(const char *text)
{
    return Translator::translate(QString::fromUtf8(text));
}

// Accepts a name that is a single folder level. ".." and "a/b" fail because they lead elsewhere,
// the empty name and "." because they mean the projects folder itself.
bool isPlainFolderName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

} // namespace

// Null settings are accepted: the members set from them keep their initial values, the cipher key
// falls back to the program's own, and the serving gets an empty psk and a chunk size of 0.
// Inactivity is stored times 60, so 15 gives a limit of 900.
DBManager::DBManager(const dbOwn &properties, const fileStorage &storage, quint16 fileServerPort,
                     const Settings *settings)
    : m_properties(properties),
      m_tag(QStringLiteral("#%1").arg(properties.number)),
      m_name(properties.name),
      m_pageSize(properties.PageSize),
      m_logger(new Logger(this)),
      m_storage(storage),
      m_inactivityLimit(int(properties.Inactivity) * 60),
      m_fileServerPort(fileServerPort)
{
    if (settings) {
        m_allowedVersions = settings->kivoVersions;
        m_verbose = settings->verboseLog;
        // processRequest sleeps this long before each request and blocks its thread meanwhile,
        // hence the cap: a setting of 8000 becomes 5000.
        m_requestDelay = qMin<quint16>(settings->requestDelay, 5000);
        // The cast comes before the product, so that the multiplication is done in 64 bits.
        m_requestBoundMs = qint64(settings->requestBoundSecs) * 1000;
        m_sessionsPerAddress = settings->sessionsPerAddress;
        m_tcpMode = settings->tcpMode;
        // The relay entries stay enciphered until the relay link uses them.
        m_relayHosts = m_tcpMode ? settings->relaysTcp : settings->relaysDtls;
        m_relayUdpPort = settings->udpPort;
        m_relayConfig = RelayLink::configFrom(*settings);
        m_emailAccounts = settings->emailAccounts;
        m_emailEncoding = settings->emailEncoding;
    }
    // Without this folder m_projectsFolder is left unset; projectFilePath then returns an empty
    // path and openDatabase fails.
    const QString projects = Settings::directory() + QStringLiteral("/Project");
    if (QFileInfo(projects).isDir())
        m_projectsFolder = QFileInfo(projects).absoluteFilePath();

    connect(m_logger, &Logger::LogData, this, &DBManager::logDataReady);
    m_cipherKey = settings ? settings->cipherKey : usefulFunctions::programCipherKey();
    m_serving = new ProjectServing(this, settings ? settings->psk : QByteArray(),
                                   settings ? settings->udpChunkSize : quint16(0), this);
    connect(m_serving, &ProjectServing::ClientEnter, this, &DBManager::ClientEnter);
    connect(m_serving, &ProjectServing::ClientExit, this, &DBManager::ClientExit);
    connect(m_serving, &ProjectServing::ClientParamsChanged, this, &DBManager::ClientParamsChanged);
    // The main window's copy of this runtime goes out ahead of every signal
    // after which the window reads it: these connections come first.
    auto snapshot = [this] { emit SnapshotChanged(m_name, runtimeInfo::of(*this)); };
    // Qt calls the slots of a signal in the order of their connection, and an outside object can
    // connect only after this constructor has returned.
    connect(this, &DBManager::StatusChanged, this, snapshot);
    connect(this, &DBManager::DbLoadFinished, this, snapshot);
    // A burst of logins and goodbyes makes one copy of the client list for
    // the window, not one per session: each copy walks every client.
    m_clientsTimer = new QTimer(this);
    m_clientsTimer->setSingleShot(true);
    m_clientsTimer->setInterval(clientsCoalesceMs);
    // The copy goes out before ClientsChanged, so that whoever reacts to the signal reads the new
    // list.
    connect(m_clientsTimer, &QTimer::timeout, this, [this, snapshot] {
        snapshot();
        emit ClientsChanged(m_name);
    });
    // A timer that already runs is not started again. Restarting it on each login would put the
    // update off for as long as clients keep coming closer together than clientsCoalesceMs.
    auto clientsChanged = [this] {
        if (!m_clientsTimer->isActive())
            m_clientsTimer->start();
    };
    connect(this, &DBManager::ClientEnter, this, clientsChanged);
    connect(this, &DBManager::ClientExit, this, clientsChanged);
    m_exportHelper = new ExportHelper(this);
    m_email = new EmailNotifier(this);

    // Queued signals can carry only types that Qt knows by name; with an unregistered one Qt
    // prints a warning and the call does not arrive.
    qRegisterMetaType<Enums::ThreadState>("Enums::ThreadState");
    qRegisterMetaType<Enums::RCode>("Enums::RCode");
    qRegisterMetaType<monitorRecord>("monitorRecord");
    qRegisterMetaType<emailAccount>("emailAccount");
    qRegisterMetaType<QList<emailAccount>>("QList<emailAccount>");
    qRegisterMetaType<dbOwn>("dbOwn");
    qRegisterMetaType<fileStorage>("fileStorage");
    qRegisterMetaType<runtimeInfo>("runtimeInfo");
}

DBManager::~DBManager()
{
    // Deleted by hand so that the helper is gone before the databases close.
    delete m_exportHelper;
    closeDatabases();
}

// Falls back to the projects folder itself when the name is not plain, or when its folder is
// missing and not created. Where that would do harm, use projectFilePath, which returns an empty
// string for a bad name.
QDir DBManager::projectDir(const QString &name, bool create) const
{
    QDir dir(m_projectsFolder);
    if (m_projectsFolder.isEmpty() || !isPlainFolderName(name))
        return dir;
    if (!dir.exists(name) && create)
        dir.mkdir(name);
    if (QFileInfo(dir.filePath(name)).isDir())
        dir.cd(name);
    return dir;
}

// Only joins the parts; neither folder nor file need exist. An empty fileName gives the project's
// folder with a slash at its end, which findTemplates relies on.
QString DBManager::projectFilePath(const QString &fileName) const
{
    if (m_projectsFolder.isEmpty() || !isPlainFolderName(m_name))
        return QString();
    return m_projectsFolder + QLatin1Char('/') + m_name + QLatin1Char('/') + fileName;
}

void DBManager::writeToLog(const QString &text) const
{
    Logger::writeToLog(m_name, text);
}

// The caller has built the text before m_verbose is checked here, so frequently run code tests the
// flag itself first.
void DBManager::writeDebug(const QString &text) const
{
    if (m_verbose)
        Logger::writeToLog(m_name, text);
}

void DBManager::addMonitorRecord(const QString &event, const QString &info)
{
    emit AddMonitorRecord(m_name, monitorRecord(event, info));
}

// m_freeSpace, when set, replaces the real query. A negative count means unknown, and a started
// KiB is dropped: 2047 bytes show as 1 KiB.
QString DBManager::freeSpaceText() const
{
    const QString folder = projectDir().absolutePath();
    const qint64 bytes = m_freeSpace ? m_freeSpace(folder) : FreeSpace::bytesAvailable(folder);
    if (bytes < 0)
        return Translator::translate(QStringLiteral("Free space unknown"));
    return Translator::translate(QStringLiteral("Free space: %1 KiB")).arg(bytes / 1024);
}

// Works out the disk-full state from two counters of the connection, compared with those of the
// last call. If the error count goes from 2 to 3, the state turns on and is announced once; a rise
// to 4 only updates the number. The state ends with a committed request that raised no new error
// and did change rows, so a request that only reads cannot end it.
void DBManager::noteRequestWrites(bool committed)
{
    const QSqlDatabase db = database();
    const quint64 full = KSqlite::diskFullErrors(db);
    const qint64 changes = KSqlite::totalChanges(db);
    if (full != m_diskFullSeen) {
        m_diskFullSeen = full;
        if (!m_diskFull) {
            m_diskFull = true;
            writeToLog(QStringLiteral("database writes refused: the disk is full"));
            addMonitorRecord(Translator::translate(QStringLiteral("Disk full: database writes refused")),
                             freeSpaceText());
        }
    } else if (m_diskFull && committed && changes != m_changesSeen) {
        m_diskFull = false;
        writeToLog(QStringLiteral("database writes succeed again"));
        addMonitorRecord(Translator::translate(QStringLiteral("Database writes succeed again")), freeSpaceText());
    }
    // Stored on every path, also after a rollback: SQLite's total keeps counting undone changes,
    // and a later read would otherwise pass for a successful write.
    m_changesSeen = changes;
}

void DBManager::threadStarted()
{
    Load();
}

// Load has already set m_loaded to false when it comes here, so whoever handles the signal finds
// the project not loaded.
void DBManager::failLoad(const char *event)
{
    emit DbLoadFinished(m_name, false);
    addMonitorRecord(tx(event));
}

// Each required step stores its result in m_loaded, and the first failure ends the load with the
// flag false. The steps build on each other: templates and the users object are looked up in the
// structure, so they follow loadStructure. The action log and the chat are optional; their failure
// does not stop the load.
void DBManager::Load()
{
    writeDebug(QStringLiteral("Load"));
    // A project whose action log cannot be opened still loads.
    m_logger->open(m_name, projectFilePath(actionLogFileName));

    m_loaded = openDatabase();
    if (!m_loaded)
        return failLoad("Failed to load project");
    m_loaded = loadStructure();
    if (!m_loaded)
        return failLoad("Failed to load structure");
    findTemplates();
    setUsersOid(m_properties.UsersObj);
    m_loaded = lockDatabase();
    if (!m_loaded)
        return failLoad("Project is locked");
    loadResources();
    // A damaged file is named, not announced as loaded; what can be read is still served.
    const QString damage = databaseDamage();
    if (damage.isEmpty()) {
        addMonitorRecord(tx("Database loaded"));
    } else {
        writeToLog(QStringLiteral("the database file is damaged: %1").arg(damage));
        addMonitorRecord(tx("Database file is damaged"), damage);
    }
    autoBackup_RecalcAll_ForToday();
    if (!openChatDatabase())
        addMonitorRecord(tx("Cannot load chat database"));
    emit DbLoadFinished(m_name, true);
}

bool DBManager::openDatabase()
{
    const QString path = projectFilePath(databaseFileName);
    // An empty path means no projects folder or a name that is not plain.
    if (path.isEmpty() || !QFileInfo(QFileInfo(path).path()).isDir())
        return false;
    {
        // Opening for reading fails on a missing file, where SQLite by default would create an
        // empty database. The block closes the file again before m_db gets the path.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
    }
    // A second load must first give up the connection of the earlier one.
    if (m_db.hasConnection())
        closeDatabases();
    m_db.prepare(path);
    return true;
}

// An empty result means that no damage was found. The check yields the single row "ok" in that
// case, else at most 5 problems, which are joined by "; ". If the statement itself fails, its
// error text is returned and so counts as damage.
QString DBManager::databaseDamage() const
{
    // quick_check reads every page but skips the index cross-checks of
    // integrity_check, which a large project would wait minutes for.
    QSqlQuery query(m_db.database());
    if (!query.exec(QStringLiteral("PRAGMA quick_check(5)")))
        return query.lastError().text();
    QStringList problems;
    while (query.next())
        problems << query.value(0).toString();
    return problems == QStringList{QStringLiteral("ok")} ? QString() : problems.join(QStringLiteral("; "));
}

// When the file is held elsewhere, the monitor gets this reason ahead of the "Project is locked"
// that Load adds; when the opening fails, the cause goes to the verbose log only.
bool DBManager::lockDatabase()
{
    switch (m_db.lock()) {
    case ProjectDatabase::Locked:
        return true;
    case ProjectDatabase::OpenFailed:
        writeDebug(QStringLiteral("lockDatabase: %1").arg(m_db.lastError()));
        return false;
    case ProjectDatabase::HeldElsewhere:
        writeDebug(QStringLiteral("lockDatabase: %1").arg(m_db.lastError()));
        addMonitorRecord(tx("Database is used by another application. Connection is impossible."));
        return false;
    }
    return false;
}

void DBManager::clearStructure()
{
    m_structure.clear();
}

bool DBManager::loadStructure()
{
    clearStructure();
    // Load has found the project's folder by now. Without it projectDir would fall back, and
    // "_resource" would be made in the projects folder. If the subfolder exists, mkdir just
    // returns false.
    projectDir(m_name, false).mkdir(QStringLiteral("_resource"));
    const QString path = projectFilePath(structureFileName);
    // A missing path becomes an empty text and takes the same way through read, so that the status
    // alone decides the result.
    const QString text = path.isEmpty() ? QString() : kivoZip::readCompressedFile(path);
    const ProjectStructure::Status status = m_structure.read(text);
    if (status != ProjectStructure::Ok)
        writeDebug(QStringLiteral("loadStructure: %1").arg(ProjectStructure::statusText(status)));
    return status == ProjectStructure::Ok;
}

void DBManager::findTemplates()
{
    // Cleared before the folder is tested, so that no owner from an earlier load survives when the
    // folder is gone.
    m_templateOwners.clear();
    const QString folder = projectFilePath(QString());
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        m_templateOwners = ProjectFiles::templateOwners(QDir(folder), m_structure.objects, m_structure.forms);
}

// Looks the object up in m_structure, so the structure has to be loaded first; updateProperties
// checks m_loaded for this reason.
void DBManager::setUsersOid(int usersOid)
{
    m_users.set(usersOid, m_structure);
    if (m_users.oid != -1 && m_users.loginFid != -1)
        writeDebug(QStringLiteral("setUsersOid %1/%2").arg(m_users.loginFid).arg(m_users.passwordFid));
}

QString DBManager::userFieldCaption(const omField *field) const
{
    return UsersObject::fieldCaption(field, m_structure);
}

QString DBManager::userFieldPath(const omObject *object, const omField *field) const
{
    return UsersObject::fieldPath(object, field, m_structure);
}

void DBManager::loadResources()
{
    m_resources.clear();
    const QString path = projectFilePath(QStringLiteral("_resource"));
    if (path.isEmpty())
        return;
    QDir().mkpath(path);
    m_resources = ProjectFiles::resourceIndex(QDir(path));
}

// Returns true also when the project's settings have the chat switched off, because Load reports a
// false as a failure.
bool DBManager::openChatDatabase()
{
    const QString settingsPath = projectFilePath(settingsFileName);
    if (settingsPath.isEmpty())
        return false;
    QSettings projectSettings(settingsPath, QSettings::IniFormat);
    if (!projectSettings.value(QStringLiteral("Properties/Chat"), false).toBool())
        return true;
    const QString path = projectFilePath(chatFileName);
    {
        // Opening for reading and writing creates a missing file and shows that it can be written;
        // the block closes it before the database opens it.
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite))
            return false;
    }
    return m_db.openChat(path);
}

void DBManager::closeDatabases()
{
    m_db.close();
}

void DBManager::closeChatDatabase()
{
    m_db.closeChat();
}

QString DBManager::vacuum()
{
    return m_db.vacuum();
}

QString DBManager::sqlErrorText(const QSqlError &error)
{
    return ProjectDatabase::sqlErrorText(error);
}

void DBManager::getLog(qint64 filterStart, qint64 filterEnd)
{
    // Qt finds the slot by its name at run time, so renaming loadLog would still compile but break
    // this call. On the logger's own thread it runs at once, from another it is queued; the rows
    // come back through LogData.
    QMetaObject::invokeMethod(m_logger, "loadLog", Q_ARG(qint64, filterStart), Q_ARG(qint64, filterEnd));
}

void DBManager::logDataReady(const QString &data)
{
    emit LogData(data);
}

// The limit, tag, name and page size are copies of values in m_properties and have to change along
// with it, as in the constructor. projectFilePath uses m_name, so a new name also changes the
// paths built from now on.
void DBManager::updateProperties(const dbOwn &properties)
{
    m_inactivityLimit = int(properties.Inactivity) * 60;
    m_properties = properties;
    m_tag = QStringLiteral("#%1").arg(properties.number);
    m_name = properties.name;
    m_pageSize = properties.PageSize;
    // A loaded project takes a new users object at once.
    if (m_loaded)
        setUsersOid(properties.UsersObj);
}

void DBManager::updateAllowedVersions(const QStringList &versions)
{
    m_allowedVersions = versions;
}

void DBManager::autoBackup_RecalcAll_ForToday()
{
    // The day is taken from the serving's clock, here and in autoBackup, so that both go by the
    // same date.
    DailyJob(this, m_serving->now().date()).run();
}

bool DBManager::autoBackup()
{
    return DailyJob(this, m_serving->now().date()).autoBackup();
}

QString DBManager::displayValue(const QString &value, const omObject *object, const omField *field,
                                bool zeroAsEmpty, bool noGroupSeparator) const
{
    return DisplayValue::text(this, value, object, field, zeroAsEmpty, noGroupSeparator);
}

void DBManager::checkEmailNotifications()
{
    m_email->checkEmailNotifications();
}

void DBManager::startTimerEmail()
{
    m_email->startTimerEmail();
}

void DBManager::timerEmailTimeout()
{
    m_email->timerEmailTimeout();
}

void DBManager::UpdateEmailNotifRecords(int objectId)
{
    m_email->UpdateEmailNotifRecords(objectId);
}

void DBManager::emailNotifyNow(const QString &text)
{
    m_email->emailNotifyNow(text);
}

void DBManager::emailNotifyNow(quint8 clientId, bool isInet, const QString &text)
{
    m_email->emailNotifyNow(clientId, isInet, text);
}

void DBManager::setEmailAccounts(const QList<emailAccount> &accounts)
{
    m_emailAccounts = accounts;
}

void DBManager::updateEmailAccounts(const QList<emailAccount> &accounts)
{
    m_emailAccounts.clear();
    m_emailAccounts = accounts;
}

// Setting the flag does nothing more here, but clearing it must also start the reading again, for
// the serving and, if there is one, for the relay link.
void DBManager::setStopped(bool stopped)
{
    m_stopped = stopped;
    if (!stopped) {
        m_serving->resumeReading();
        if (RelayLink *link = relayLink())
            link->resumeReading();
    }
}

void DBManager::preparingToDie()
{
    writeDebug(QStringLiteral("preptodie"));
    if (m_loaded)
        m_serving->detach();
    m_stopped = true;
    m_serving->detach();
    m_email->stop();
    closeDatabases();
    // The relay link's stop notice, the servers and every client go before
    // the action log closes, so that each departure is still logged.
    m_serving->shutDown();
    m_logger->closeDatabase();
    // Comes last, so that a receiver finds the serving shut down and the databases and action log
    // closed.
    emit Finished();
}

// ---------------------------------------------------------------- serving

void DBManager::work()
{
    m_serving->work();
    // The bind has just failed and said so: binding again at once would
    // only say it twice.
    if (m_serving->bindFailed()) {
        emit HostConnecting(m_name, 0);
        return;
    }
    startRelayLink();
}

void DBManager::launch()
{
    // Docking would hand the relay ports nobody listens on: a launch binds
    // again what failed (the monitor says why when it fails again), and the
    // row shows the failed link until it is bound.
    if (m_serving->bindFailed() && !m_serving->rebind()) {
        emit HostConnecting(m_name, 0);
        return;
    }
    startRelayLink();
}

// The relay host is made on the first start and used again on later ones, with the configuration
// that the constructor took from the settings.
void DBManager::startRelayLink()
{
    if (!m_relay)
        m_relay = new ManagerRelayHost(this, m_relayConfig);
    // A relaunch (after updateProperties) starts afresh. Done here rather
    // than in updateProperties: the window also hands running projects new
    // properties with no launch after them, and a link stopped then would
    // give up reconnecting.
    m_relay->link()->forgetReconnecting();
    m_relay->link()->launch();
}

// Null until startRelayLink has run for the first time, so callers have to test it.
RelayLink *DBManager::relayLink() const
{
    return m_relay ? m_relay->link() : nullptr;
}

void DBManager::shutdownRelayLink()
{
    if (RelayLink *link = relayLink())
        link->shutdown();
}

ServingHost::LoginCheck DBManager::checkLogin(const QString &login, const QString &password, QString *reason) const
{
    switch (LoginHandler(this).checkUser(login, password, reason)) {
    case LoginHandler::Passed:
        return LoginPassed;
    case LoginHandler::Refused:
        return LoginRefused;
    case LoginHandler::Unchecked:
        break;
    }
    // Reached by Unchecked and by any outcome added later, so that a new one is not taken for a
    // passed login.
    return LoginUnchecked;
}

QString DBManager::userData(const QString &login, const QString &password) const
{
    return LoginHandler(this).userData(login, password);
}

// An empty list can mean a failed lookup as well as a user without forms; the text in failure
// tells them apart. The forms are not asked for unless the rights table is there.
QStringList DBManager::allowedForms(const QString &login, const QString &password, QString *failure) const
{
    const LoginHandler handler(this);
    return handler.rightsTableExists(failure) ? handler.allowedForms(login, password, failure) : QStringList();
}

ServingHost::LoginReply DBManager::loginReply(quint8 clientId, bool isInet, const QString &allowedForms,
                                              const QString &userData)
{
    // The reach is stored before the reply is built, so it is known by the time the client can
    // send its next request.
    setClientForms(clientId, isInet, allowedForms);
    return m_loginReply.build(this, clientId, allowedForms, userData);
}

void DBManager::send(quint8 clientId, bool isInet, quint8 clientPN, Enums::RCode code, const QByteArray &dataUtf8)
{
    m_serving->send(clientId, isInet, clientPN, code, dataUtf8);
}

void DBManager::send(quint8 clientId, bool isInet, quint8 clientPN, Enums::RCode code, const QString &textUtf8)
{
    m_serving->send(clientId, isInet, clientPN, code, textUtf8.toUtf8());
}

void DBManager::sendToEach(const QList<ClientKey> &clients, quint8 clientPN, Enums::RCode code,
                           const QByteArray &dataUtf8)
{
    // Compressed once for the whole list: a change sent to 20 clients costs one compression
    // instead of 20.
    const QByteArray compressed = PayloadCodec::compress(dataUtf8);
    for (const ClientKey &client : clients)
        m_serving->send(client.first, client.second, clientPN, code, dataUtf8, compressed);
}

void DBManager::cleanLANClients(const QList<quint8> &clientIds, bool informMiddler)
{
    m_serving->cleanLANClients(clientIds, informMiddler);
}

void DBManager::cleanMidClients(const QList<quint8> &clientIds, bool informMiddler)
{
    m_serving->cleanMidClients(clientIds, informMiddler);
}

QString DBManager::clientName(quint8 clientId, bool isInet, bool full) const
{
    return m_serving->clients().clientName(clientId, isInet, full);
}

void DBManager::processRequest(quint8 clientId, bool isInet, quint8 code, quint8 requestNumber,
                               const QByteArray &payload)
{
    if (m_requestDelay != 0)
        QThread::msleep(m_requestDelay);
    if (m_verbose)
        writeDebug(QStringLiteral("processRequest %1 c# %2").arg(code).arg(clientId));
    // Unlocks are dealt with here and get no reply.
    if (code == Enums::RC_UnlockRecord) {
        unlockRecord(clientId, isInet, Util::payloadText(payload));
        return;
    }
    if (m_requestHandler) {
        // The handler receives the code as a signed byte, so codes above 127 turn negative: 200
        // arrives as -56.
        m_requestHandler(this, clientId, isInet, qint8(code), requestNumber, payload);
        return;
    }
    writeDebug(QStringLiteral("Germ: UNKNOWN request type %1 %2").arg(qint8(code)).arg(clientId));
}

// Templates are kept enciphered and are deciphered anew on each call. An unknown key gives an
// empty string, which callers have to expect.
QString DBManager::statementTemplate(const QString &key) const
{
    const QString cipherText = statementTemplates.value(key);
    if (cipherText.isEmpty())
        return QString();
    return stringCipher(m_cipherKey).decryptText(cipherText);
}

void DBManager::setRelayLoginValues(const QString &cloudUser, const QString &cloudAccess, bool promo)
{
    m_cloudUser = cloudUser;
    m_cloudAccess = cloudAccess;
    m_promoRequested = promo;
}

// Turns "12||:7" into "12:7", the form of the keys in recordLocks. A text without exactly two
// parts gives an empty key, which lockRefusal reports as a wrong format; a part that is not a
// number counts as 0.
QString DBManager::lockKey(const QString &lockText)
{
    const QStringList parts = lockText.split(QStringLiteral("||:"), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return QString();
    // Keys are built from the numbers, so "07" and "7" name one record.
    return QStringLiteral("%1:%2").arg(parts.at(0).toInt()).arg(parts.at(1).toInt());
}

// Returns the reason why the record cannot be locked, or an empty string when it can. pending
// names a lock that the requester is to be treated as holding already. As a client keeps one lock
// at a time, its entries in recordLocks then no longer count. With "12:7" pending and "12:5"
// stored for the same client, a request for 12:7 is refused and one for 12:5 passes. Without
// pending, even the requester's own stored lock refuses.
QString DBManager::lockRefusal(const QString &lockText, const ClientKey &requester, const QString *pending) const
{
    const QString key = lockKey(lockText);
    if (key.isEmpty()) {
        writeDebug(QStringLiteral("list.count()!=2"));
        return tx("Wrong request format");
    }
    QString holder;
    bool held = false;
    if (pending && key == *pending) {
        held = true;
        holder = clientName(requester.first, requester.second, true);
    } else {
        const auto it = recordLocks.constFind(key);
        held = it != recordLocks.cend() && !(pending && it.value() == requester);
        if (held)
            holder = clientName(it.value().first, it.value().second, true);
    }
    if (!held)
        return QString();
    if (m_verbose) {
        // Splits the key again for the log: "12:7" has its colon at 2, which gives object 12 and
        // record 7.
        const int colon = key.indexOf(QLatin1Char(':'));
        writeDebug(QStringLiteral("CANNOT lock record %1 in object %2 - locked by %3")
                       .arg(key.mid(colon + 1), key.left(colon), holder));
    }
    return tx("Record is locked by %1").arg(holder);
}

// A client holds one record at a time, so a granted lock releases its former one: a client with
// "12:7" that asks for 12:9 ends up with "12:9" alone. A refused request leaves the former lock in
// place.
QString DBManager::lockRecord(quint8 clientId, bool isInet, const QString &lockText)
{
    const QString refusal = lockRefusal(lockText);
    if (!refusal.isEmpty())
        return refusal;
    // The parts can be read without a check, since lockRefusal has already turned down any text
    // that does not split in two.
    const QStringList parts = lockText.split(QStringLiteral("||:"), Qt::SkipEmptyParts);
    const int objectId = parts.at(0).toInt();
    const int recordId = parts.at(1).toInt();
    const QString key = QStringLiteral("%1:%2").arg(objectId).arg(recordId);
    if (m_verbose)
        writeDebug(QStringLiteral("%1 locked record %2 in object %3")
                       .arg(QString::number(clientId), QString::number(recordId), QString::number(objectId)));
    const ClientKey owner(clientId, isInet);
    // Collected before the insert, so that the new key is not among those removed, and removed in
    // a loop of their own, because removing entries would upset the iteration over recordLocks.
    QStringList previous;
    for (auto it = recordLocks.cbegin(); it != recordLocks.cend(); ++it) {
        if (it.value() == owner)
            previous << it.key();
    }
    recordLocks.insert(key, owner);
    for (const QString &old : qAsConst(previous)) {
        recordLocks.remove(old);
        if (m_verbose)
            writeDebug(QStringLiteral("forced unlock: user %1, record %2").arg(QString::number(clientId), old));
    }
    return QString();
}

// Expects a finished key such as "12:7", not the client's text. When nobody holds the record,
// userName is left as it was.
bool DBManager::lockOwner(const QString &lockKey, QString *userName) const
{
    const auto it = recordLocks.constFind(lockKey);
    if (it == recordLocks.cend())
        return false;
    if (userName)
        *userName = clientName(it.value().first, it.value().second, true);
    return true;
}

void DBManager::unlockRecord(quint8 clientId, bool isInet, const QString &lockText)
{
    // Clients send an unlock after every edit form they close, mostly with
    // no lock held anywhere: nothing to parse then.
    if (recordLocks.isEmpty() && !m_verbose)
        return;
    const QStringList parts = lockText.split(QStringLiteral("||;"), Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return;
    const int objectId = parts.at(0).toInt();
    const int recordId = parts.at(1).toInt();
    // Has to match the form that lockKey builds, or the lookup would miss the lock.
    const QString key = QString::number(objectId) + QLatin1Char(':') + QString::number(recordId);
    // Only the holder releases a lock; another client's unlock changes nothing.
    const auto it = recordLocks.constFind(key);
    if (it != recordLocks.cend() && it.value() == ClientKey(clientId, isInet))
        recordLocks.remove(key);
    if (m_verbose)
        writeDebug(QStringLiteral("%1 unlocked record %2 in object %3")
                       .arg(QString::number(clientId), QString::number(recordId), QString::number(objectId)));
}

QString DBManager::clientDevice(quint8 clientId, bool isInet) const
{
    return m_serving->clients().clientDevice(clientId, isInet);
}

QString DBManager::clientAddress(quint8 clientId, bool isInet) const
{
    return m_serving->clients().clientAddress(clientId, isInet);
}

// Device, name and address are looked up at the time of the call, so a departure has to be logged
// while the client is still listed. A negative timeout is stored as 0; cast to quint32, -1 would
// become 4294967295.
void DBManager::logAction(quint8 clientId, bool isInet, int action, const QString &obj, const QString &recKey,
                          const QString &doc, int timeoutSecs)
{
    m_logger->addEntry(clientDevice(clientId, isInet), clientName(clientId, isInet, false),
                       clientAddress(clientId, isInet), action, obj, recKey, doc, quint32(qMax(0, timeoutSecs)));
}

// To be called when a client goes: ids have only 256 values, and a later client with the same id
// and isInet would inherit the locks, subscriptions and reach.
void DBManager::releaseClientHolds(quint8 clientId, bool isInet)
{
    const ClientKey owner(clientId, isInet);
    // erase returns the entry after the removed one, so the iterator moves on by itself only when
    // nothing was erased.
    for (auto it = recordLocks.begin(); it != recordLocks.end();) {
        if (it.value() == owner)
            it = recordLocks.erase(it);
        else
            ++it;
    }
    subscriptions.remove(owner);
    m_reach.remove(owner);
}

// Replaces the reach of an earlier login under the same key. "3,,5" gives the forms 3 and 5.
// Without a builder an empty reach is stored, so clientReach still finds an entry.
void DBManager::setClientForms(quint8 clientId, bool isInet, const QString &allowedForms)
{
    const QStringList forms = allowedForms.split(QLatin1Char(','), Qt::SkipEmptyParts);
    m_reach.insert(ClientKey(clientId, isInet), m_reachBuilder ? m_reachBuilder(this, forms) : ClientReach());
}

// Null means that no forms were set for this client. The pointer leads into m_reach, so use it at
// once: the next setClientForms or releaseClientHolds can make it invalid.
const DBManager::ClientReach *DBManager::clientReach(quint8 clientId, bool isInet) const
{
    const auto it = m_reach.constFind(ClientKey(clientId, isInet));
    return it == m_reach.cend() ? nullptr : &it.value();
}
