#!/bin/bash
# Checks a package as a user gets it: bash scripts/check-package.sh FILE [DEB]
# A Debian package is listed, unpacked into a temporary root and its
# programs run from there: against the serial library they load unless told
# otherwise (no stick here, which it reports), and against the simulated
# ring that LD_LIBRARY_PATH chooses, for the whole history download. A ZIP
# of the Windows programs is listed, unpacked and its ringlink.exe run under
# Wine against the simulated ring beside it; with the Debian package DEB as
# well, the archive that its ringtool.exe made is read and added to by the
# Debian package's ringtool and read again by ringtool.exe.
set -euo pipefail

package=$(realpath "$1")
linux_package=${2:+$(realpath "$2")}
origin=$(realpath "$(dirname "${BASH_SOURCE[0]}")/..")
scratch=$(mktemp -d)
wine_prefix=$scratch/wine-prefix
wine_width=()
[[ $package != *-win32.zip ]] || wine_width=(--win32)

# Waits for a Wine server of the ZIP's run to end before removing its prefix.
clean_up() {
  if [[ -e $wine_prefix ]]; then "$origin/cmake/wine-run.sh" "${wine_width[@]}" "$wine_prefix" --wait || true; fi
  rm -rf "$scratch"
}
trap clean_up EXIT

fail() {
  echo "check-package: $package: $*" >&2
  exit 1
}

# Fails unless the listing holds a line matching each pattern.
expect_entries() {
  local listing=$1 pattern
  shift
  for pattern in "$@"; do
    grep -Eq "$pattern" "$listing" || fail "no entry matching $pattern"
  done
}

# Runs a program with a time limit, input from the first argument; keeps
# its status, output and errors in $status, $scratch/out and $scratch/err.
run_bounded() {
  local input=$1
  shift
  status=0
  timeout 120 "$@" < <(printf '%b' "$input") >"$scratch/out" 2>"$scratch/err" || status=$?
}

# Fails unless the last run downloaded the whole history into history.csv
# (Windows programs end their lines with carriage returns).
expect_history_download() {
  [[ $status -eq 0 ]] && grep -q "^Data stored to file history.csv (100%)"$'\r'"\?$" "$scratch/out" ||
    fail "$1: status $status, $(cat "$scratch/out" "$scratch/err")"
  [[ $(wc -l <history.csv) -eq 16381 ]] || fail "$1: history.csv has $(wc -l <history.csv) lines, not 16381"
}

check_zip() {
  cmake -E tar tf "$package" | tee "$scratch/listing"
  expect_entries "$scratch/listing" '^[^/]+/ringlink\.exe$' '^[^/]+/ringtool\.exe$' '^[^/]+/ANT_DLL\.dll$' \
    '^[^/]+/README\.txt$' '^[^/]+/LICENSE\.txt$' '^[^/]+/plstnd5\.fnt$' '^[^/]+/plxtnd5\.fnt$' \
    '^[^/]+/cmap0_default\.pal$' '^[^/]+/cmap1_default\.pal$'

  # The unpacked programs under Wine, with the simulated library beside them.
  local folder work=$scratch/work
  mkdir "$work"
  cd "$work"
  cmake -E tar xf "$package"
  folder=$work/$(head -n1 "$scratch/listing" | cut -d/ -f1)
  run_bounded '\n\n\n' env ANTSIM="speed=20" "$origin/cmake/wine-run.sh" "${wine_width[@]}" "$wine_prefix" "$folder/ringlink.exe"
  expect_history_download "history download under Wine"
  echo "check-package: $package: unpacked ringlink.exe downloaded the history from the simulated ring"

  # ringtool.exe keeps the download in the default archive of the prefix's
  # user, lists it and draws it; PLplot's files come from beside it.
  local wine=("$origin/cmake/wine-run.sh" "${wine_width[@]}" "$wine_prefix")
  rm history.csv
  run_bounded '' env ANTSIM="speed=20" "${wine[@]}" "$folder/ringtool.exe" history
  grep -qF 'AppData\Local\ringlink\archive.sqlite: a new segment of 2728 records' \
    "$scratch/out" || fail "ringtool.exe history: status $status, $(cat "$scratch/out" "$scratch/err")"
  run_bounded '' "${wine[@]}" "$folder/ringtool.exe" nights --segments
  [[ $status -eq 0 ]] && grep -q "  2728 records  " "$scratch/out" ||
    fail "ringtool.exe nights: status $status, $(cat "$scratch/out" "$scratch/err")"
  run_bounded '' "${wine[@]}" "$folder/ringtool.exe" plot history.csv night.svg
  [[ $status -eq 0 && ! -s $scratch/err ]] && tail -c 200 night.svg | grep -q '</svg>' ||
    fail "ringtool.exe plot: status $status, $(cat "$scratch/err")"
  echo "check-package: $package: unpacked ringtool.exe kept the download in its archive, listed it and drew it"
  if [[ -n $linux_package ]]; then check_archive_across; fi
}

