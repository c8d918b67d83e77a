#!/bin/sh
# Runs a command on a private D-Bus session with an unlocked Secret Service of its own
# (gnome-keyring), so keychain tests never touch the user's keychain and run side by side.
# The tests see TV_KEYRING_SESSION=1.
if [ -z "$TV_KEYRING_INNER" ]; then
  export TV_KEYRING_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi
unset TV_KEYRING_INNER
home=$(mktemp -d /tmp/tv-keyring-XXXXXX) || exit 1
trap 'rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" XDG_CONFIG_HOME="$home/config"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
printf 'tessivar-tests' | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
export TV_KEYRING_SESSION=1
"$@"
