#include "SingleApplication.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace {

constexpr int kPollInterval = 1000;

// Tests follow the hand-over through stderr.
bool traceUi()
{
    return qEnvironmentVariableIsSet("KIVO_TRACE_UI");
}

} // namespace

SingleApplication::SingleApplication(int &argc, char **argv, const QString &key)
    : QApplication(argc, argv)
{
    sharedMemory.setKey(key);
    if (sharedMemory.attach(QSharedMemory::ReadWrite)) {
        running = true;
        return;
    }
    running = false;
    if (!sharedMemory.create(1, QSharedMemory::ReadWrite))
        return;
    writeIdle();
    startPolling();
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isRunning() const
{
    return running;
}

bool SingleApplication::sendMessage(const QString &message)
{
    if (!running)
        return false;
    QByteArray bytes("1");
    bytes += message.toUtf8();
    bytes += '\0';
    if (!sharedMemory.lock())
        return false;
    const int size = qMin(sharedMemory.size(), bytes.size());
    std::memcpy(sharedMemory.data(), bytes.constData(), size_t(size));
    sharedMemory.unlock();
    return true;
}

bool SingleApplication::waitForAnswer(int msecs)
{
    if (!running || !sharedMemory.isAttached())
        return false;
    QElapsedTimer clock;
    clock.start();
    while (true) {
        char first = 0;
        if (sharedMemory.lock()) {
            if (sharedMemory.size() > 0)
                first = static_cast<const char *>(sharedMemory.constData())[0];
            sharedMemory.unlock();
        }
        if (first == '0')
            return true;
        if (clock.elapsed() >= msecs)
            return false;
        QThread::msleep(50);
    }
}

void SingleApplication::takeOver()
{
    if (!sharedMemory.isAttached())
        return;
    running = false;
    writeIdle();
    startPolling();
    if (traceUi())
        std::fprintf(stderr, "single instance: took over the segment of an owner that does not answer\n");
}

void SingleApplication::writeIdle()
{
    if (!sharedMemory.lock())
        return;
    if (sharedMemory.size() > 0)
        static_cast<char *>(sharedMemory.data())[0] = '0';
    sharedMemory.unlock();
}

void SingleApplication::startPolling()
{
    if (pollTimer)
        return;
    pollTimer = new QTimer(this);
    connect(pollTimer, SIGNAL(timeout()), this, SLOT(checkForMessage()));
    pollTimer->start(kPollInterval);
}

void SingleApplication::checkForMessage()
{
    if (!sharedMemory.lock())
        return;
    const QByteArray copy(static_cast<const char *>(sharedMemory.constData()), sharedMemory.size());
    sharedMemory.unlock();
    if (copy.isEmpty() || copy.at(0) == '0')
        return;

    const QWidgetList widgets = allWidgets();
    for (QWidget *widget : widgets) {
        if (widget->objectName() == QLatin1String("MainWindow")) {
            widget->activateWindow();
            widget->showNormal();
            if (traceUi())
                std::fprintf(stderr, "single instance: raised MainWindow\n");
            break;
        }
    }
    writeIdle();
}
