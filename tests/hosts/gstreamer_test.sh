#!/usr/bin/env bash
# Quenlith in GStreamer's lv2 element (gst-launch-1.0, gst-inspect-1.0):
# both elements listed with integer pitch and timbre and the switches on by
# default, and the docs/hosts.md pipeline shifting a tone in mono and stereo
# by the factor set (measured by an FFT peak, tests/hosts/measure.py). Rubber
# Band's LV2 plug-in runs in the same pipeline for comparison.
# Usage: gstreamer_test.sh LV2_DIR WORK_DIR
set -euo pipefail
lv2_dir=$(cd "$1" && pwd)
work=$2/gstreamer
source "$(dirname "$0")/common.sh"
require gst-launch-1.0 gst-inspect-1.0 sox
rm -rf "$work" && mkdir -p "$work"
export LV2_PATH=$lv2_dir:/usr/lib/lv2 GST_REGISTRY=$work/registry.bin

inspect() { timeout 60 gst-inspect-1.0 "$1" 2>&1 || fail "gst-inspect-1.0 $1 failed"; }
for element in urn-tamsel-quenlith-mono urn-tamsel-quenlith-stereo; do
    info=$(inspect $element)
    for control in pitch timbre; do
        echo "$info" | grep -A2 "^  $control  " | grep >/dev/null "Integer. Range: -100 - 100 Default: 0" \
            || fail "$element: $control is not an integer -100 ... 100 (default 0)"
    done
    for switch in pitch-on timbre-on; do
        echo "$info" | grep -A2 "^  $switch  " | grep >/dev/null 'Default: 1, "On"' || fail "$element: $switch is not on by default"
    done
done
info=$(inspect urn-tamsel-quenlith-stereo)
echo "$info" | grep -A6 "SINK template" | grep >/dev/null "channels: 2" || fail "the stereo element takes no two channels"

sox -n -r 48000 -c 1 -b 16 "$work/mono.wav" synth 4 sine 220 vol 0.5
sox -n -r 48000 -c 2 -b 16 "$work/stereo.wav" synth 4 sine 220 sine 330 vol 0.5

# The pipeline docs/hosts.md gives, with the element and its settings.
run() {  # input output element settings...
    local input=$1 output=$2 element=$3
    shift 3
    timeout 120 gst-launch-1.0 -q filesrc location="$input" ! wavparse ! audioconvert ! "$element" "$@" \
        ! audioconvert ! wavenc ! filesink location="$output" || fail "gst-launch-1.0 with $element $* failed"
}
check() {  # label file channel input-frequency factor
    check_shift "$1" "$(measure peak "$2" 1 2 "$3")" "$4" "$5"
}

for pitch in 19 50 -37; do
    run "$work/mono.wav" "$work/mono-$pitch.wav" urn-tamsel-quenlith-mono pitch=$pitch
    check "mono pitch=$pitch" "$work/mono-$pitch.wav" 0 220 "$(measure factor $pitch)"
done
run "$work/stereo.wav" "$work/stereo-50.wav" urn-tamsel-quenlith-stereo pitch=50
check "stereo pitch=50 left" "$work/stereo-50.wav" 0 220 1.5
check "stereo pitch=50 right" "$work/stereo-50.wav" 1 330 1.5
run "$work/mono.wav" "$work/off.wav" urn-tamsel-quenlith-mono pitch=50 pitch-on=0
check "mono pitch=50 pitch-on=0" "$work/off.wav" 0 220 1

# Rubber Band beside it: 7 semitones and 2 cents are a factor of 1.5.
if timeout 60 gst-inspect-1.0 breakfastquay-com-rdf-lv2-rubberband-mono >/dev/null 2>&1; then
    run "$work/mono.wav" "$work/rubberband.wav" breakfastquay-com-rdf-lv2-rubberband-mono semitones=7 cents=2
    f=$(measure peak "$work/rubberband.wav" 1 2)
    echo "Rubber Band mono x1.5: $f Hz ($(cents "$f" 220 1.5) cents)"
fi
echo "GStreamer: all checks passed"
