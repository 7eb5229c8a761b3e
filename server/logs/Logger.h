#pragma once

#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVector>

class QSqlError;

// The two logs of a project. The text log is one static writer that every
// thread calls; the action log is the SQLite table "log" of a project, owned
// by one Logger that lives in the project's thread.
class Logger : public QObject
{
    Q_OBJECT
public:
    explicit Logger(QObject *parent = nullptr);
    ~Logger() override;

    // Appends "dd.MM HH:mm:ss:zzz", two blanks, text and CR LF to "<name>.log"
    // in the application folder; a file past 1 MiB becomes "<name>.log.1",
    // the older ones move up to "<name>.log.<textLogGenerations>" (the
    // oldest is dropped) and the log starts afresh.
    static void writeToLog(const QString &name, const QString &text);
    // A line caused by the peer at this address (a line without one counts
    // for the address of the AddressScope in hand, if any). One address gets
    // at most linesPerAddress lines, bytesPerAddress bytes, of a log per
    // addressWindowMs; the first
    // line past it says so, and its next line after the window counts the
    // lines left out.
    static void writeToLog(const QString &name, const QString &text, const QString &address);
    static QString textLogPath(const QString &name);
    // Size past which the text log starts afresh.
    static constexpr qint64 textLogLimit = 1048576;
    static constexpr int textLogGenerations = 5;
    static constexpr int linesPerAddress = 60;
    static constexpr int bytesPerAddress = 64 * 1024;
    static constexpr int addressWindowMs = 60000;
    // Addresses tracked per log at once; lines of further addresses share
    // one count.
    static constexpr int trackedAddresses = 4096;
    // Tests shorten the window; 0 restores it.
    static void setAddressWindowForTests(int ms);

    // While one lives on a thread, that thread's lines count for the address.
    class AddressScope
    {
    public:
        explicit AddressScope(const QString &address);
        ~AddressScope();
        AddressScope(const AddressScope &) = delete;
        AddressScope &operator=(const AddressScope &) = delete;

    private:
        QString m_previous;
    };
    // Texts from clients (device, computer name, login...) enter the action
    // log cut to this many characters, and a text-log line to textLineLimit;
    // control characters are written escaped (a CR as backslash and "r"), so
    // that no client text can begin a line of its own.
    static constexpr int clientTextLimit = 256;
    static constexpr int textLineLimit = 8192;
    static QString escapeControls(const QString &text);
    static QString loggable(const QString &text, int limit);

    // The day-range text joins values with "||," and rows with "||:". So that
    // no value (a login holding "||,") can split a row, a backslash goes
    // between adjacent bars and before a backslash that follows a bar; the
    // view reads each value back with viewValue. Other texts pass unchanged.
    static QString viewEscaped(const QString &value);
    static QString viewValue(const QString &escaped);

    static void prepare();
    static QString sqlErrorText(const QSqlError &error);

    bool open(const QString &name, const QString &path);
    bool prepareTable();
    // The connection when it is open or opens now; an invalid one otherwise.
    QSqlDatabase database();
    void addClientEntry(const QString &device, const QString &user, const QString &address, int action);
    // A row that no reply records (a departure): it waits, with the time of
    // now, for the next row and goes into the file in that row's statement,
    // or by itself within laterFlushMs. A session's end and the next login
    // then cost the file one write.
    void addClientEntryLater(const QString &device, const QString &user, const QString &address, int action);
    static constexpr int laterFlushMs = 50;
    // Writes the rows that wait, if any.
    void flushEntries();
    void addEntry(const QString &device, const QString &user, const QString &address, int action,
                  const QString &obj, const QString &recKey, const QString &doc, quint32 timeout);
    void closeDatabase();
    void close();
    // Entries written between these two go in one transaction of the
    // action log (a request's many after its commit); nested calls count.
    void beginEntries();
    void endEntries();

    QString connectionName() const { return m_connectionName; }

public slots:
    QString loadLog(qint64 filterStart, qint64 filterEnd);

signals:
    void LogData(QString data);

private:
    // The values of one row in the order of insertColumns.
    static QVariantList clientRow(const QString &device, const QString &user, const QString &address, int action);
    // Writes the waiting rows and then these, in one statement where they fit.
    void insert(const QVector<QVariantList> &rows);
    bool insertChunk(const QVariantList *rows, int count);

    QSqlDatabase m_db;
    // The insert statements by their count of rows, prepared once per
    // opening of the log.
    QHash<int, QSqlQuery> m_inserts;
    QVector<QVariantList> m_later;
    // A child, so that it moves with the logger to the project's thread.
    QTimer m_laterTimer;

    QString m_connectionName;
    int m_entriesDepth = 0;
    bool m_entriesOpen = false;
};
