#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1
if [ -f ui/package.json ]; then
  (cd ui && npx vitest run) || status=1
fi
if [ -x e2e/run.sh ]; then
  e2e/run.sh || status=1
fi
exit $status
