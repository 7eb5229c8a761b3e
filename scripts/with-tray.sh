#!/usr/bin/env bash
# Runs a program on its own X display with a system tray: Xvfb on a free
# display number and trayer docked on it. Both are stopped when the program
# ends, whatever its status.
set -u
[ $# -ge 1 ] || { echo "usage: with-tray.sh PROGRAM [ARGS...]" >&2; exit 2; }

fdfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fdfile" >/dev/null 2>&1 &
xvfb=$!
tray=""
cleanup() {
  [ -n "$tray" ] && kill "$tray" 2>/dev/null
  kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -f "$fdfile"
}
trap cleanup EXIT

display=""
for _ in $(seq 1 100); do
  display=$(head -n1 "$fdfile" 2>/dev/null)
  [ -n "$display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$display"
unset QT_QPA_PLATFORM
# The manager draws nothing with OpenGL. Without this, Qt loads the GL driver,
# which is unloaded at exit with allocations only its own data pointed to:
# the leak check then reports them, from a module it can no longer name.
export QT_XCB_GL_INTEGRATION=none

trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 24 >/dev/null 2>&1 &
tray=$!

"$@"
status=$?
exit $status
