#!/bin/bash
# Installs the Debian packages that are missing for a task:
#   bash scripts/setup.sh build   what building the programs needs
#   bash scripts/setup.sh test    that, and what every test suite needs, and
#                                 the Windows build's third-party sources
# apt-get runs as root, or through sudo for another user; nothing is done
# when every package is there.
set -euo pipefail

build_packages=(
  cmake ninja-build g++ # the programs and the ANT libraries
  make                  # a plain CMake build (Makefiles, CMake's default generator)
  libcli11-dev          # ringtool's command line
  libsqlite3-dev        # ringtool's archive of downloads
  nettle-dev            # the archive's content hashes (SHA-256)
  libplplot-dev         # ringtool plot
  plplot-driver-cairo   # its PNG driver, loaded at run time
  help2man              # manual pages from --help
  libusb-1.0-0-dev      # the serial library's USB port (its header; libusb is loaded at run time)
  libmosquitto-dev      # ringtool online --mqtt
)
test_packages=(
  googletest libgtest-dev libgmock-dev # tests, GoogleTest sources for the Windows build
  srecord                              # reference reader for the Intel HEX tests
  g++-mingw-w64-x86-64                 # Windows build
  wine64                               # Windows tests
  g++-mingw-w64-i686                   # 32-bit Windows build
  tcl                                  # the Windows build's SQLite amalgamation (tclsh)
  wine wine32:i386                     # 32-bit Windows tests (i386 architecture)
  clang libclang-rt-14-dev             # fuzzing and sanitizer runtimes
  dpkg-dev file                        # the Debian package's dependencies (dpkg-shlibdeps)
  libxml2-dev libxml2-utils            # reading the plot's SVG back
  python3                              # reading the exports back with Python's csv and json
  groff-base                           # the package's manual pages as man shows them
  clang-format                         # the formatting check (version 14 on Debian 12)
  mosquitto mosquitto-clients openssl  # the MQTT tests' broker and its certificates
  nlohmann-json3-dev                   # reading the MQTT messages back as JSON
  lintian devscripts                   # the Debian package's checks (lintian, hardening-check)
)

case ${1:-} in
  build) packages=("${build_packages[@]}") ;;
  test) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: bash scripts/setup.sh build|test" >&2
    exit 2
    ;;
esac

# Debian's source packages of the Windows build's SQLite and PLplot, into the
# build tree (scripts/third-party.sh).
if [[ $1 == test ]]; then
  here=$(dirname "${BASH_SOURCE[0]}")
  bash "$here/third-party.sh" fetch "$here/../build/third-party"
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query --show --showformat='${db:Status-Status}' "$package" 2>/dev/null | grep -qx installed ||
    missing+=("$package")
done
[[ ${#missing[@]} -gt 0 ]] || exit 0

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if ! command -v sudo >/dev/null; then
    echo "setup.sh: missing packages ${missing[*]}: run this as root, or install sudo" >&2
    exit 1
  fi
  as_root=(sudo)
fi
echo "setup.sh: installing ${missing[*]}"
if [[ " ${missing[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" </dev/null
