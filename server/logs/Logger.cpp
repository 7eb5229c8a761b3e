#include "Logger.h"

#include "KSqlite.h"
#include "LocalClock.h"
#include "Settings.h"
#include "Str.h"
#include "Translator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>
#include <atomic>

namespace {

// One lock for every text log of the process: a line is written whole, and
// the size rule is applied by one writer at a time.
QBasicMutex textLogMutex;

// Lines per address of each text log, under the same lock.
struct addressCount {
    qint64 start = 0;   // ms on the log's clock when the window began
    int lines = 0;
    qint64 bytes = 0;
    int leftOut = 0;
};
struct addressCounts {
    QElapsedTimer clock;
    qint64 lastPrune = 0;
    QHash<QString, addressCount> byAddress;
};
QHash<QString, addressCounts> quotas;
std::atomic<int> windowOverrideMs{0};
thread_local QString currentAddress;

QString tx(const char *text) { return Translator::translate(QString::fromUtf8(text)); }

const char *const addColumns[] = {
    "ALTER TABLE log ADD date1 INTEGER default 0",
    "ALTER TABLE log ADD time1 TEXT",
    "ALTER TABLE log ADD action INTEGER",
    "ALTER TABLE log ADD obj TEXT",
    "ALTER TABLE log ADD recKey TEXT",
    "ALTER TABLE log ADD device TEXT",
    "ALTER TABLE log ADD user TEXT",
    "ALTER TABLE log ADD address TEXT",
    "ALTER TABLE log ADD doc TEXT",
    "ALTER TABLE log ADD timeout INTEGER default 0",
};

// Every row names every column: rows of both kinds share one statement.
const char insertColumns[] = "date1, time1, action, obj, recKey, device, user, address, doc, timeout";
constexpr int columnCount = 10;
// Rows of one statement; more go in several, inside one transaction.
constexpr int rowsPerStatement = 16;

// The local day and "HH:mm" of a row, made again only when the minute
// changes: a row costs a clock reading, not a date, a zone and a format.
struct rowStamp {
    qint64 julianDay = 0;
    QString time;
};
const rowStamp &stampNow()
{
    thread_local qint64 minuteStart = 0;
    thread_local qint64 minuteEnd = 0;
    thread_local rowStamp stamp;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms < minuteStart || ms >= minuteEnd) {
        const QDateTime now = LocalClock::now();
        const QTime time = now.time();
        stamp.julianDay = now.date().toJulianDay();
        stamp.time = time.toString(QStringLiteral("HH:mm"));
        minuteStart = now.toMSecsSinceEpoch() - (time.second() * 1000 + time.msec());
        minuteEnd = minuteStart + 60000;
    }
    return stamp;
}

} // namespace

Logger::Logger(QObject *parent)
    : QObject(parent), m_laterTimer(this), m_connectionName(QUuid::createUuid().toString())
{
    m_laterTimer.setSingleShot(true);
    m_laterTimer.setInterval(laterFlushMs);
    connect(&m_laterTimer, &QTimer::timeout, this, &Logger::flushEntries);
}

Logger::~Logger()
{
    // Leave no connection behind in the SQL layer's registry.
    if (QSqlDatabase::contains(m_connectionName))
        closeDatabase();
}

QString Logger::textLogPath(const QString &name)
{
    return QDir::toNativeSeparators(Settings::directory() + QLatin1Char('/') + name + QStringLiteral(".log"));
}

static bool isControl(ushort u)
{
    return u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029;
}

