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
    // Makes this instance the owner of a segment whose owner no longer
    // answers: it clears the request and polls from now on.
    void takeOver();

public slots:
    void checkForMessage();

private:
    void writeIdle();
    void startPolling();

    bool running = false;
    QSharedMemory sharedMemory;
    QTimer *pollTimer = nullptr;
};
