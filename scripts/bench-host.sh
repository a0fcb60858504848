#!/bin/bash
# The command-line host against SoundTouch's soundstretch on the same file:
#   scripts/bench-host.sh BUILD_DIR [BASELINE_DIR]
# BUILD_DIR/bin holds quenlith and libquenlith.so. A BASELINE_DIR holding an
# older quenlith and its module is measured in the same run, for a
# before/after comparison.
#
# Input: 60 s of the demo voice at 44.1 kHz, 16-bit, mono and stereo (the
# second channel a slower copy, so the channels differ). Every program and
# setting runs once per round, in the same order, for BENCH_HOST_ROUNDS
# rounds (default 5); the table shows medians as times real time, from the
# CPU time of the whole process (user + system) and from the wall time.
# Ratios are our throughput over the reference's: above 1 we are faster.
# soundstretch does only the pitch; its reference is -pitch=+7 (our 150 %
# is +7.02 semitones) except for pitch down, -pitch=-5 (our 75 % is -4.98).
# "host path" runs both stages switched off against sox copying the file.
set -eu
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 BUILD_DIR [BASELINE_DIR]" >&2
    exit 2
fi
ours="$1/bin/quenlith"
baseline=""
if [ $# -eq 2 ]; then
    baseline="$2/quenlith"
    [ -x "$baseline" ] || baseline="$2/bin/quenlith"
fi
for tool in "$ours" ${baseline:+"$baseline"}; do
    if [ ! -x "$tool" ]; then
        echo "$0: $tool not found" >&2
        exit 1
    fi
done
for tool in soundstretch sox; do
    if ! command -v "$tool" >/dev/null; then
        echo "$0: $tool is missing (scripts/install-deps.sh installs it); host benchmark skipped" >&2
        exit 0
    fi
done
rounds=${BENCH_HOST_ROUNDS:-5}
seconds=60

work=$(mktemp -d "${TMPDIR:-/tmp}/quenlith-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$ours" demo "$work/demo" >/dev/null
sox "$work/demo/original.wav" "$work/mono.wav" repeat 14 trim 0 "$seconds"
sox "$work/demo/original.wav" "$work/slow.wav" speed 0.93 repeat 16 trim 0 "$seconds"
sox -M "$work/mono.wav" "$work/slow.wav" "$work/stereo.wav"

# name | our options | reference command (IN and OUT stand for the files)
settings=(
    "pitch up|--pitch 50 --no-timbre|soundstretch IN OUT -pitch=+7"
    "pitch down|--pitch -50 --no-timbre|soundstretch IN OUT -pitch=-5"
    "timbre only|--no-pitch --timbre 20|soundstretch IN OUT -pitch=+7"
    "both|--pitch 40 --timbre 20|soundstretch IN OUT -pitch=+7"
    "host path|--no-pitch --no-timbre|sox IN OUT"
)

# Children's CPU time so far, in milliseconds, into $child_ms. `times`
# runs in this shell (a command substitution would count its own children).
children_ms() {
    times >"$work/times"
    local line
    line=$(tail -n 1 "$work/times")
    child_ms=$(($(to_ms "${line%% *}") + $(to_ms "${line##* }")))
}
to_ms() {  # 1m2.345s -> 62345
    local t=$1 m s
    m=${t%%m*}
    s=${t#*m}
    s=${s%s}
    echo $((10#$m * 60000 + 10#${s%.*} * 1000 + 10#${s#*.}))
}

# Runs one command; appends "cpu_ms wall_ms" to the file named by $1.
measure() {
    local log=$1
    shift
    local cpu0 wall0 wall1
    children_ms
    cpu0=$child_ms
    wall0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || { echo "$0: failed: $*" >&2; exit 1; }
    wall1=$(date +%s%N)
    children_ms
    echo "$((child_ms - cpu0)) $(((wall1 - wall0) / 1000000))" >>"$log"
}

# The programs measured: label | command prefix | channels it runs
programs=("ours|$ours --quiet|1 2" "ours, 1 thread|$ours --quiet --threads 1|2")
[ -n "$baseline" ] && programs+=("baseline|$baseline --quiet|1 2")
programs+=("reference||1 2")

for ((round = 1; round <= rounds; ++round)); do
    for s in "${!settings[@]}"; do
        IFS='|' read -r _ options reference <<<"${settings[$s]}"
        for channels in 1 2; do
            input=$([ "$channels" = 1 ] && echo "$work/mono.wav" || echo "$work/stereo.wav")
            for p in "${!programs[@]}"; do
                IFS='|' read -r _ command which <<<"${programs[$p]}"
                case " $which " in *" $channels "*) ;; *) continue ;; esac
                if [ -z "$command" ]; then
                    read -r -a words <<<"$reference"
                    for w in "${!words[@]}"; do
                        case ${words[$w]} in IN) words[$w]=$input ;; OUT) words[$w]=$work/out.wav ;; esac
                    done
                    measure "$work/log.$s.$channels.$p" "${words[@]}"
                else
                    read -r -a words <<<"$command"
                    read -r -a opts <<<"$options"
                    measure "$work/log.$s.$channels.$p" "${words[@]}" "${opts[@]}" "$input" "$work/out.wav"
                fi
            done
        done
    done
done

# Median of column $2 of file $1.
median() { cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
speed() { awk -v ms="$1" -v s="$seconds" 'BEGIN { printf "%.0f", (ms > 0 ? s * 1000 / ms : 0) }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }'; }

reference_index=$((${#programs[@]} - 1))
echo
echo "Command-line host against soundstretch (sox for the host path), 60 s 44.1 kHz 16-bit speech-like file,"
echo "median of $rounds rounds (x real time from CPU time, user + system, and from wall time; ratio = ours / reference)"
echo
printf '| %-12s | %-2s | %-15s | %9s | %9s | %9s | %9s | %9s | %9s |\n' \
    Setting ch Program "CPU x RT" "ref CPU" "ratio" "wall x RT" "ref wall" "ratio"
printf '|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n' -------------- ----: ----------------- ----------: ----------: \
    ----------: ----------: ----------: ----------:
for s in "${!settings[@]}"; do
    IFS='|' read -r name _ _ <<<"${settings[$s]}"
    for channels in 1 2; do
        ref="$work/log.$s.$channels.$reference_index"
        ref_cpu=$(median "$ref" 1)
        ref_wall=$(median "$ref" 2)
        for ((p = 0; p < reference_index; ++p)); do
            log="$work/log.$s.$channels.$p"
            [ -f "$log" ] || continue
            IFS='|' read -r label _ _ <<<"${programs[$p]}"
            cpu=$(median "$log" 1)
            wall=$(median "$log" 2)
            printf '| %-12s | %2s | %-15s | %9s | %9s | %9s | %9s | %9s | %9s |\n' "$name" "$channels" "$label" \
                "$(speed "$cpu")" "$(speed "$ref_cpu")" "$(ratio "$cpu" "$ref_cpu")" \
                "$(speed "$wall")" "$(speed "$ref_wall")" "$(ratio "$wall" "$ref_wall")"
        done
    done
done
