#!/bin/sh
# Runs the benchmark program of a Release build folder, and without options
# also scripts/bench-host.sh:
#   scripts/run-bench.sh BUILD_DIR [benchmark options...]
# e.g. scripts/run-bench.sh build/bench --benchmark_filter=Fft
# A run without options also rewrites bench/RESULTS.md: one table per
# benchmark (medians), the machine, the date and the commands.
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
repetitions="--benchmark_repetitions=5 --benchmark_report_aggregates_only=true"
if [ $# -gt 0 ]; then
    # shellcheck disable=SC2086
    exec "$bench" $repetitions "$@"
fi

source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quenlith-results.XXXXXX")
trap 'rm -rf "$work"' EXIT
started=$(date -u +%Y-%m-%d)
load=$(cut -d' ' -f1 /proc/loadavg 2>/dev/null || echo unknown)

# shellcheck disable=SC2086
"$bench" $repetitions --benchmark_out="$work/bench.json" --benchmark_out_format=json
# A plain run also measures the command-line host against soundstretch.
: >"$work/host.md"
if [ -x "$build_dir/bin/quenlith" ]; then
    "$(dirname "$0")/bench-host.sh" "$build_dir" >"$work/host.md"
    cat "$work/host.md"
fi

machine=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
avx2=no
grep -qw avx2 /proc/cpuinfo 2>/dev/null && avx2=yes
commit=$(git -C "$source_dir" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [ "$commit" != unknown ] && [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    commit="$commit with local changes"
fi

# The JSON report holds one object per line-separated record; the medians
# become one table per benchmark family (the name up to the first "/"), a
# column per argument and per counter.
tables=$(awk '
function describe(family) {
    if (family == "BM_Engine") return "One channel engine, mono 44.1 kHz, a voice-like tone with moving pitch and formants, Advanced Tune 25, at each SIMD level (avx2 0: SSE2, 1: AVX2). x_realtime: seconds of audio per second of CPU."
    if (family == "BM_EngineLevels") return "The same engines with both SIMD levels run block by block in turn, each block the fastest of 5 passes: steadier than BM_Engine on a loaded machine. Seconds of audio per second of CPU."
    if (family == "BM_EngineVsFftwFloor") return "The engine on the vocoder path with the timbre stage working, against FFTW doing exactly the transforms the engine makes for the same audio, in one loop. engine/fftw: the engine time over the FFTW time."
    if (family == "BM_KitForward" || family == "BM_KitInverse") return "The built-in real FFT of n points at each SIMD level."
    if (family == "BM_FftwForward" || family == "BM_FftwInverse") return "FFTW 3 of n points (single precision, r2c / c2r, FFTW_MEASURE), the yardstick for the built-in FFT."
    if (family == "BM_KitVsFftw") return "The built-in FFT time over the FFTW time, forward and inverse, both in one loop; below 1 the built-in one is faster."
    if (family == "BM_KitPolarToCart" || family == "BM_KitPolarToCartWrapped" || family == "BM_KitComplexMag") return "One kit operation over the 1025 bins of a 2048-point frame."
    if (family == "BM_VocoderBins") return "The phase vocoder per-bin work of one 2048-point frame (magnitudes, phases, phase advance, polar conversion)."
    if (family == "BM_ScrubInput") return "The stream driver input clean-up over one 1024-sample block (non-finite samples to 0, level limited to 1e6)."
    if (family == "BM_ScrubInputFinitenessOnly") return "A plain per-sample finiteness test over the same block, for comparison."
    if (family == "BM_PluginBlock") return "The LV2 / LADSPA real-time processor per host block, mono 44.1 kHz, timbre 125 %. x_realtime: seconds of audio per second of CPU."
    if (family == "BM_EngineBlock") return "The bare channel engine on the same blocks, for comparison with BM_PluginBlock."
    return ""
}
# Names for the arguments a benchmark does not name itself.
function unnamed(family, k) {
    if (k == 1 && family ~ /^BM_(Fftw|KitVsFftw|KitPolarToCart$|ScrubInput)/) return "n"
    if (k == 2 && family == "BM_KitPolarToCart") return "avx2"
    return "arg " k
}
function number(v,    a) {
    v += 0
    a = v < 0 ? -v : v
    if (a >= 1e9) return sprintf("%.3g G", v / 1e9)
    if (a >= 1e6) return sprintf("%.3g M", v / 1e6)
    if (a >= 100) return sprintf("%.0f", v)
    if (a >= 10) return sprintf("%.1f", v)
    if (a >= 1) return sprintf("%.2f", v)
    return sprintf("%.3g", v)
}
function flush_family(    i, k, line) {
    if (family == "") return
    printf "\n## %s\n\n", family
    d = describe(family)
    if (d != "") printf "%s\n\n", d
    printf "`scripts/run-bench.sh build/bench --benchmark_filter=%c^%s/%c`\n\n", 39, family, 39
    line = "|"
    for (k = 1; k <= nargs; ++k) line = line " " argname[k] " |"
    if (haslabel) line = line " path |"
    line = line " CPU time |"
    for (k = 1; k <= ncounters; ++k) line = line " " counter[k] " |"
    print line
    line = "|"
    for (k = 1; k <= nargs; ++k) line = line "---:|"
    if (haslabel) line = line "---|"
    line = line "---:|"
    for (k = 1; k <= ncounters; ++k) line = line "---:|"
    print line
    for (i = 1; i <= nrows; ++i) {
        line = "|"
        for (k = 1; k <= nargs; ++k) line = line " " cell[i, "arg" k] " |"
        if (haslabel) line = line " " cell[i, "label"] " |"
        line = line " " cell[i, "time"] " |"
        for (k = 1; k <= ncounters; ++k) line = line " " cell[i, "c" k] " |"
        print line
    }
    family = ""
}
function add_row(    parts, n, k, f, pair) {
    n = split(record["run_name"], parts, "/")
    f = parts[1]
    if (f != family) {
        flush_family()
        family = f; nrows = 0; nargs = 0; ncounters = 0; haslabel = 0
        delete cell; delete counterindex
    }
    ++nrows
    for (k = 2; k <= n; ++k) {
        if (index(parts[k], ":") > 0) {
            split(parts[k], pair, ":")
            if (k - 1 > nargs) { nargs = k - 1; argname[nargs] = pair[1] }
            cell[nrows, "arg" (k - 1)] = pair[2]
        } else {
            if (k - 1 > nargs) { nargs = k - 1; argname[nargs] = unnamed(f, k - 1) }
            cell[nrows, "arg" (k - 1)] = parts[k]
        }
    }
    if ("label" in record) { haslabel = 1; cell[nrows, "label"] = record["label"] }
    if (record["error_occurred"] == "true") {
        cell[nrows, "time"] = "skipped: " record["error_message"]
        return
    }
    cell[nrows, "time"] = number(record["cpu_time"]) " " record["time_unit"]
    for (k = 1; k <= nkeys; ++k) {
        key = keys[k]
        if (key in standard) continue
        if (!(key in counterindex)) { counter[++ncounters] = key; counterindex[key] = ncounters }
        cell[nrows, "c" counterindex[key]] = number(record[key])
    }
}
BEGIN {
    split("name family_index per_family_instance_index run_name run_type repetitions repetition_index " \
          "threads aggregate_name aggregate_unit iterations real_time cpu_time time_unit label " \
          "error_occurred error_message", s, " ")
    for (k in s) standard[s[k]] = 1
}
/"benchmarks": \[/ { inside = 1; next }
!inside { next }
/^ *\{ *$/ { delete record; nkeys = 0; next }
/^ *\},? *$/ {
    if (record["aggregate_name"] == "median" || record["error_occurred"] == "true") add_row()
    next
}
/^ *"[^"]*": / {
    line = $0
    sub(/^ *"/, "", line)
    key = line; sub(/".*/, "", key)
    value = line; sub(/^[^"]*": */, "", value); sub(/,$/, "", value)
    if (value ~ /^".*"$/) value = substr(value, 2, length(value) - 2)
    if (!(key in record)) keys[++nkeys] = key
    record[key] = value
}
END { flush_family() }
' "$work/bench.json")

results="$source_dir/bench/RESULTS.md"
{
    echo "# Benchmark results"
    echo
    echo "Machine: ${machine:-unknown}, $(nproc 2>/dev/null || echo '?') CPUs, AVX2: $avx2. Date: $started. Commit: $commit."
    echo "Load average when the run started: $load; other work on a shared machine moves single figures by tens of per cent."
    echo
    echo "Written by \`make bench\` (\`scripts/run-bench.sh build/bench\`), medians of 5 repetitions. Each"
    echo "table's command runs that benchmark alone (it prints, and leaves this page as it is)."
    echo "$tables"
    echo
    echo "## Command-line host against soundstretch"
    echo
    echo "\`scripts/bench-host.sh build/bench\`"
    if [ -s "$work/host.md" ]; then
        cat "$work/host.md"
    else
        echo
        echo "Not measured in this run (no quenlith in $build_dir/bin, or soundstretch or sox missing)."
    fi
} >"$work/RESULTS.md"
mv "$work/RESULTS.md" "$results"
echo "wrote $results"
