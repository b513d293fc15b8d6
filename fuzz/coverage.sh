#!/bin/bash
# Line coverage that the fuzz corpora reach: fuzz/coverage.sh CORPUS_ROOT
# Builds the targets with coverage in build/fuzz-coverage, runs each over the
# seeds and over CORPUS_ROOT/TARGET (the corpus a run has grown, for example
# build/fuzz/corpus) and prints the coverage of the code each target is for.
set -euo pipefail

corpora=$(realpath "$1")
cd "$(dirname "${BASH_SOURCE[0]}")/.."
build=build/fuzz-coverage
cmake -S fuzz --preset fuzz -B "$build" -DRINGLINK_FUZZ_COVERAGE=ON >/dev/null
cmake --build "$build" >/dev/null

# The units each target is for; for callbacks.cpp, the functions of the callback.
declare -A sources=(
  [hexfile_fuzz]="src/HexFile.cpp src/PacketStore.cpp"
  [channel_event_fuzz]="src/callbacks.cpp"
  [response_fuzz]="src/callbacks.cpp"
  [sim_settings_fuzz]="sim/settings.cpp"
)
declare -A functions=(
  [channel_event_fuzz]="Test_ChannelCallback|countRepeatedSection|storeSection|takeHistorySection|receiveAcknowledged|receiveBurstPacket|transmissionCompleted|broadcastStep|display.*Identity"
  [response_fuzz]="Test_ResponseCallback|reportResponse|printSetBits|reportCapabilities"
)

for target in "${!sources[@]}"; do
  echo "--- $target"
  mkdir -p "$corpora/$target"
  rm -f "$build/$target".prof*
  LLVM_PROFILE_FILE="$build/$target.profraw" "$build/$target" -runs=0 -close_fd_mask=3 \
    "$corpora/$target" "fuzz/corpus/$target" >/dev/null 2>&1
  llvm-profdata merge -sparse "$build/$target.profraw" -o "$build/$target.profdata"
  read -r -a files <<<"${sources[$target]}"
  if [[ -n ${functions[$target]:-} ]]; then
    llvm-cov report "$build/$target" -instr-profile="$build/$target.profdata" -show-functions "${files[@]}" |
      grep -E "^Name|${functions[$target]}"
  else
    llvm-cov report "$build/$target" -instr-profile="$build/$target.profdata" "${files[@]}"
  fi
done
