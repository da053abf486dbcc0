#!/usr/bin/env bash
# Builds the Corvane program this processor runs best (once) and starts it; the arguments go to
# the program (`bash scripts/start.sh bench`). A first argument --all builds all five programs
# and the manual page, as `cmake --install` wants them. The build is profile-guided: the
# program is first built instrumented and runs a fixed workload, which makes the first build a
# minute or two longer; CORVANE_PGO=OFF skips that step. CORVANE_BUILD_DIR names the build
# folder (default build), CMAKE_BUILD_PARALLEL_LEVEL the compile jobs (default: all processors).
#
# Everything this script says goes to standard error: standard output is the engine's alone, so
# that a GUI may start the engine through this script.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "start.sh: $*" >&2; }

all=no
if [ "${1:-}" = "--all" ]; then
  all=yes
  shift
fi
dir=${CORVANE_BUILD_DIR:-build}
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
bash scripts/deps.sh >&2

case "${CORVANE_PGO:-ON}" in
  0|OFF|off|no|NO) pgo=OFF ;;
  *) pgo=ON ;;
esac

flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || true)
vendor=$(grep -m1 '^vendor_id' /proc/cpuinfo 2>/dev/null | sed 's/.*: *//' || true)
family=$(grep -m1 '^cpu family' /proc/cpuinfo 2>/dev/null | sed 's/.*: *//' || true)
# AMD processors before Zen 3 (family 0x19) run PEXT in microcode, far slower than the
# multiply-and-shift lookup.
slow_pext=no
if [[ "$vendor" == AuthenticAMD && "$family" =~ ^[0-9]+$ && "$family" -lt 25 ]]; then
  slow_pext=yes
fi
variant=generic
if [[ " $flags " == *" bmi2 "* && " $flags " == *" popcnt "* && $slow_pext == no ]]; then
  variant=pext
elif [[ " $flags " == *" popcnt "* ]]; then
  variant=popcnt
fi

program_of() { if [ "$1" = generic ]; then echo corvane; else echo "corvane-$1"; fi; }
program=$(program_of $variant)

# The programs a tree already has stay in it: the chosen one is added to them.
variants=$variant
cached=$(sed -n 's/^CORVANE_VARIANTS:[A-Z]*=//p' "$dir/CMakeCache.txt" 2>/dev/null || true)
if [ "$all" = yes ]; then
  variants="generic;popcnt;popcnt-avx;pext;pext-avx"
elif [ -n "$cached" ]; then
  variants=$cached
  [[ ";$cached;" == *";$variant;"* ]] || variants="$cached;$variant"
fi
targets=$program
if [ "$all" = yes ]; then
  targets=$(for v in ${variants//;/ }; do program_of "$v"; done | paste -sd' ')
  targets="$targets corvane-manpage" # cmake --install and the package copy the manual page too
fi
profile="profile-guided"
[ "$pgo" = OFF ] && profile="without the profile step"

say "configuring $dir/ ($profile) for ${targets// /, }"
log="$dir/start-build.log"
mkdir -p "$dir"
if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCORVANE_PGO=$pgo "-DCORVANE_VARIANTS=$variants" \
    $([ -f "$dir/CMakeCache.txt" ] || echo -DCORVANE_TESTS=OFF) >"$log" 2>&1; then
  tail -n 30 "$log" >&2
  say "configuring failed; the whole output is in $log"
  exit 1
fi

# The build shows its steps (each program linked, each profile run), not every compile. What it
# builds is announced at its first step, so that a build with nothing to do says only that.
began=$SECONDS
before=$(stat -c %Y "$dir/$program" 2>/dev/null || echo none)
if [ "$pgo" = ON ]; then
  announce="build of ${targets// /, }, profile-guided: instrumented, a profile run of bench and perft, then the real one"
else
  announce="building ${targets// /, }"
fi
if ! cmake --build "$dir" --target $targets -j"$jobs" 2>&1 | tee -a "$log" |
    awk -v announce="start.sh: $announce" '
      /Building CXX object|Linking CXX|Profiling / && !said { print announce; said = 1 }
      /Linking CXX executable|Profiling / { sub(/^\[ *[0-9]*%\] /, "start.sh:   "); print }
      { fflush() }' >&2; then
  tail -n 30 "$log" >&2
  say "building failed; the whole output is in $log"
  exit 1
fi
if [ "$(stat -c %Y "$dir/$program" 2>/dev/null)" = "$before" ]; then
  say "$dir/$program is up to date"
else
  say "built in $((SECONDS - began)) s"
fi

# Which evaluation the program starts with: the default of its UseNNUE option.
nnue=$(printf 'uci\nquit\n' | "$dir/$program" 2>/dev/null |
  sed -n 's/^option name UseNNUE type check default \([a-z]*\).*/\1/p' || true)
case "$nnue" in
  true) evaluation="network evaluation; UseNNUE true" ;;
  false) evaluation="hand-tuned evaluation; UseNNUE false" ;;
  *) evaluation="evaluation unknown: no UseNNUE option" ;;
esac
# The announcement stays the last line: scripts and tests read it there.
case "$nnue" in
  true) say "the network evaluates; for the hand-tuned evaluation type: setoption name UseNNUE value false" ;;
esac
say "starting $dir/$program ($evaluation)"
exec "$dir/$program" "$@"
