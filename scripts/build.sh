#!/usr/bin/env bash
# Configures and builds into build/: the interface first (only when its sources changed), then
# the given ninja targets (all of them when none is given).
#   scripts/build.sh [--target NAME]... [cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."

targets=()
cmake_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --target) targets+=("$2"); shift 2 ;;
    *) cmake_args+=("$1"); shift ;;
  esac
done

scripts/build-ui.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
ninja -C build "${targets[@]}"
