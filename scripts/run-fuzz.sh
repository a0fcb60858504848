#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build (build/fuzz/bin/*_fuzz).
#
#   run-fuzz.sh BUILD SECONDS
#
# Each target first replays its committed seeds (tests/fuzz/corpus/NAME/),
# then fuzzes for SECONDS. New inputs go to BUILD/corpus/NAME (kept between
# runs, so a long run continues where the last one stopped); the committed
# seeds are only read. A failing input is written to BUILD/artifacts/ and
# the script exits non-zero, naming it. The targets run side by side (one
# process each).
set -euo pipefail

build=${1:?usage: run-fuzz.sh BUILD SECONDS}
seconds=${2:?usage: run-fuzz.sh BUILD SECONDS}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
seeds_root=$source_dir/tests/fuzz/corpus

# Files the targets make (INI files, registry folders) live in a scratch
# folder of their own, in memory where the machine has one.
scratch_parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_parent=/dev/shm
scratch=$(mktemp -d "$scratch_parent/quenlith-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch
export QUENLITH_COMMON_APPDATA=$scratch/appdata
mkdir -p "$QUENLITH_COMMON_APPDATA" "$build/artifacts" "$build/logs"

run_target() {
  local program=$1 name
  name=$(basename "$program" _fuzz)
  local seeds=$seeds_root/$name work=$build/corpus/$name log=$build/logs/$name.log
  mkdir -p "$work"
  if [ ! -d "$seeds" ] || [ -z "$(ls -A "$seeds")" ]; then
    echo "$name: no seed corpus in $seeds" >&2
    return 1
  fi
  local options=(-artifact_prefix="$build/artifacts/$name-" -timeout=60 -rss_limit_mb=4096
                 -print_final_stats=1)
  if ! "$program" "${options[@]}" "$seeds"/* >"$log" 2>&1; then
    echo "$name: FAILED on its seeds (log: $log)" >&2
    tail -n 30 "$log" >&2
    return 1
  fi
  if ! "$program" "${options[@]}" -max_total_time="$seconds" "$work" "$seeds" >>"$log" 2>&1; then
    echo "$name: FAILED (log: $log)" >&2
    grep -E 'check failed|ERROR|SUMMARY|Test unit written' "$log" >&2 || tail -n 30 "$log" >&2
    return 1
  fi
  echo "$name: $(grep -c . <(ls "$work")) inputs in its corpus, $(grep -o 'number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$') runs in ${seconds}s, no failure"
}

programs=("$build"/bin/*_fuzz)
[ -x "${programs[0]}" ] || { echo "no fuzz targets in $build/bin" >&2; exit 1; }
pids=()
failed=0
for program in "${programs[@]}"; do
  run_target "$program" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