# One archive file for both programs: the Debian package's ringtool checks
# the archive that ringtool.exe made and keeps a download of its own in it;
# ringtool.exe then checks both downloads.
check_archive_across() {
  local root=$scratch/linux-root archive
  dpkg-deb --extract "$linux_package" "$root"
  archive=$(find "$wine_prefix/drive_c/users" -path '*/AppData/Local/ringlink/archive.sqlite')
  [[ -f $archive ]] || fail "no archive of ringtool.exe in the prefix"
  run_bounded '' "$root/usr/bin/ringtool" archive check --archive "$archive"
  [[ $status -eq 0 ]] && grep -q ", 1 downloads that match their SHA-256," "$scratch/out" ||
    fail "Linux ringtool archive check: status $status, $(cat "$scratch/out" "$scratch/err")"
  rm history.csv
  run_bounded '' env LD_LIBRARY_PATH="$root/usr/lib/ringlink/simulated" ANTSIM="speed=20 historyshift=2160" \
    "$root/usr/bin/ringtool" history --archive "$archive"
  [[ $status -eq 0 ]] || fail "Linux ringtool history: status $status, $(cat "$scratch/out" "$scratch/err")"
  run_bounded '' "${wine[@]}" "$folder/ringtool.exe" archive check
  [[ $status -eq 0 ]] && grep -q ", 2 downloads that match their SHA-256," "$scratch/out" ||
    fail "ringtool.exe archive check: status $status, $(cat "$scratch/out" "$scratch/err")"
  echo "check-package: $package: the Debian package's ringtool read and added to ringtool.exe's archive, which read it back"
}

# A manual page as man shows it, wide enough for every line: its ENVIRONMENT
# section names the variables the programs read, its FILES section where the
# package puts the libraries and the udev rule, and each command's usage of
# --help ("Usage of each command:") is a line of its own.
check_manual_page() {
  local page=$1 program=$2 shown=$scratch/$1.shown word usage usages=0
  groff -man -Tascii -P-cbou -rLL=400n "$scratch/$page.1" | sed 's/^ *//' >"$shown"
  for word in ENVIRONMENT FILES ANTSIM RINGLINK_SERIAL_STICK LD_LIBRARY_PATH /usr/lib/ringlink/libANT_DLL.so \
    /usr/lib/ringlink/simulated/libANT_DLL.so /usr/lib/udev/rules.d/70-ant-usb-stick.rules; do
    grep -q "^$word\b" "$shown" || fail "manual page $page.1 has no line starting with $word"
  done
  while read -r usage; do
    grep -qxF "$usage" "$shown" || fail "manual page $page.1 does not show '$usage' on a line of its own"
    usages=$((usages + 1))
  done < <(env -u LD_LIBRARY_PATH "$program" --help | sed -n '/^Usage of each command:$/,/^$/{/^  /p}')
  [[ $page != ringtool || $usages -gt 0 ]] || fail "ringtool --help shows no usage of each command"
}

# What a distribution asks of a package: lintian finds no error and no
# warning, and every ELF file is hardened (stack protector, fortify, relro
# and immediate binding, PIE); control-flow protection is not asked for.
check_distribution_rules() {
  local root=$1 elf found=0
  lintian --fail-on error,warning "$package" || fail "lintian reports an error or a warning"
  while read -r elf; do
    hardening-check --nocfprotection "$elf" || fail "$elf is not hardened"
    found=$((found + 1))
  done < <(find "$root" -type f -exec file {} + | sed -n 's/^\([^:]*\): *ELF .*/\1/p')
  [[ $found -gt 0 ]] || fail "no ELF file in the package"
  echo "check-package: $package: lintian passes, the $found ELF files are hardened"
}

