#!/bin/bash
# Checks that every tracked C/C++ file is formatted as .clang-format says:
#   bash scripts/check-format.sh
# Runs Debian's clang-format 14 (other versions format differently) on each
# file without changing it and names every file that differs; fails when
# one does. `clang-format-14 -i FILE` formats a file in place.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# clang-format-14, or a clang-format that is version 14.
find_clang_format() {
  local candidate
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null &&
      [[ $("$candidate" --version) =~ clang-format\ version\ 14\. ]]; then
      echo "$candidate"
      return
    fi
  done
  echo "check-format: no clang-format version 14 found (install Debian's clang-format package:" \
    "bash scripts/setup.sh test)" >&2
  return 1
}

clang_format=$(find_clang_format)
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "check-format: $PWD is not a git checkout: the files to check are the tracked ones" >&2
  exit 1
fi
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp')
if [[ ${#files[@]} -eq 0 ]]; then
  echo "check-format: no tracked C/C++ files found" >&2
  exit 1
fi

differing=0
for file in "${files[@]}"; do
  if ! findings=$("$clang_format" --dry-run -Werror "$file" 2>&1); then
    if [[ $findings != *-Wclang-format-violations* ]]; then
      echo "check-format: $clang_format cannot check $file: $findings" >&2
      exit 1
    fi
    echo "check-format: $file differs from .clang-format"
    differing=$((differing + 1))
  fi
done
if [[ $differing -gt 0 ]]; then
  echo "check-format: $differing of ${#files[@]} files differ from .clang-format ($clang_format -i FILE formats one)"
  exit 1
fi
echo "check-format: all ${#files[@]} files formatted as .clang-format says"