QString Logger::escapeControls(const QString &text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isControl(c.unicode()); }))
        return text;   // the usual case, and a null text stays null (NULL in the log)
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!isControl(u)) {
            out += c;
            continue;
        }
        switch (u) {
        case '\r': out += QStringLiteral("\\r"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        default:
            out += u < 0x100 ? QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'))
                             : QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

QString Logger::loggable(const QString &text, int limit)
{
    if (text.size() <= limit)
        return escapeControls(text);
    return escapeControls(text.left(limit)) + QStringLiteral("... (%1 characters)").arg(text.size());
}

QString Logger::viewEscaped(const QString &value)
{
    if (!value.contains(QLatin1Char('|')))
        return value;
    QString out;
    out.reserve(value.size() + 8);
    for (int i = 0; i < value.size(); ++i) {
        out += value.at(i);
        if (value.at(i) == QLatin1Char('|') && i + 1 < value.size()
            && (value.at(i + 1) == QLatin1Char('|') || value.at(i + 1) == QLatin1Char('\\')))
            out += QLatin1Char('\\');
    }
    return out;
}

QString Logger::viewValue(const QString &escaped)
{
    if (!escaped.contains(QLatin1String("|\\")))
        return escaped;
    QString out;
    out.reserve(escaped.size());
    for (int i = 0; i < escaped.size(); ++i) {
        out += escaped.at(i);
        // The backslash after a bar is ours; what follows it is the value's.
        if (escaped.at(i) == QLatin1Char('|') && i + 1 < escaped.size() && escaped.at(i + 1) == QLatin1Char('\\'))
            ++i;
    }
    return out;
}

void Logger::writeToLog(const QString &name, const QString &text)
{
    writeToLog(name, text, currentAddress);
}

void Logger::setAddressWindowForTests(int ms)
{
    windowOverrideMs.store(ms);
}

Logger::AddressScope::AddressScope(const QString &address) : m_previous(currentAddress)
{
    currentAddress = address;
}

Logger::AddressScope::~AddressScope()
{
    currentAddress = m_previous;
}

// Under the text-log lock: the lines due before the text (a notice or the
// count of the lines left out), or false when the text is to be left out.
static bool passesQuota(const QString &name, const QString &peer, qint64 bytes, QStringList *before)
{
    if (peer.isEmpty())
        return true;
    const QString address = peer.startsWith(QLatin1String("::ffff:")) ? peer.mid(7) : peer;
    const int windowMs = windowOverrideMs.load() > 0 ? windowOverrideMs.load() : Logger::addressWindowMs;
    addressCounts &counts = quotas[name];
    if (!counts.clock.isValid())
        counts.clock.start();
    const qint64 now = counts.clock.elapsed();
    // Windows that ended: their counts are written and forgotten.
    if (now - counts.lastPrune >= qMin(windowMs, 1000) || counts.byAddress.size() >= Logger::trackedAddresses) {
        counts.lastPrune = now;
        for (auto it = counts.byAddress.begin(); it != counts.byAddress.end();) {
            if (now - it->start < windowMs) {
                ++it;
                continue;
            }
            if (it->leftOut > 0 && it.key() != address)
                before->append(QStringLiteral("%1 lines of %2 were left out").arg(it->leftOut).arg(it.key()));
            if (it.key() == address) {
                ++it;
                continue;
            }
            it = counts.byAddress.erase(it);
        }
    }
    QString key = address;
    if (!counts.byAddress.contains(key) && counts.byAddress.size() >= Logger::trackedAddresses)
        key = QStringLiteral("other addresses");
    addressCount &count = counts.byAddress[key];
    if (count.lines == 0 && count.leftOut == 0)
        count.start = now;
    if (now - count.start >= windowMs) {
        if (count.leftOut > 0)
            before->append(QStringLiteral("%1 lines of %2 were left out").arg(count.leftOut).arg(key));
        count = addressCount();
        count.start = now;
    }
    if (count.leftOut == 0 && count.lines < Logger::linesPerAddress && count.bytes + bytes <= Logger::bytesPerAddress) {
        ++count.lines;
        count.bytes += bytes;
        return true;
    }
    if (count.leftOut++ == 0)
        before->append(QStringLiteral("more than %1 lines or %2 bytes a minute from %3: its further lines are left out for %4 s")
                           .arg(Logger::linesPerAddress)
                           .arg(Logger::bytesPerAddress)
                           .arg(key)
                           .arg((windowMs - (now - count.start) + 999) / 1000));
    return false;
}

void Logger::writeToLog(const QString &name, const QString &text, const QString &address)
{
    const QString path = textLogPath(name);
    const QByteArray stamp = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM HH:mm:ss:zzz")).toUtf8();
    const auto line = [&stamp](const QString &t) {
        return stamp + "  " + loggable(t, textLineLimit).toUtf8() + "\r\n";
    };

    QMutexLocker lock(&textLogMutex);
    const QByteArray own = line(text);
    QStringList before;
    const bool write = passesQuota(name, address, own.size(), &before);
    QByteArray bytes;
    for (const QString &t : qAsConst(before))
        bytes += line(t);
    if (write)
        bytes += own;
    if (bytes.isEmpty())
        return;
    if (QFileInfo(path).size() > textLogLimit) {
        // The full file and the ones before it are kept, so that no burst of
        // lines can wipe what came just before it.
        const auto generation = [&path](int i) { return path + QLatin1Char('.') + QString::number(i); };
        QFile::remove(generation(textLogGenerations));
        for (int i = textLogGenerations - 1; i >= 1; --i) {
            if (QFileInfo::exists(generation(i)))
                QFile::rename(generation(i), generation(i + 1));
        }
        if (!QFile::rename(path, generation(1)))
            QFile::remove(path);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(bytes);
    file.close();
}

void Logger::prepare()
{
}

QString Logger::sqlErrorText(const QSqlError &error)
{
    return QStringLiteral("%1(%2)").arg(error.driverText(), error.databaseText());
}

bool Logger::open(const QString &name, const QString &path)
{
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadWrite)) {
            writeToLog(name, tx("Cannot open file %1").arg(QFileInfo(path).fileName()));
            return false;
        }
    }
    if (QSqlDatabase::contains(m_connectionName))
        closeDatabase();
    m_db = QSqlDatabase::addDatabase(QString::fromLatin1(KSqlite::driverName), m_connectionName);
    m_db.setDatabaseName(path);
    return prepareTable();
}

