#!/bin/bash
# Runs a Windows program under Wine in the Wine prefix PREFIX:
#   wine-run.sh [--win32] PREFIX PROGRAM [ARGS...]
#   wine-run.sh [--win32] PREFIX --init   creates the prefix (also done before any program)
#   wine-run.sh [--win32] PREFIX --wait   waits until the prefix's Wine server has ended
# With --win32 the prefix is a 32-bit one, run by the 32-bit Wine (wine32).
set -euo pipefail

bits=64
if [[ ${1:-} == --win32 ]]; then
  bits=32
  shift
fi
if [[ $# -lt 2 ]]; then
  echo "usage: $0 [--win32] PREFIX PROGRAM [ARGS...] | [--win32] PREFIX --init | [--win32] PREFIX --wait" >&2
  exit 2
fi
prefix=$(realpath -m "$1")
shift

# Debian's wine64 package keeps its launcher out of the PATH; wine32's is
# /usr/lib/wine/wine, which the PATH's wine starts when it is there.
find_wine() {
  local candidate
  if [[ $bits == 32 ]]; then
    candidate=$(dpkg -L wine32 2>/dev/null | grep -m1 '/wine/wine$' || true)
  else
    candidate=$(command -v wine64 || dpkg -L wine64 2>/dev/null | grep -m1 '/wine64$' || command -v wine || true)
  fi
  if [[ -n $candidate && -x $candidate ]]; then
    echo "$candidate"
    return
  fi
  echo "wine-run.sh: no $bits-bit Wine launcher found (install the wine$bits package)" >&2
  return 1
}

find_wineserver() {
  local dir candidate
  dir=$(dirname "$(readlink -f "$wine")")
  for candidate in "$dir/wineserver$bits" "$dir/wineserver" "$(command -v wineserver || true)"; do
    if [[ -n $candidate && -x $candidate ]]; then
      echo "$candidate"
      return
    fi
  done
  echo "wine-run.sh: no Wine server found beside $wine" >&2
  return 1
}

# A new prefix is made by the first start of Wine, which takes seconds and
# prints notes of its own; make it once, before any program runs in it.
ensure_prefix() {
  [[ -e $prefix/.ready ]] && return
  mkdir -p "$prefix"
  exec 9>"$prefix.lock"
  flock 9
  if [[ ! -e $prefix/.ready ]]; then
    if ! "$wine" wineboot --init >"$prefix.log" 2>&1; then
      cat "$prefix.log" >&2
      exit 1
    fi
    "$(find_wineserver)" -w
    touch "$prefix/.ready"
  fi
  exec 9>&-
}

wine=$(find_wine)
export WINEPREFIX=$prefix
export WINEARCH=win$bits
export WINEDEBUG=-all
# No downloads of Mono or Gecko: console programs need neither.
export WINEDLLOVERRIDES="mscoree,mshtml="

case $1 in
  --init) ensure_prefix ;;
  --wait)
    if [[ -e $prefix ]]; then "$(find_wineserver)" -w; fi
    ;;
  *)
    ensure_prefix
    exec "$wine" "$@"
    ;;
esac
