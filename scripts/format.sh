#!/usr/bin/env bash
# Formats the C++ sources with the repository's .clang-format; --check only lists the files
# that would change and fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --format

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  changed=()
  for f in "${files[@]}"; do
    clang-format --style=file "$f" | cmp -s - "$f" || changed+=("$f")
  done
  if [ ${#changed[@]} -gt 0 ]; then
    printf 'needs formatting: %s\n' "${changed[@]}"
    exit 1
  fi
  echo "all ${#files[@]} files formatted"
else
  clang-format -i --style=file "${files[@]}"
fi
