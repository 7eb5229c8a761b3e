#include "ChildHandle.h"

#include <QFile>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 1 ? pid_t(fields.at(1).toInt()) : -1;
}

} // namespace

ChildHandle::ChildHandle(const QProcess &process)
{
    const pid_t pid = pid_t(process.processId());
    if (pid <= 0 || process.state() != QProcess::Running)
        return;
    m_fd = int(::syscall(SYS_pidfd_open, pid, 0));
    // Still our child once the handle is taken: the handle is that child's.
    if (m_fd >= 0 && parentOf(pid) != ::getpid()) {
        ::close(m_fd);
        m_fd = -1;
    }
}

ChildHandle::~ChildHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ChildHandle::signal(int number) const
{
    return m_fd >= 0 && ::syscall(SYS_pidfd_send_signal, m_fd, number, nullptr, 0) == 0;
}
