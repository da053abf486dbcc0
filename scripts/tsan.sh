#!/usr/bin/env bash
# Runs the threaded end-to-end tests under ThreadSanitizer; any race report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
werror=OFF
[ -n "${CI:-}" ] && werror=ON
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_TSAN=ON -DCORVANE_VARIANTS=generic \
  -DCORVANE_WERROR=$werror
cmake --build build-tsan -j"$(nproc)"
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1 second_deadlock_stack=1"
# The unit tests too (the thread pool's among them), less the one that asks for an impossible
# table: ThreadSanitizer's allocator aborts on it instead of failing the allocation.
(cd build-tsan && CORVANE_QUICK=1 CORVANE_SANITIZED=1 GTEST_FILTER='-TTTest.FailedAllocationKeepsThePreviousTable' \
  ctest --output-on-failure -j3 -R 'unit-generic|e2e-(go|uci|tablebase)' --timeout 1800)
