#!/bin/bash
# The Windows programs' SQLite and PLplot, from Debian's source packages:
#   third-party.sh fetch DIR
#       fetches the source packages into DIR/sources, through a source list of
#       its own (the machine's apt configuration stays as it is), and checks
#       them against the hashes of their .dsc files
#   third-party.sh build DIR TRIPLET CC OLD=NEW
#       builds them for TRIPLET with the C compiler CC into DIR/TRIPLET
#       (include/, lib/, share/plplot/), once: later calls find them there.
#       OLD=NEW maps the source paths as the rest of the build maps them.
# SQLite is built from its amalgamation, made from Debian's patched tree
# (needs tclsh); PLplot statically with its svg driver alone, its code
# generators built natively first.
set -euo pipefail

# The source packages, Debian 12's versions.
sqlite3_version=3.40.1-2+deb12u2
plplot_version=5.15.0+dfsg2-6
debian_sources=(
  "http://deb.debian.org/debian bookworm main"
  "http://deb.debian.org/debian bookworm-updates main"
  "http://deb.debian.org/debian-security bookworm-security main"
)

fail() {
  echo "third-party.sh: $*" >&2
  exit 1
}

dsc_of() { echo "$1/sources/${2}_${3#*:}.dsc"; }
upstream_of() { local version=${1#*:}; echo "${version%-*}"; }

# The files that the .dsc names, with their SHA-256.
dsc_files() { sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ \([0-9a-f]\{64\}\) [0-9]* \(.*\)$/\1  \2/p' "$1"; }

# Checks every file of the .dsc that is there; the upstream tarball must be.
verify() {
  local dsc=$1 files
  [[ -s $dsc ]] || return 1
  files=$(dsc_files "$dsc")
  [[ -n $files ]] && grep -q '\.orig\.tar\.' <<<"$files" || return 1
  local sum name
  while read -r sum name; do
    if [[ $name == *.orig.tar.* ]]; then [[ -e $(dirname "$dsc")/$name ]] || return 1; fi
  done <<<"$files"
  (cd "$(dirname "$dsc")" && sha256sum --quiet --check --ignore-missing) <<<"$files"
}

fetch() {
  local dir=$1 apt_dir=$1/apt package version missing=()
  for package in sqlite3 plplot; do
    version=${package}_version
    verify "$(dsc_of "$dir" "$package" "${!version}")" 2>/dev/null || missing+=("$package=${!version}")
  done
  [[ ${#missing[@]} -gt 0 ]] || return 0
  mkdir -p "$dir/sources" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  printf 'deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s\n' "${debian_sources[@]}" \
    >"$apt_dir/sources.list"
  local apt=(apt-get -q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
  echo "third-party.sh: fetching the source packages ${missing[*]}"
  "${apt[@]}" update >"$apt_dir/update.log" 2>&1 ||
    fail "the lists of Debian's source packages cannot be had (see $apt_dir/update.log)"
  for package in "${missing[@]}"; do
    # PLplot's Debian part may be missing from the mirror: its upstream
    # tarball is what the build uses.
    (cd "$dir/sources" && "${apt[@]}" source --download-only "$package") || true
    version=${package#*=}
    verify "$(dsc_of "$dir" "${package%%=*}" "$version")" ||
      fail "the source package $package cannot be had, or its files do not match its .dsc"
  done
}

# SQLite's amalgamation, from the tree with Debian's patches applied.
make_amalgamation() {
  local dir=$1 tree=$1/src/sqlite3 out=$1/src/sqlite3-amalgamation
  [[ -s $out/sqlite3.c ]] && return
  rm -rf "$tree" "$out"
  mkdir -p "$dir/src" "$out"
  dpkg-source --no-copy -x "$(dsc_of "$dir" sqlite3 "$sqlite3_version")" "$tree" >/dev/null
  command -v tclsh >/dev/null || fail "making SQLite's amalgamation needs tclsh (Debian's tcl)"
  (cd "$out" && "$tree/configure" --disable-tcl >configure.log 2>&1 && make sqlite3.c >make.log 2>&1) ||
    fail "SQLite's amalgamation could not be made (see $out)"
}

build_sqlite() {
  local dir=$1 triplet=$2 cc=$3 map=$4 out=$1/$2 amalgamation=$1/src/sqlite3-amalgamation
  mkdir -p "$out/include" "$out/lib" "$out/obj"
  "$cc" -O2 "-ffile-prefix-map=$map" -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION -DSQLITE_DQS=0 \
    -c "$amalgamation/sqlite3.c" -o "$out/obj/sqlite3.o"
  rm -f "$out/lib/libsqlite3.a"
  "$triplet-ar" rcsD "$out/lib/libsqlite3.a" "$out/obj/sqlite3.o"
  cp "$amalgamation/sqlite3.h" "$out/include/"
}

# PLplot's upstream tarball, unpacked once; its configure step wants a www/
# folder (left out of Debian's tarball).
unpack_plplot() {
  local dir=$1 tree=$1/src/plplot
  [[ -e $tree/.unpacked ]] && return
  rm -rf "$tree" && mkdir -p "$tree"
  tar -xf "$dir/sources/plplot_$(upstream_of "$plplot_version").orig.tar.xz" -C "$tree" --strip-components=1
  mkdir -p "$tree/www" && touch "$tree/www/CMakeLists.txt" "$tree/.unpacked"
}

plplot_options=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DENABLE_DYNDRIVERS=OFF
  -DDEFAULT_NO_BINDINGS=ON -DDEFAULT_NO_DEVICES=ON -DPLD_svg=ON -DBUILD_TEST=OFF -DBUILD_DOC=OFF
  -DBUILD_DOX_DOC=OFF -DHAVE_SHAPELIB=OFF -DPL_HAVE_QHULL=OFF -DWITH_CSA=OFF -DPL_HAVE_PTHREAD=OFF
  -DPLPLOT_USE_QT=OFF -DENABLE_qt=OFF -DENABLE_cxx=OFF -DENABLE_wxwidgets=OFF -DENABLE_tcl=OFF -DENABLE_tk=OFF
  -DHAVE_AGG=OFF -DWITH_FREETYPE=OFF -DPREBUILD_DIST=OFF -DDROP_GTK_PLUS_2_BUILDS=ON
  -DCMAKE_INSTALL_PREFIX=/plplot
)

# The code generators that the cross build runs, built for this machine.
plplot_generators() {
  local dir=$1 native=$1/src/plplot-native
  [[ -x $native/include/plhershey-unicode-gen ]] && return
  mkdir -p "$native"
  (cd "$native" && cmake -S "$dir/src/plplot" -B "$native" "${plplot_options[@]}" >"$native.log" 2>&1 &&
    cmake --build "$native" --target tai-utc-gen deltaT-gen plhershey-unicode-gen >>"$native.log" 2>&1) ||
    fail "PLplot's code generators could not be built (see $native.log)"
}

# The paths PLplot's configure step writes into its header take the mapping too.
build_plplot() {
  local dir=$1 triplet=$2 cc=$3 map=$4 out=$1/$2 build=$1/$2/obj/plplot
  rm -rf "$build" && mkdir -p "$build"
  (cd "$build" && cmake -S "$dir/src/plplot" -B "$build" "${plplot_options[@]}" -DCMAKE_SYSTEM_NAME=Windows \
    "-DCMAKE_C_COMPILER=$cc" "-DCMAKE_CXX_COMPILER=${cc/gcc/g++}" "-DCMAKE_RC_COMPILER=$triplet-windres" "-DCMAKE_FIND_ROOT_PATH=/usr/$triplet" \
    -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
    -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
    "-DCMAKE_C_FLAGS=-ffile-prefix-map=$map" "-DCMAKE_NATIVE_BINARY_DIR=$dir/src/plplot-native" \
    >"$build.log" 2>&1 &&
    sed -i "s|\"${map%%=*}|\"${map#*=}|" "$build/plplot_config.h" &&
    cmake --build "$build" --target plplot >>"$build.log" 2>&1) ||
    fail "PLplot could not be built for $triplet (see $build.log)"
  local tree=$dir/src/plplot
  rm -rf "$out/include/plplot" "$out/share/plplot"
  mkdir -p "$out/include/plplot" "$out/share/plplot"
  cp "$tree"/include/*.h "$build"/include/pl{Config,Devs,dll}.h "$tree/lib/qsastime/qsastime.h" \
    "$build/lib/qsastime/qsastimedll.h" "$out/include/plplot/"
  cp "$build/src/libplplot.a" "$build/lib/qsastime/libqsastime.a" "$out/lib/"
  cp "$tree"/data/pl{stnd,xtnd}5.fnt "$tree"/data/cmap{0,1}_default.pal "$out/share/plplot/"
}

build() {
  local dir=$1 triplet=$2 cc=$3 map=$4
  local stamp="sqlite3 $sqlite3_version plplot $plplot_version $map"
  [[ -e $dir/$triplet/built && $(cat "$dir/$triplet/built") == "$stamp" ]] && return
  mkdir -p "$dir"
  exec 9>"$dir/.lock"
  flock 9
  [[ -e $dir/$triplet/built && $(cat "$dir/$triplet/built") == "$stamp" ]] && return
  local package version
  for package in sqlite3 plplot; do
    version=${package}_version
    verify "$(dsc_of "$dir" "$package" "${!version}")" 2>/dev/null ||
      fail "the source package $package ${!version} is not in $dir/sources: run bash scripts/setup.sh test"
  done
  echo "third-party.sh: building SQLite and PLplot for $triplet into $dir/$triplet"
  make_amalgamation "$dir"
  unpack_plplot "$dir"
  plplot_generators "$dir"
  build_sqlite "$@"
  build_plplot "$@"
  echo "$stamp" >"$dir/$triplet/built"
}

usage() {
  echo "usage: bash scripts/third-party.sh fetch DIR | build DIR TRIPLET CC OLD=NEW" >&2
  exit 2
}

case ${1:-} in
  fetch)
    [[ $# -eq 2 ]] || usage
    fetch "$(realpath -m "$2")"
    ;;
  build)
    [[ $# -eq 5 ]] || usage
    build "$(realpath -m "$2")" "${@:3}"
    ;;
  *) usage ;;
esac