# The package's scripts reload udev's rules, and on installing apply them to
# the sticks plugged in, where udev runs (its control socket is there);
# elsewhere they do nothing. They run here both ways, with a socket of their
# own in place of udev's and a udevadm that only logs its arguments.
check_maintainer_scripts() {
  local control=$scratch/control fake=$scratch/fake-udevadm socket=$scratch/udev-control script udev expected
  dpkg-deb --control "$package" "$control"
  mkdir "$fake"
  printf '#!/bin/sh\necho "$*" >>"%s"\n' "$scratch/udevadm.log" >"$fake/udevadm"
  chmod +x "$fake/udevadm"
  perl -MIO::Socket::UNIX -e 'IO::Socket::UNIX->new(Local => $ARGV[0], Listen => 1) or die "$!\n"' "$socket"
  for script in "postinst configure" "postrm remove"; do
    [[ -x $control/${script% *} ]] || fail "no executable ${script% *} in the package"
    for udev in "$socket" "$scratch/no-udev"; do
      sed "s|/run/udev/control|$udev|g" "$control/${script% *}" >"$scratch/script"
      : >"$scratch/udevadm.log"
      PATH=$fake:$PATH sh "$scratch/script" "${script#* }" || fail "${script% *} ${script#* } failed"
      expected=
      if [[ $udev == "$socket" ]]; then
        expected="control --reload-rules"
        [[ $script == postrm* ]] ||
          expected+=$'\n'"trigger --subsystem-match=tty --property-match=ID_VENDOR_ID=0fcf --action=add"
      fi
      [[ $(cat "$scratch/udevadm.log") == "$expected" ]] || fail "${script% *} ${script#* } ran udevadm as" \
        "'$(cat "$scratch/udevadm.log")', not as '$expected', with udev's socket at $udev"
    done
  done
  echo "check-package: $package: the package's scripts reload udev's rules where udev runs"
}

check_deb() {
  dpkg-deb --info "$package"
  dpkg-deb --contents "$package" | tee "$scratch/listing"
  expect_entries "$scratch/listing" ' \./usr/bin/ringlink$' ' \./usr/bin/ringtool$' \
    ' \./usr/lib/ringlink/libANT_DLL\.so$' ' \./usr/lib/ringlink/simulated/libANT_DLL\.so$' \
    ' \./usr/lib/udev/rules\.d/[^/]+\.rules$' ' \./usr/share/man/man1/ringlink\.1\.gz$' \
    ' \./usr/share/man/man1/ringtool\.1\.gz$' ' \./usr/share/doc/ringlink/copyright$' \
    ' \./usr/share/doc/ringlink/changelog\.gz$'

  local root=$scratch/root work=$scratch/work bin lib version
  dpkg-deb --extract "$package" "$root"
  check_distribution_rules "$root"
  mkdir "$work" "$scratch/no-sys" "$scratch/no-dev"
  bin=$root/usr/bin
  lib=$root/usr/lib/ringlink
  cd "$work"

  version=$(dpkg-deb --field "$package" Version)
  run_bounded '' env -u LD_LIBRARY_PATH "$bin/ringlink" --version
  [[ $status -eq 0 && $(cat "$scratch/out") == "ringlink $version" ]] ||
    fail "ringlink --version: status $status, $(cat "$scratch/out" "$scratch/err")"
  for page in ringlink ringtool; do
    zcat "$root/usr/share/man/man1/$page.1.gz" >"$scratch/$page.1"
    grep -q "^$page \\\\- " "$scratch/$page.1" || fail "manual page $page.1 has no name line"
    check_manual_page "$page" "$bin/$page"
  done

  check_maintainer_scripts

  # By default the serial library: it searches for a stick and finds none.
  local serial=(env -u LD_LIBRARY_PATH RINGLINK_SERIAL_SYSFS="$scratch/no-sys" RINGLINK_SERIAL_DEV="$scratch/no-dev")
  run_bounded '\n\n\n' "${serial[@]}" "$bin/ringlink"
  [[ $status -eq 2 ]] && grep -q "no ANT stick number 0" "$scratch/err" ||
    fail "ringlink did not load the serial library: status $status, $(cat "$scratch/err")"
  run_bounded '' "${serial[@]}" "$bin/ringtool" get-params
  [[ $status -eq 4 ]] && grep -q "no ANT stick number 0" "$scratch/err" ||
    fail "ringtool did not load the serial library: status $status, $(cat "$scratch/err")"

  # LD_LIBRARY_PATH chooses the simulated stick and ring.
  run_bounded '\n\n\n' env LD_LIBRARY_PATH="$lib/simulated" ANTSIM="speed=20" "$bin/ringlink"
  expect_history_download "history download against the simulated ring"
  echo "check-package: $package: installed ringlink downloaded the history from the simulated ring"

  # The history as a picture: the PNG driver that PLplot loads comes with a dependency.
  dpkg-deb --field "$package" Depends | grep -q 'plplot-driver-cairo' || fail "Depends lacks plplot-driver-cairo"
  run_bounded '' "$bin/ringtool" plot history.csv night.png
  [[ $status -eq 0 ]] && file night.png | grep -q 'PNG image data, 1200 x 800' ||
    fail "ringtool plot: status $status, $(cat "$scratch/err")"
  echo "check-package: $package: installed ringtool plotted the history"

  # online --mqtt: dpkg-shlibdeps finds libmosquitto.
  dpkg-deb --field "$package" Depends | grep -q 'libmosquitto1' || fail "Depends lacks libmosquitto1"
}

case $package in
  *.deb) check_deb ;;
  *.zip) check_zip ;;
  *) fail "neither a .deb nor a .zip" ;;
esac
