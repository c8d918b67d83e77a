#!/usr/bin/env bash
# Start-up benchmark (run by hand): median time to first render and idle PSS over N starts.
#   bench/startup.sh [runs] [idle seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
exec xvfb-run -a -s "-screen 0 1920x1080x24" node bench/startup.mjs "$@"
