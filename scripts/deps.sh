#!/usr/bin/env bash
# Checks for the build tools (and, with --tests, GoogleTest, Python 3 and the Debian package
# tools; with --format, clang-format; with --slurm, only Slurm's daemons, client and munge for the
# cluster test); on a Debian-like system installs what is missing, otherwise says what to install.
set -euo pipefail

need_tests=0 need_format=0 need_slurm=0
[ "${1:-}" = "--tests" ] && need_tests=1
[ "${1:-}" = "--format" ] && need_format=1
[ "${1:-}" = "--slurm" ] && need_slurm=1

missing=() extra=()
if [ "$need_slurm" = 1 ]; then
  extra=(--no-install-recommends) # the daemons and the client, not every plugin's headers
  command -v slurmctld >/dev/null 2>&1 || missing+=(slurmctld)
  command -v slurmd >/dev/null 2>&1 || missing+=(slurmd)
  command -v sbatch >/dev/null 2>&1 || missing+=(slurm-client)
  command -v munged >/dev/null 2>&1 || missing+=(munge)
else
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v make >/dev/null 2>&1 || missing+=(make)
fi
if [ "$need_tests" = 1 ]; then
  command -v python3 >/dev/null 2>&1 || missing+=(python3)
  [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  # The package test, where apt-get can bring them: dpkg-shlibdeps (dpkg-dev) reads the package's
  # dependencies off the programs, groff renders its manual page (dpkg-deb comes with dpkg).
  if command -v apt-get >/dev/null 2>&1; then
    command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
    command -v groff >/dev/null 2>&1 || missing+=(groff-base)
  fi
fi
if [ "$need_format" = 1 ]; then
  command -v clang-format >/dev/null 2>&1 || missing+=(clang-format)
fi

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Corvane: installing missing build tools: ${missing[*]}" >&2
if ! command -v apt-get >/dev/null 2>&1; then
  echo "Corvane: apt-get is not available; please install ${missing[*]} by hand." >&2
  exit 1
fi
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "Corvane: need root (or sudo) to install ${missing[*]}." >&2
    exit 1
  fi
fi
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${extra[@]}" "${missing[@]}"
