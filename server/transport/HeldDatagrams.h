#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

// Datagrams that arrive while a project's readers are paused (the daily
// job): kept, up to a bound, and handed back in arrival order when reading
// resumes, so that a client is not left waiting for its re-send.
class HeldDatagrams
{
public:
    static constexpr int maxDatagrams = 1024;
    static constexpr qint64 maxBytes = 4 * 1024 * 1024;

    struct Entry {
        QPointer<QObject> via;   // the association it came through, if any
        bool hadVia = false;
        QByteArray data;
        QString address;
        quint16 port = 0;
    };

    // False when the bound is reached: the datagram is dropped and counted.
    bool hold(const QByteArray &data, const QString &address, quint16 port, QObject *via = nullptr);
    // Everything held, oldest first; the store is empty afterwards. `dropped`
    // gets the number refused since the last take.
    QList<Entry> take(int *dropped);
    int size() const { return m_entries.size(); }

private:
    QList<Entry> m_entries;
    qint64 m_bytes = 0;
    int m_dropped = 0;
};
