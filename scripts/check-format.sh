#!/bin/bash
# Checks that every C/C++ file of the tree is formatted as .clang-format says:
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

# The files to check: in a git checkout the tracked ones; in a source archive,
# a copied tree or where git is not installed, every C/C++ file of the tree
# outside hidden folders and CMake build trees (a folder with CMakeCache.txt).
extensions=(c cc cpp cxx h hh hpp)
source_files() {
  local prefix
  if command -v git >/dev/null && prefix=$(git rev-parse --show-prefix 2>/dev/null) && [[ -z $prefix ]]; then
    git ls-files -- "${extensions[@]/#/*.}"
    return
  fi
  local names=() extension
  for extension in "${extensions[@]}"; do names+=(-o -name "*.$extension"); done
  find . -mindepth 1 \( -name '.*' -o -type d -exec test -e '{}/CMakeCache.txt' ';' \) -prune -o \
    -type f \( "${names[@]:1}" \) -print | sed 's|^\./||' | LC_ALL=C sort
}

clang_format=$(find_clang_format)
mapfile -t files < <(source_files)
if [[ ${#files[@]} -eq 0 ]]; then
  echo "check-format: no C/C++ files found in $PWD" >&2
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
