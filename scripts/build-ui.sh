#!/usr/bin/env bash
# Builds the interface into ui/dist when its sources changed since the last build. A build writes
# every file of ui/dist anew, which makes the next ninja run embed the interface again and relink
# what holds it, so an unchanged interface is left as it is. The stamp names the sources' hash and
# is written only after a build that finished.
set -euo pipefail
cd "$(dirname "$0")/../ui"
[ -f package.json ] || exit 0

stamp=.dist-sources
sources_hash() {
  find src public vite index.html package.json package-lock.json tsconfig*.json vite.config.ts \
    -type f -print0 2>/dev/null | sort -z | xargs -0 sha256sum | sha256sum | cut -d' ' -f1
}
want=$(sources_hash)
if [ -f dist/index.html ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  exit 0
fi
rm -f "$stamp"
npm run build --silent
echo "$want" >"$stamp"
