#pragma once

#include <QObject>

class QSocketNotifier;

// SIGINT and SIGTERM as a Qt signal in the thread that made the object: the
// handler only writes a byte into a pipe, whose reading end a socket notifier
// watches. One instance a process; the first stop signal is reported, later
// ones are ignored while the stop runs.
class StopSignals : public QObject
{
    Q_OBJECT
public:
    explicit StopSignals(QObject *parent = nullptr);
    ~StopSignals() override;

    // False when the pipe could not be made: the signals keep their default.
    bool isValid() const { return m_notifier != nullptr; }

signals:
    void stopRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};
