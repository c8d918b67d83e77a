#!/usr/bin/env bash
# Start-up benchmark (run by hand): median time to first paint and idle PSS over N starts of the
# program and of a blank WebKitGTK window (build/bench/tv-bench-blank-window), with their ratios.
#   bench/startup.sh [runs] [idle seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1920x1080x24" node bench/startup.mjs "$@"
