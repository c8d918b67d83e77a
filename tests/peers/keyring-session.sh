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
# Tests start once the daemon owns its name on the bus and its default collection answers
# (at most 10 s), so none meets a keychain that is still starting.
i=0
while [ $i -lt 200 ]; do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
       org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true" &&
     dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets/aliases/default \
       org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked >/dev/null 2>&1; then
    break
  fi
  i=$((i + 1))
  sleep 0.05
done
export TV_KEYRING_SESSION=1
"$@"
