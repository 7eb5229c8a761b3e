#pragma once

#include <QString>

// What a tool leaves behind when it is stopped by a signal: on SIGINT,
// SIGTERM or SIGHUP its child processes are killed (a host or relay it
// started would hold the folder on), the folders it registered are removed,
// and it ends with 128 + the signal. A normal return removes them as before
// (QTemporaryDir); this covers the exit that skips the destructors.
namespace ExitCleanup {

// Installs the handlers (once): children are killed at a signal.
void install();
// install(), and the folder is removed at a signal too.
void removeOnSignal(const QString &folder);

} // namespace ExitCleanup