QSqlDatabase Logger::database()
{
    if (!m_db.isValid())
        return QSqlDatabase();
    if (m_db.isOpen())
        return m_db;
    m_inserts.clear();
    if (!m_db.open())
        return QSqlDatabase();
    // Entries are written at every login and change: in WAL with NORMAL
    // sync a commit does not wait for the disk. A power cut may cost the
    // last entries of the log, never the project's data, whose own database
    // keeps full sync.
    QSqlQuery pragma(m_db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    // The first write after the opening makes the write-ahead file and syncs
    // it and the folder: here, not inside the first client's login.
    if (pragma.exec(QStringLiteral("PRAGMA user_version")) && pragma.next()) {
        const int version = pragma.value(0).toInt();
        pragma.finish();
        pragma.exec(QStringLiteral("PRAGMA user_version=%1").arg(version));
    }
    return m_db;
}

bool Logger::prepareTable()
{
    QSqlDatabase db = database();
    if (!db.isValid())
        return false;
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE tbl_name = 'log' AND type = 'table'")))
        return false;
    const int count = query.next() ? query.value(0).toInt() : 0;
    if (count < 1 && !query.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS log (f0 INTEGER NOT NULL PRIMARY KEY)")))
        return false;
    // Logs of an older layout lack some columns: add every column, and let
    // the statements of columns already there fail harmlessly.
    db.transaction();
    for (const char *statement : addColumns)
        query.exec(QString::fromLatin1(statement));
    query.finish();
    if (!db.commit())
        db.rollback();
    return true;
}

bool Logger::insertChunk(const QVariantList *rows, int count)
{
    const auto bindAndRun = [rows, count](QSqlQuery &query) {
        int index = 0;
        for (int r = 0; r < count; ++r) {
            for (const QVariant &value : rows[r])
                query.bindValue(index++, value);
        }
        const bool ok = query.exec();
        query.finish();
        return ok;
    };
    auto cached = m_inserts.find(count);
    if (cached != m_inserts.end()) {
        if (bindAndRun(*cached))
            return true;
        m_inserts.erase(cached);   // prepared before a change of the file: prepare afresh
    }
    QString marks = QStringLiteral("(?");
    for (int i = 1; i < columnCount; ++i)
        marks += QStringLiteral(",?");
    marks += QLatin1Char(')');
    QStringList values;
    for (int r = 0; r < count; ++r)
        values << marks;
    QSqlQuery query(m_db);
    if (!query.prepare(QStringLiteral("INSERT INTO log (%1) VALUES %2")
                           .arg(QLatin1String(insertColumns), values.join(QLatin1Char(',')))))
        return false;
    if (!bindAndRun(query))
        return false;
    m_inserts.insert(count, query);
    return true;
}

void Logger::insert(const QVector<QVariantList> &rows)
{
    QVector<QVariantList> all;
    const QVector<QVariantList> *pending = &rows;
    if (!m_later.isEmpty()) {
        // The rows that waited come first, as they happened.
        all.swap(m_later);
        all += rows;
        pending = &all;
    }
    if (pending->isEmpty() || !database().isValid())
        return;
    // One statement is one transaction of its own; more need one around them.
    const bool several = pending->size() > rowsPerStatement;
    if (several)
        beginEntries();
    for (int first = 0; first < pending->size(); first += rowsPerStatement)
        insertChunk(pending->constData() + first, qMin(rowsPerStatement, pending->size() - first));
    if (several)
        endEntries();
}

QVariantList Logger::clientRow(const QString &device, const QString &user, const QString &address, int action)
{
    const rowStamp &now = stampNow();
    // obj, recKey and doc stay NULL, the timeout 0, as the columns' defaults.
    return {now.julianDay, now.time, action,
            QVariant(QVariant::String), QVariant(QVariant::String), loggable(device, clientTextLimit),
            loggable(user, clientTextLimit), loggable(address, clientTextLimit), QVariant(QVariant::String),
            qint64(0)};
}

void Logger::flushEntries()
{
    if (!m_later.isEmpty())
        insert({});
}

void Logger::beginEntries()
{
    if (m_entriesDepth++ > 0)
        return;
    QSqlDatabase db = database();
    m_entriesOpen = db.isValid() && db.transaction();
}

void Logger::endEntries()
{
    if (m_entriesDepth == 0 || --m_entriesDepth > 0)
        return;
    if (m_entriesOpen && m_db.isOpen() && !m_db.commit())
        m_db.rollback();
    m_entriesOpen = false;
}

void Logger::addClientEntry(const QString &device, const QString &user, const QString &address, int action)
{
    insert({clientRow(device, user, address, action)});
}

void Logger::addClientEntryLater(const QString &device, const QString &user, const QString &address, int action)
{
    m_later.append(clientRow(device, user, address, action));
    // Left running when a row takes them along: it then finds nothing.
    if (!m_laterTimer.isActive())
        m_laterTimer.start();
}

void Logger::addEntry(const QString &device, const QString &user, const QString &address, int action,
                      const QString &obj, const QString &recKey, const QString &doc, quint32 timeout)
{
    const rowStamp &now = stampNow();
    insert({{now.julianDay, now.time, action,
             loggable(obj, clientTextLimit), loggable(recKey, clientTextLimit), loggable(device, clientTextLimit),
             loggable(user, clientTextLimit), loggable(address, clientTextLimit), loggable(doc, clientTextLimit),
             qint64(timeout)}});
}

QString Logger::loadLog(qint64 filterStart, qint64 filterEnd)
{
    flushEntries();
    QSqlDatabase db = database();
    if (!db.isValid()) {
        emit LogData(QString());
        return QString();
    }
    const QString condition = QStringLiteral("date1 >= %1 AND date1 <= %2").arg(filterStart).arg(filterEnd);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    QStringList rows;
    if (query.exec(QStringLiteral("SELECT f0, date1, time1, action, device, user, obj, recKey, doc, address, "
                                  "timeout FROM log WHERE %1 ORDER BY f0 DESC")
                       .arg(condition))) {
        while (query.next()) {
            QStringList values;
            values.reserve(11);
            for (int i = 0; i < 11; ++i)
                values << viewEscaped(query.value(i).toString());
            rows << values.join(Str::sepPair());
        }
    }
    const QString data = rows.join(Str::sepItems());
    emit LogData(data);
    return data;
}

void Logger::closeDatabase()
{
    flushEntries();
    m_laterTimer.stop();
    m_inserts.clear();
    if (m_db.isOpen())
        m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void Logger::close()
{
    flushEntries();
    m_inserts.clear();
    if (m_db.isOpen())
        m_db.close();
}
