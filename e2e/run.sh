#!/usr/bin/env bash
# Runs the end-to-end flows against build/src/shell/tessivar (built beforehand; this builds
# nothing). WebKitWebDriver starts the program under Xvfb with a temporary HOME.
set -euo pipefail
cd "$(dirname "$0")"
bin=../build/src/shell/tessivar
if [ ! -x "$bin" ]; then
  echo "e2e: $bin is missing; build first (scripts/build.sh)" >&2
  exit 1
fi
# The flows named on the command line (node options may come first), or every flow.
flows=()
for a in "$@"; do
  case "$a" in *.test.mjs) flows+=("$a") ;; esac
done
[ ${#flows[@]} -gt 0 ] || set -- "$@" *.test.mjs
# A private D-Bus session with a keychain of its own, so sign-in flows never touch the user's.
exec xvfb-run -a -s "-screen 0 1920x1080x24" ../tests/peers/keyring-session.sh node --test --test-concurrency=1 "$@"
