#!/usr/bin/env bash
# Quenlith in a private, headless PipeWire (0.3.65) with WirePlumber: the
# mono and stereo filter-chain recipes are taken from docs/hosts.md itself, a
# virtual source plays a tone into them, pw-record records the "Quenlith
# voice" and "Quenlith stereo" sources, and pw-cli set-param changes the
# mono one's pitch live. Measured with numpy
# (tests/hosts/measure.py).
# Usage: pipewire_test.sh LV2_DIR WORK_DIR DOCS_HOSTS_MD
set -euo pipefail
lv2_dir=$(cd "$1" && pwd)
work=$2/pipewire
recipe_doc=$3
source "$(dirname "$0")/common.sh"
require pipewire wireplumber pw-cli pw-link pw-play pw-record dbus-daemon sox
rm -rf "$work" && mkdir -p "$work/run" "$work/home/.config/pipewire/pipewire.conf.d"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home LV2_PATH=$lv2_dir:/usr/lib/lv2
export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
unset PIPEWIRE_REMOTE PIPEWIRE_RUNTIME_DIR

# The first two code blocks under the PipeWire heading (the mono and the
# stereo recipe), as a user copies them.
recipe() {  # number file
    awk -v want="$1" '/^## PipeWire filter chain/ { section = 1 }
         section && /^```/ { if (inside) { inside = 0; if (++done == want) exit; next } inside = 1; next }
         section && inside && done == want - 1' "$recipe_doc" > "$2"
}
conf=$HOME/.config/pipewire/pipewire.conf.d/quenlith-voice.conf
recipe 1 "$conf"
grep -q 'urn:tamsel:quenlith:mono' "$conf" || fail "no mono filter-chain recipe found in $recipe_doc"
stereo_conf=$HOME/.config/pipewire/pipewire.conf.d/quenlith-stereo.conf
recipe 2 "$stereo_conf"
grep -q 'urn:tamsel:quenlith:stereo' "$stereo_conf" || fail "no stereo filter-chain recipe found in $recipe_doc"
initial=$(sed -n 's/.*"pitch" = \(-\?[0-9]*\).*/\1/p' "$conf")
stereo_initial=$(sed -n 's/.*"pitch" = \(-\?[0-9]*\).*/\1/p' "$stereo_conf")

dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile > "$work/dbus.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.1; done
pipewire > "$work/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/pipewire-0" ] || fail "pipewire did not start: $(tail -5 "$work/pipewire.log")"
wireplumber > "$work/wireplumber.log" 2>&1 &
pids+=($!)

node_id() {  # node.name
    timeout 10 pw-cli ls Node | awk -v name="\"$1\"" '/^\tid /{ id = $2 } $1 == "node.name" && $3 == name { print id }' | tr -d ,
}
for _ in $(seq 100); do [ -n "$(node_id quenlith_voice.capture)" ] && break; sleep 0.1; done
filter=$(node_id quenlith_voice.capture)
[ -n "$filter" ] || fail "the filter chain did not load: $(grep -i -E 'error|quenlith' "$work/pipewire.log" | tail -5)"

# A virtual microphone for WirePlumber to link the filter's capture to, and
# a player linked to it by hand (WirePlumber does not target virtual sources);
# its priority makes it the default source, rather than either filter.
timeout 10 pw-cli create-node adapter '{ factory.name = support.null-audio-sink node.name = testmic
    media.class = Audio/Source/Virtual audio.position = [ MONO ] audio.rate = 48000 object.linger = true
    priority.session = 5000 }' > /dev/null
for port in quenlith_voice.capture:input_MONO quenlith_stereo.capture:input_FR; do
    for _ in $(seq 100); do pw-link -l 2>/dev/null | grep -q "$port" && break; sleep 0.1; done
done
sox -n -r 48000 -b 16 -c 1 "$work/tone.wav" synth 8 sine 220 vol 0.5
pw-play -P '{ node.autoconnect = false node.name = qplay }' "$work/tone.wav" &
pids+=($!)
for _ in $(seq 50); do timeout 5 pw-link qplay:output_MONO testmic:input_MONO 2>/dev/null && break; sleep 0.1; done
timeout 9 pw-record --target quenlith_voice --rate 48000 --channels 1 --format f32 "$work/out.wav" &
record=$!
pids+=($record)
timeout 4 pw-record --target quenlith_stereo --rate 48000 --channels 2 --format f32 "$work/stereo.wav" &
stereo_record=$!
pids+=($stereo_record)
sleep 3.5
timeout 10 pw-cli set-param "$filter" Props '{ params = [ "quenlith:pitch" 50 ] }' > /dev/null \
    || fail "pw-cli set-param failed"
wait $record || true
wait $stereo_record || true
[ -s "$work/out.wav" ] || fail "pw-record wrote nothing"
[ -s "$work/stereo.wav" ] || fail "pw-record wrote nothing from the stereo source"

before=$(measure peak "$work/out.wav" 1.5 1.5)
after=$(measure peak "$work/out.wav" 5 2)
check_shift "recipe pitch=$initial" "$before" 220 "$(measure factor "$initial")"
check_shift "after pw-cli set-param pitch 50" "$after" 220 1.5
for channel in 0 1; do
    check_shift "stereo recipe pitch=$stereo_initial, channel $channel" \
        "$(measure peak "$work/stereo.wav" 1.5 1.5 $channel)" 220 "$(measure factor "$stereo_initial")"
done
echo "PipeWire: all checks passed"
