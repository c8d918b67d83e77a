#!/usr/bin/env bash
# Installs what is missing, builds the window (only what changed) and starts Tessivar.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh --target tessivar
exec build/src/shell/tessivar "$@"
