#!/usr/bin/env bash
# Runs the threaded end-to-end tests under ThreadSanitizer; any race report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TSAN=ON -DCORVANE_VARIANTS=generic
cmake --build build-tsan -j"$(nproc)"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
(cd build-tsan && CORVANE_QUICK=1 CORVANE_SANITIZED=1 ctest --output-on-failure -R 'e2e-(go|uci|tablebase)' --timeout 1800)
