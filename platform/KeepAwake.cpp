#include "KeepAwake.h"

#include <QtGlobal>

#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {
std::atomic<bool> s_enabled{false};
}

void KeepAwake::setEnabled(bool on)
{
#ifdef Q_OS_WIN
    SetThreadExecutionState(on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) : ES_CONTINUOUS);
#endif
    s_enabled = on;
}

bool KeepAwake::isEnabled()
{
    return s_enabled;
}
