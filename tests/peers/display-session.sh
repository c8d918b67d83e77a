#!/bin/sh
# Runs a command on a display of its own (Xvfb) inside a private keychain session. Under the
# sanitizers, what the window libraries do that is not ours is not reported (see the .supp files).
here=$(cd "$(dirname "$0")" && pwd)
export LSAN_OPTIONS="suppressions=$here/lsan-display.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="suppressions=$here/ubsan-display.supp${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
exec xvfb-run -a -s "-screen 0 1600x1200x24" "$here/keyring-session.sh" "$@"
