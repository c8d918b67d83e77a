#!/usr/bin/env bash
# Start-up benchmark (run by hand): median time to first paint and idle PSS over N starts of the
# program, of its shell serving a page of React alone (build/bench/tv-bench-react-shell) and of a
# blank WebKitGTK window (build/bench/tv-bench-blank-window), with their ratios.
#   bench/startup.sh [runs] [idle seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
# The React-alone page, then the shell that embeds it (and the blank window), from the build
# the program came from.
root=$PWD
(cd ui && npx vite build --logLevel warn --config bench/react-alone/vite.config.ts --outDir "$root/build/bench/react-alone-dist")
ninja -C build tv-bench-react-shell tv-bench-blank-window >/dev/null
exec xvfb-run -a -s "-screen 0 1920x1080x24" node bench/startup.mjs "$@"
