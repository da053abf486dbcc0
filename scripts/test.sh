#!/usr/bin/env bash
# Builds every program and runs the whole test suite: the format check first, then the
# optimised build of all five programs (link-time optimised and profile-guided, as
# scripts/start.sh builds them) with scripts/start.sh started on it and its Debian package made
# and checked, then the checked build (asserts on) and the address and undefined-behaviour
# sanitizer build, both of the generic program with the end-to-end tests' short run, then the
# thread sanitizer run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --tests
# The cluster test starts its own Slurm; CI installs it, elsewhere e2e-slurm says how and skips.
if [ -n "${CI:-}" ]; then
  bash scripts/deps.sh --slurm || echo "== Slurm could not be installed: e2e-slurm will skip"
fi

jobs=$(nproc)
werror=OFF
[ -n "${CI:-}" ] && werror=ON

echo "== format check (bash scripts/format.sh formats)"
bash scripts/format.sh --check

echo "== optimised build: all five programs, profile-guided as scripts/start.sh builds them"
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Release -DCORVANE_PGO=ON -DCORVANE_WERROR=$werror \
  "-DCORVANE_VARIANTS=generic;popcnt;popcnt-avx;pext;pext-avx"
cmake --build build-test -j"$jobs"
(cd build-test && ctest --output-on-failure -j"$jobs" --timeout 1800)
echo "== scripts/start.sh on that build"
python3 tests/e2e/start_test.py build-test
echo "== the Debian package of that build: made, unpacked in a temporary folder and run"
status=0
python3 tests/e2e/package_test.py build-test || status=$?
[ "$status" = 0 ] || [ "$status" = 77 ] || exit "$status" # 77: skipped, without dpkg-deb or cpack

echo "== checked build (asserts on): the generic program and the tuning program with the tuner"
cmake -S . -B build-checked -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_CHECKED=ON -DCORVANE_LTO=OFF \
  -DCORVANE_VARIANTS=generic -DCORVANE_TUNE=ON -DCORVANE_WERROR=$werror
cmake --build build-checked -j"$jobs"
(cd build-checked && CORVANE_QUICK=1 ctest --output-on-failure -j"$jobs" --timeout 1800)

echo "== sanitizer build (address, undefined behaviour)"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_SANITIZE=ON \
  -DCORVANE_VARIANTS=generic -DCORVANE_WERROR=$werror
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && CORVANE_QUICK=1 CORVANE_SANITIZED=1 ASAN_OPTIONS=detect_leaks=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j"$jobs" --timeout 1800)
echo "== thread sanitizer build (the threaded end-to-end tests)"
bash scripts/tsan.sh
echo "== all tests passed"
