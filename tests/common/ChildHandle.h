#pragma once

#include <QProcess>

// A running child process held by a pidfd rather than by its process id: a
// child that has ended is reaped at once, which frees its id for any other
// process of the machine, and a signal sent by id would reach that one.
class ChildHandle
{
public:
    // Invalid when the process is not our running child at the call.
    explicit ChildHandle(const QProcess &process);
    ~ChildHandle();
    ChildHandle(const ChildHandle &) = delete;
    ChildHandle &operator=(const ChildHandle &) = delete;

    bool isValid() const { return m_fd >= 0; }
    // True when the signal was sent; false for a child that has been reaped.
    bool signal(int number) const;

private:
    int m_fd = -1;
};
