#pragma once

#include <QApplication>
#include <QSharedMemory>

class QTimer;

// The application object that keeps a second copy of the manager from running:
// the first instance owns a one-byte shared segment and polls it; a later
// start writes a request there, which brings the owner's main window to the
// front.
class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    SingleApplication(int &argc, char **argv, const QString &key);
    ~SingleApplication() override;

    // True when another instance already held the segment at start.
    bool isRunning() const;
    // Writes "1", the text and a zero byte into the segment; false when no
    // other instance runs.
    bool sendMessage(const QString &message);
    // After sendMessage: waits until the owner has answered (written "0"
    // back). A segment left by a crashed owner is never answered.
    bool waitForAnswer(int msecs);
    // Makes this instance the owner of a segment that nobody answers and
    // nobody else holds any more (its owner was killed): it clears the request
    // and polls from now on. False, and nothing changes, while another
    // process still holds the segment.
    bool takeOver();

public slots:
    void checkForMessage();

private:
    // How many other processes hold the segment; -1 when unknown.
    int otherHolders() const;
    void writeIdle();
    void startPolling();

    bool running = false;
    QSharedMemory sharedMemory;
    QTimer *pollTimer = nullptr;
};
