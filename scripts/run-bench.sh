#!/bin/sh
# Runs the benchmark program of a Release build folder, and without options
# also scripts/bench-host.sh:
#   scripts/run-bench.sh BUILD_DIR [benchmark options...]
# e.g. scripts/run-bench.sh build/bench --benchmark_filter=Fft
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [benchmark options...]" >&2
    exit 2
fi
build_dir=$1
shift
bench="$build_dir/bin/quenlith_bench"
if [ ! -x "$bench" ]; then
    echo "$0: $bench not found; configure with -DQUENLITH_BENCH=ON and build first" >&2
    exit 1
fi
"$bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$@"
# A plain run also measures the command-line host against soundstretch.
if [ $# -eq 0 ] && [ -x "$build_dir/bin/quenlith" ]; then
    "$(dirname "$0")/bench-host.sh" "$build_dir"
fi
