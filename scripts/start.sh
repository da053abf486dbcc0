#!/usr/bin/env bash
# Builds the five Corvane programs (once) and starts the best one this processor can run.
# The build is profile-guided: each program is first built instrumented and runs a fixed
# workload, which makes the first build a minute or two longer. CORVANE_PGO=OFF skips that
# step: the plain optimised build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

case "${CORVANE_PGO:-ON}" in
  0|OFF|off|no|NO) pgo=OFF ;;
  *) pgo=ON ;;
esac
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCORVANE_TESTS=OFF -DCORVANE_PGO=$pgo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null

flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || true)
vendor=$(grep -m1 '^vendor_id' /proc/cpuinfo 2>/dev/null | sed 's/.*: *//' || true)
family=$(grep -m1 '^cpu family' /proc/cpuinfo 2>/dev/null | sed 's/.*: *//' || true)
# AMD processors before Zen 3 (family 0x19) run PEXT in microcode, far slower than the
# multiply-and-shift lookup.
slow_pext=no
if [[ "$vendor" == AuthenticAMD && "$family" =~ ^[0-9]+$ && "$family" -lt 25 ]]; then
  slow_pext=yes
fi
program=corvane
if [[ " $flags " == *" bmi2 "* && " $flags " == *" popcnt "* && $slow_pext == no ]]; then
  program=corvane-pext
elif [[ " $flags " == *" popcnt "* ]]; then
  program=corvane-popcnt
fi
exec "build/$program" "$@"
