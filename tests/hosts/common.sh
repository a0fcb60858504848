# Shared by the host tests (sourced): failing with a message, the tools a
# test needs, numpy measurements (measure.py), cents, and the processes a
# test starts, stopped by pid (newest first) when it ends.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# The largest difference from the factor the engines apply a test accepts,
# in cents, and the host tests' rate.
tolerance=2
rate=${rate:-48000}
fail() { echo "FAIL: $*" >&2; exit 1; }
require() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
    done
}
measure() { /usr/bin/python3 "$here/measure.py" "$@"; }
# Cents from the expected frequency (first times second) to the measured.
cents() { /usr/bin/python3 -c "import math; print(f'{1200*math.log2($1/($2*$3)):.2f}')"; }
within() { /usr/bin/python3 -c "import sys; sys.exit(0 if abs($1) <= $2 else 1)"; }
# Fails unless the measured frequency is within the tolerance of the input
# times the factor the engines apply at the rate (the slider's factor with
# its analysis hop or cut count whole); prints it against both.
check_shift() {  # label measured input factor
    local applied c nominal
    applied=$(measure applied "$rate" "$4")
    c=$(cents "$2" "$3" "$applied")
    nominal=$(cents "$2" "$3" "$4")
    echo "$1: $2 Hz ($c cents from $3 Hz x $applied applied, $nominal from x $4)"
    within "$c" $tolerance || fail "$1: $2 Hz, $c cents from the factor applied"
}
pids=()
stop_started() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do wait "${pids[i]}" 2>/dev/null || true; done
}
trap stop_started EXIT
