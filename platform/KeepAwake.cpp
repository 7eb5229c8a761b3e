/*
 * Holds off sleep on Windows through the calling thread's execution state and keeps the last
 * request in a flag.
 */
#include "KeepAwake.h"

#include <QtGlobal>

#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
// Atomic, so isEnabled may be read from other threads.
std::atomic<bool> s_enabled{false};
}

unsigned long KeepAwake::executionState(bool on)
{
    // ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED, or
    // ES_CONTINUOUS alone.
    return on ? 0x80000041UL : 0x80000000UL;
}

void KeepAwake::setEnabled(bool on)
{
#ifdef Q_OS_WIN
    SetThreadExecutionState(EXECUTION_STATE(executionState(on)));
#endif
    s_enabled = on;
}

bool KeepAwake::isEnabled()
{
    return s_enabled;
}
