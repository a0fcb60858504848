#!/usr/bin/env bash
# The timbre options of the LV2 and LADSPA plug-ins (keep formants, the
# timbre mode) reach the engines: harmonics of 100 Hz through one resonance
# at 600 Hz, whose place the spectral centroid around it marks (numpy,
# tests/hosts/measure.py). Pitch moves the resonance with the harmonics
# unless the formants are kept; the precise mode moves it by the timbre alone.
# lv2apply runs the LV2 plug-in, sox's ladspa effect the LADSPA one.
# Usage: timbre_options_test.sh LV2_DIR LADSPA_DIR WORK_DIR
set -euo pipefail
lv2_dir=$(cd "$1" && pwd)
ladspa_dir=$(cd "$2" && pwd)
work=$3/timbre-options
source "$(dirname "$0")/common.sh"
require lv2apply sox
rm -rf "$work" && mkdir -p "$work"
export LV2_PATH=$lv2_dir LADSPA_PATH=$ladspa_dir
measure vowel "$work/vowel.wav"

check() {  # label file expected-Hz
    local c
    # One second from 0.5 s on: the latency (0.14 s) is not cut.
    c=$(measure centroid "$2" 0.5 1 300 1500)
    echo "$1: formant centroid $c Hz (expected $3)"
    /usr/bin/python3 -c "import sys; sys.exit(0 if abs($c - $3) <= 60 else 1)" || fail "$1: $c Hz, not near $3 Hz"
}
lv2() {  # label expected controls...
    local label=$1 expected=$2 args=()
    shift 2
    while [ $# -gt 0 ]; do args+=(-c "$1" "$2"); shift 2; done
    timeout 120 lv2apply -i "$work/vowel.wav" -o "$work/out.wav" "${args[@]}" urn:tamsel:quenlith:mono \
        || fail "lv2apply $label"
    check "LV2 $label" "$work/out.wav" "$expected"
}
lv2 "a fifth up" 900 pitch 50 timbre_on 0
lv2 "a fifth up, formants kept" 600 pitch 50 keep_formants 1
lv2 "a fifth down" 400 pitch -67 timbre_on 0
lv2 "a fifth down, formants kept, precise" 600 pitch -67 keep_formants 1 timbre_mode 1
lv2 "formants only a fifth up, precise" 900 pitch_on 0 timbre 50 adv 100 timbre_mode 1
# LADSPA: controls in port order (pitch timbre adv pitch_on timbre_on
# keep_formants timbre_mode); -l cuts the latency.
timeout 120 sox "$work/vowel.wav" "$work/ladspa.wav" ladspa -l quenlith_ladspa.so quenlith_mono 50 0 25 1 1 1 0 \
    || fail "sox ladspa"
check "LADSPA a fifth up, formants kept" "$work/ladspa.wav" 600
echo "ok: timbre options"
