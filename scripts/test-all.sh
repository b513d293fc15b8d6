#!/bin/bash
# Builds and runs every test suite: bash scripts/test-all.sh [SUITE...]
# With no argument all suites run; the script fails if any of them fails.
# A suite is a function suite_NAME below, run in a shell of its own with
# set -e: its first failing step ends it and fails it. Each preset builds in
# build/<preset>; each suite's output is kept in build/logs/NAME.log, the
# results of its CTest runs in build/logs/NAME/PRESET.xml (JUnit), from
# which the summary at the end counts.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build_root=build
logs=$(realpath -m "$build_root/logs")
all_suites=(format plain native windows windows32 asan tsan fuzz package)

# Configures, builds and tests one preset; CTest writes its results into
# the suite's folder $results. The steps are chained, so that they fail the
# preset also where a caller tests its status (set -e does not hold there).
run_preset() {
  cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1" --output-junit "$results/$1.xml"
}

# Fills the folder with links to every command on PATH but git's, earlier
# folders of PATH first, as the shell would find them.
link_commands_but_git() {
  local dirs i
  IFS=: read -ra dirs <<<"$PATH"
  for ((i = ${#dirs[@]} - 1; i >= 0; i--)); do
    [[ -d ${dirs[i]} ]] && ln -sf "${dirs[i]}"/* "$1"/ 2>/dev/null || true
  done
  rm -f "$1"/git "$1"/git-*
}

formatted_count() { sed -n 's/^check-format: all \([0-9]*\) files formatted.*/\1/p'; }

# The C/C++ files formatted as .clang-format says (scripts/check-format.sh).
# From a git checkout the check also runs where there is no git: in a copy
# of the tracked files without .git, as a source archive holds them, and
# with git hidden from PATH; each finds the tracked files.
suite_format() {
  bash scripts/check-format.sh
  local prefix tracked scratch found
  command -v git >/dev/null && prefix=$(git rev-parse --show-prefix 2>/dev/null) && [[ -z $prefix ]] || return 0
  tracked=$(git ls-files -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' | wc -l)
  scratch=$(mktemp -d)
  trap "rm -rf '$scratch'" EXIT
  mkdir "$scratch/tree" "$scratch/bin"
  git ls-files -z | tar --null -T - -cf - | tar -x -C "$scratch/tree"
  found=$(cd "$scratch/tree" && bash scripts/check-format.sh | formatted_count)
  echo "format check in a copy without .git: ${found:-no} files formatted, of $tracked tracked"
  [[ $found -eq $tracked ]]
  link_commands_but_git "$scratch/bin"
  found=$(PATH=$scratch/bin bash scripts/check-format.sh | formatted_count)
  echo "format check with git hidden from PATH: ${found:-no} files formatted, of $tracked tracked"
  [[ $found -eq $tracked ]]
}

# A plain CMake build, as users and packaging helpers make it: no preset, the
# default generator (Makefiles) and build type. First as on a machine without
# GoogleTest (the packages of `setup.sh build`): the configure step says that
# the tests are left out, whatever else it finds is built, and so are the
# programs and their manual pages; then, GoogleTest found, the tests too.
plain_build() {
  cmake -S . -B "$1" -G "Unix Makefiles" "${@:2}" 2>&1 | tee "$1.configure.log"
  cmake --build "$1" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
}

registered_tests() { ctest --test-dir "$1" -N | sed -n 's/^Total Tests: //p'; }

suite_plain() {
  local dir=$build_root/plain program
  rm -rf "$dir" "$dir.configure.log"
  mkdir -p "$dir"
  plain_build "$dir" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
  grep -q "GoogleTest not found: the tests are not built" "$dir.configure.log"
  for program in ringlink ringtool; do
    "$dir/bin/$program" --version
    [[ -s $dir/man/$program.1.gz ]]
  done
  [[ $(registered_tests "$dir") -eq 0 ]]
  plain_build "$dir" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=OFF
  if grep -q "GoogleTest not found" "$dir.configure.log"; then return 1; fi
  [[ $(registered_tests "$dir") -gt 0 ]]
}

suite_native() {
  run_preset default
}

# The Windows program and its tests, run under Wine; the last test waits
# for the Wine server to end (cmake/WineTests.cmake).
suite_windows() {
  run_preset windows
}

# The 32-bit Windows program under 32-bit Wine, in prefixes of its own: the
# whole suite for a C-convention ANT library; for a __stdcall one the tests
# that cross the library's entry points and callbacks: the binding, the
# library itself, the programs' runs against it (history, online data,
# parameters, burst, an upload) and the Windows files.
stdcall_targets=(program_tests sim_tests transaction_tests ringtool_tests windows_tests)
stdcall_tests='^(wine_prefix|program_tests|sim_tests|transaction_tests|ringtool_tests|windows_tests'
stdcall_tests+='|transaction_tests\.RingSession\.SetParametersAreKeptByTheRingAndReadBackSlow'
stdcall_tests+='|ringtool_tests\.RingtoolTest\.UploadProgramsTheImageSlow)$'

suite_windows32() {
  run_preset windows32
  cmake --preset windows32-stdcall
  cmake --build --preset windows32-stdcall --target "${stdcall_targets[@]}"
  ctest --preset windows32-stdcall -R "$stdcall_tests" --output-junit "$results/windows32-stdcall.xml"
}

# The sanitizer suites: every process they start, the programs and the
# simulated library that the tests run included, writes its reports into
# build/<preset>/reports; any report there fails the suite.
report_folder() {
  local reports
  reports=$(realpath -m "$build_root/$1/reports")
  rm -rf "$reports" && mkdir -p "$reports" && echo "$reports"
}

# Prints the reports in the folder; fails when there is one.
show_reports() {
  local report found=1
  for report in "$1"/*; do
    [[ -e $report ]] || continue
    echo "--- sanitizer report $report"
    cat "$report"
    found=0
  done
  [[ $found -eq 1 ]]
}

suite_asan() {
  local reports status=0
  reports=$(report_folder asan)
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:log_path=$reports/asan"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  run_preset asan || status=$?
  show_reports "$reports" || status=1
  return $status
}

suite_tsan() {
  local reports status=0 suppressions
  reports=$(report_folder tsan)
  # Every process reads the suppressions, those the tests run as nobody too,
  # whom the checkout's folder may shut out.
  suppressions=$(mktemp -d)
  trap "rm -rf '$suppressions'" EXIT
  chmod 755 "$suppressions" && cp tests/history/tsan.supp "$suppressions/"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=7 log_path=$reports/tsan suppressions=$suppressions/tsan.supp"
  run_preset tsan || status=$?
  show_reports "$reports" || status=1
  return $status
}

# Fuzz targets built with clang, each run for a bounded time from its seeds.
suite_fuzz() {
  local dir=$build_root/fuzz
  cmake -S fuzz --preset fuzz -B "$dir"
  cmake --build "$dir"
  fuzz/run.sh "$dir" 40
}

# The packages, made as a user makes them: the Debian package is checked by
# lintian and hardening-check, unpacked and its programs run, the Windows
# ZIPs of both widths listed and run (scripts/check-package.sh).
package_preset() {
  rm -rf "$build_root/$1/package"
  cmake --preset "$1"
  cmake --build --preset "$1"
  cpack --preset "$1"
  ls -l "$build_root/$1"/package/*.$2
  bash scripts/check-package.sh "$build_root/$1"/package/*.$2 "${@:3}"
}

# The Debian package once more, from a copy of the tree in another folder,
# as a source archive holds it (the tracked files, no .git: the last
# commit's time comes as SOURCE_DATE_EPOCH, as a distribution's build sets
# it); the two packages must be the same, byte for byte.
reproduced_package() {
  local copy epoch=()
  copy=$(mktemp -d)
  trap "rm -rf '$copy'" EXIT
  if git rev-parse --git-dir >/dev/null 2>&1; then
    git ls-files -z | tar --null -T - -cf - | tar -x -C "$copy"
    epoch=(SOURCE_DATE_EPOCH="$(git log -1 --format=%ct)")
  else
    tar --exclude="./$build_root" -cf - . | tar -x -C "$copy"
  fi
  (cd "$copy" && env "${epoch[@]}" bash -c 'cmake --preset program && cmake --build --preset program &&
    cpack --preset program')
  sha256sum "$build_root"/program/package/*.deb "$copy"/build/program/package/*.deb
  cmp "$build_root"/program/package/*.deb "$copy"/build/program/package/*.deb
}

suite_package() {
  package_preset program deb
  reproduced_package
  package_preset windows-program zip "$build_root"/program/package/*.deb
  package_preset windows32-program zip "$build_root"/program/package/*.deb
}

suites=("$@")
[[ ${#suites[@]} -gt 0 ]] || suites=("${all_suites[@]}")
for suite in "${suites[@]}"; do
  if ! declare -F "suite_$suite" >/dev/null; then
    echo "unknown suite $suite; suites: ${all_suites[*]}" >&2
    exit 2
  fi
done

# Prints one line for each test of a JUnit file of ctest: "passed NAME",
# "failed NAME", "skipped NAME" or "disabled NAME", as CTest counts them: a
# test left out by its skip code or skip pattern is skipped, one that did
# not run for another reason (a failed fixture, a missing program) failed.
junit_verdicts() {
  awk '
    function attribute(tag, key, at, rest) {
      at = index(tag, " " key "=\"")
      if (at == 0) return ""
      rest = substr(tag, at + length(key) + 3)
      return substr(rest, 1, index(rest, "\"") - 1)
    }
    /<testcase / { name = attribute($0, "name"); status = attribute($0, "status"); message = "" }
    /<skipped / { message = attribute($0, "message") }
    /<\/testcase>/ {
      if (status == "run") verdict = "passed"
      else if (status == "disabled") verdict = "disabled"
      else if (status == "notrun" && message ~ /^SKIP_/) verdict = "skipped"
      else verdict = "failed"
      print verdict, name
    }' "$1" | sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&apos;/'/g" -e 's/&amp;/\&/g'
}

# The counts of one CTest run, named by its preset, and the tests that
# failed, were skipped or are disabled; "out of" counts as CTest does,
# without the disabled tests.
summarize_ctest_run() {
  junit_verdicts "$1" | awk -v run="$(basename "$1" .xml)" '
    { count[$1]++; names[$1] = names[$1] "\n  " $1 ": " substr($0, length($1) + 2) }
    END {
      printf "%s: %d passed, %d failed, %d skipped out of %d tests", run, count["passed"], count["failed"],
        count["skipped"], count["passed"] + count["failed"] + count["skipped"]
      if (count["disabled"]) printf ", %d disabled", count["disabled"]
      print names["failed"] names["skipped"] names["disabled"]
    }'
}

# A suite's verdict, its CTest runs, and the verdict lines of the checks
# that are no CTest runs (check-format, check-package).
summarize_suite() {
  local suite=$1 status=$2 run
  if [[ $status -eq 0 ]]; then
    echo "$suite: passed (${seconds[$suite]} s)"
  else
    echo "$suite: FAILED (${seconds[$suite]} s, log in $build_root/logs/$suite.log)"
  fi
  for run in "$logs/$suite"/*.xml; do
    if [[ -e $run ]]; then summarize_ctest_run "$run" | sed 's/^/  /'; fi
  done
  grep -E '^check-(format|package): ' "$logs/$suite.log" | sed 's/^/  /' || true
}

mkdir -p "$logs"
declare -A statuses seconds
for suite in "${suites[@]}"; do
  echo "=== suite $suite"
  start=$SECONDS
  results=$logs/$suite
  rm -rf "$results" && mkdir -p "$results"
  # Not in a tested command, where set -e would not hold inside the suite.
  set +e
  (
    set -e
    "suite_$suite"
  ) 2>&1 | tee "$logs/$suite.log"
  statuses[$suite]=${PIPESTATUS[0]}
  set -e
  seconds[$suite]=$((SECONDS - start))
done

echo
echo "=== summary"
failed=0
for suite in "${suites[@]}"; do
  summarize_suite "$suite" "${statuses[$suite]}"
  [[ ${statuses[$suite]} -eq 0 ]] || failed=1
done
[[ $failed -eq 0 ]]
