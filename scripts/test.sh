#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --e2e
scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=1
# The same suite once more under AddressSanitizer and UndefinedBehaviorSanitizer, in a build
# folder of its own (only what the suite runs is built there).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSIVAR_SANITIZE=ON >/dev/null
if ninja -C build-asan tessivar_tests tessivar_account_tests tessivar_panel_tests tessivar_sync_tests; then
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" || status=1
else
  status=1
fi
if [ -f ui/package.json ]; then
  (cd ui && npx vitest run) || status=1
fi
if [ -x e2e/run.sh ]; then
  e2e/run.sh || status=1
fi
exit $status
