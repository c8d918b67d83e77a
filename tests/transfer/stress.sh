#!/usr/bin/env bash
# The bigger run of the transfer stress test: many random schedules of copies and moves against
# a second program, cancels, cut links and kills (tests/transfer/stress_test.cpp).
#   tests/transfer/stress.sh [SCHEDULES [SEED]]     (default 500 schedules, a random seed)
# Run as root, as the suite is (the real sshd's test users). A failure prints its seed; give it
# again as SEED to replay that run.
set -euo pipefail
cd "$(dirname "$0")/../.."
export TV_STRESS_SCHEDULES="${1:-500}"
if [ $# -ge 2 ]; then export TV_STRESS_SEED="$2"; fi
exec build/tests/tessivar_tests --gtest_filter='TransferStress.*'
