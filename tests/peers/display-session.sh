#!/bin/sh
# Runs a command on a display of its own (Xvfb) inside a private keychain session. Under the
# leak checker, what the font library keeps until exit is not reported.
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan-display.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
exec xvfb-run -a -s "-screen 0 1600x1200x24" "$here/keyring-session.sh" "$@"
