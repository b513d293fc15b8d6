#!/bin/bash
# Builds and runs every test suite: bash scripts/test-all.sh [SUITE...]
# With no argument all suites run; the script fails if any of them fails.
# A suite is a function suite_NAME below. Each preset builds in
# build/<preset>; each suite's output is kept in build/logs/NAME.log.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
build_root=build
all_suites=(native windows windows32 asan tsan fuzz package)

# Configures, builds and tests one preset.
run_preset() {
  cmake --preset "$1" && cmake --build --preset "$1" && ctest --preset "$1"
}

suite_native() {
  run_preset default
}

# The Windows program and its tests, run under Wine.
suite_windows() {
  local status=0
  run_preset windows || status=$?
  # The tests' Wine server ends a few seconds after the last program.
  cmake/wine-run.sh "$build_root/windows/Testing/Temporary/wine-prefix" --wait || true
  return $status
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
  local status=0 preset
  run_preset windows32 || status=$?
  cmake --preset windows32-stdcall &&
    cmake --build --preset windows32-stdcall --target "${stdcall_targets[@]}" &&
    ctest --preset windows32-stdcall -R "$stdcall_tests" || status=$?
  for preset in windows32 windows32-stdcall; do
    cmake/wine-run.sh --win32 "$build_root/$preset/Testing/Temporary/wine-prefix" --wait || true
  done
  return $status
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
  local reports status=0
  reports=$(report_folder tsan)
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=7 log_path=$reports/tsan"
  run_preset tsan || status=$?
  show_reports "$reports" || status=1
  return $status
}

# Fuzz targets built with clang, each run for a bounded time from its seeds.
suite_fuzz() {
  local dir=$build_root/fuzz
  cmake -S fuzz --preset fuzz -B "$dir" &&
    cmake --build "$dir" &&
    fuzz/run.sh "$dir" 40
}

# The packages, made as a user makes them: the Debian package is unpacked
# and its programs run, the Windows ZIPs of both widths listed and run
# (scripts/check-package.sh).
package_preset() {
  rm -rf "$build_root/$1/package"
  cmake --preset "$1" && cmake --build --preset "$1" && cpack --preset "$1" &&
    ls -l "$build_root/$1"/package/*.$2 &&
    bash scripts/check-package.sh "$build_root/$1"/package/*.$2
}

suite_package() {
  package_preset program deb && package_preset windows-program zip &&
    package_preset windows32-program zip
}

suites=("$@")
[[ ${#suites[@]} -gt 0 ]] || suites=("${all_suites[@]}")
for suite in "${suites[@]}"; do
  if ! declare -F "suite_$suite" >/dev/null; then
    echo "unknown suite $suite; suites: ${all_suites[*]}" >&2
    exit 2
  fi
done

mkdir -p "$build_root/logs"
failed=()
declare -A seconds
for suite in "${suites[@]}"; do
  echo "=== suite $suite"
  start=$SECONDS
  "suite_$suite" 2>&1 | tee "$build_root/logs/$suite.log" || failed+=("$suite")
  seconds[$suite]=$((SECONDS - start))
done

echo
echo "=== summary"
for suite in "${suites[@]}"; do
  if [[ " ${failed[*]} " == *" $suite "* ]]; then
    echo "$suite: FAILED (${seconds[$suite]} s)"
  else
    echo "$suite: passed (${seconds[$suite]} s)"
  fi
  # The closing lines of each ctest run: the pass rate, the total time, the
  # failed or skipped tests, up to the next preset's configuration, if any;
  # the package checks' verdicts.
  awk '/tests passed, /{p=1} /^Preset CMake variables:/{p=0} p || /^check-package: /' "$build_root/logs/$suite.log" | sed 's/^/  /'
done
[[ ${#failed[@]} -eq 0 ]]
