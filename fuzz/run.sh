#!/bin/bash
# Runs fuzz targets for a bounded time each: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
# With no target named, every target with a seed folder under fuzz/corpus runs.
# New inputs go to BUILD_DIR/corpus/TARGET (the seeds stay untouched), inputs
# that break a target to BUILD_DIR/artifacts. Fails when any target fails.
set -euo pipefail

build=$(realpath "$1")
seconds=$2
shift 2
cd "$(dirname "${BASH_SOURCE[0]}")"
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  for seeds in corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

# Drops libFuzzer's progress lines and its dictionary advice.
quiet() {
  sed -u -e '/^#[0-9]*[[:space:]]*\(NEW\|REDUCE\|pulse\)/d' -e '/^[[:space:]]*NEW_FUNC/d' \
    -e '/^###### Recommended dictionary/,/^###### End of recommended dictionary/d'
}

mkdir -p "$build/artifacts"
failed=()
for target in "${targets[@]}"; do
  echo "--- $target, $seconds s"
  mkdir -p "$build/corpus/$target"
  dictionary=()
  [[ -f $target.dict ]] && dictionary=(-dict="$target.dict")
  # Output of the code under test is discarded; libFuzzer's own stays.
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "${dictionary[@]}" \
    "$build/corpus/$target" "corpus/$target" 2>&1 | quiet; then
    failed+=("$target")
  fi
done
[[ ${#failed[@]} -eq 0 ]] || { echo "failed: ${failed[*]}"; exit 1; }
