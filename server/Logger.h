#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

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
    // in the application folder; a file past 1 MiB is started afresh.
    static void writeToLog(const QString &name, const QString &text);
    static QString textLogPath(const QString &name);
    // Size past which the text log starts afresh.
    static constexpr qint64 textLogLimit = 1048576;

    static void prepare();
    static QString sqlErrorText(const QSqlError &error);

    bool open(const QString &name, const QString &path);
    bool prepareTable();
    // The connection when it is open or opens now; an invalid one otherwise.
    QSqlDatabase database();
    void addClientEntry(const QString &device, const QString &user, const QString &address, int action);
    void addEntry(const QString &device, const QString &user, const QString &address, int action,
                  const QString &obj, const QString &recKey, const QString &doc, quint32 timeout);
    void closeDatabase();
    void close();

    QString connectionName() const { return m_connectionName; }

public slots:
    QString loadLog(qint64 filterStart, qint64 filterEnd);

signals:
    void LogData(QString data);

private:
    void insert(const QString &columns, const QVariantList &values);

    QSqlDatabase m_db;
    QString m_connectionName;
};
