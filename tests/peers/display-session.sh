#!/bin/sh
# Runs a command on a display of its own (Xvfb) inside a private keychain session.
exec xvfb-run -a -s "-screen 0 1600x1200x24" "$(dirname "$0")/keyring-session.sh" "$@"
