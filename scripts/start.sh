#!/usr/bin/env bash
# Builds the five Corvane programs (once) and starts the best one this processor can run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || true)
program=corvane
if [[ " $flags " == *" bmi2 "* && " $flags " == *" popcnt "* ]]; then
  program=corvane-pext
elif [[ " $flags " == *" popcnt "* ]]; then
  program=corvane-popcnt
fi
exec "build/$program" "$@"
