#!/usr/bin/env bash
# Quenlith in jalv (console) on a private dummy JACK server at 48 kHz with a
# 256-frame period: the plug-ins load, controls are set on jalv's command
# line and live on its standard input, the output is recorded through JACK
# (jack_play_record) and measured with numpy (tests/hosts/measure.py): the
# shift of a tone, and the delay of a click against the latency jalv reports
# to JACK. Rubber Band's LV2 plug-in runs the same way for comparison.
# Usage: jalv_test.sh LV2_DIR WORK_DIR JACK_PLAY_RECORD
set -euo pipefail
lv2_dir=$(cd "$1" && pwd)
work=$2/jalv
playrec=$3
source "$(dirname "$0")/common.sh"
require jackd jalv jack_wait jack_lsp sox stdbuf
rm -rf "$work" && mkdir -p "$work"
export LV2_PATH=$lv2_dir:/usr/lib/lv2 JACK_DEFAULT_SERVER=quenlith-test-$$ JACK_NO_AUDIO_RESERVATION=1
period=256

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p $period > "$work/jackd.log" 2>&1 &
pids+=($!)
timeout 20 jack_wait -w -t 15 > /dev/null 2>&1 || fail "the dummy JACK server did not start: $(cat "$work/jackd.log")"

# A click at 0.5 s, then a 220 Hz tone (another at 330 Hz on the right).
sox -n -r 48000 -b 16 -c 1 "$work/click.wav" synth 0.0002 square 1000 pad 0.5 0.5 vol 0.5
sox -n -r 48000 -b 16 -c 1 "$work/tone.wav" synth 5 sine 220 vol 0.5
sox -n -r 48000 -b 16 -c 1 "$work/tone2.wav" synth 5 sine 330 vol 0.5
sox "$work/click.wav" "$work/tone.wav" "$work/left.wav"
sox "$work/click.wav" "$work/tone2.wav" "$work/right.wav"
sox -M "$work/left.wav" "$work/right.wav" "$work/stereo.wav"
cp "$work/left.wav" "$work/mono.wav"
click_at=$(measure onset "$work/mono.wav")

# Starts jalv with `settings` on its command line and commands on a FIFO.
start_jalv() {  # name uri settings...
    local name=$1 uri=$2
    shift 2
    local args=()
    for s in "$@"; do args+=(-c "$s"); done
    rm -f "$work/$name.in" && mkfifo "$work/$name.in"
    exec 7<> "$work/$name.in"
    stdbuf -oL jalv -n "$name" -x "${args[@]}" "$uri" < "$work/$name.in" > "$work/$name.log" 2>&1 &
    jalv_pid=$!
    pids+=($jalv_pid)
    for _ in $(seq 100); do
        timeout -k 2 10 jack_lsp 2>/dev/null | grep -qx "$name:.*" && return 0
        kill -0 $jalv_pid 2>/dev/null || fail "jalv $uri exited: $(cat "$work/$name.log")"
        sleep 0.1
    done
    fail "jalv $uri did not register its ports in 10 s"
}
stop_jalv() {
    exec 7>&-
    kill $jalv_pid 2>/dev/null || true
    wait $jalv_pid 2>/dev/null || true
}
# The latency jalv reports to JACK (jalv 1.6.6 puts it on the input's
# capture and the output's playback latency).
reported_latency() {  # port
    timeout -k 2 10 jack_lsp -l "$1" | sed -n 's/.*latency = \[ \([1-9][0-9]*\) .*/\1/p' | head -1
}

run_case() {  # label name uri ins outs factor input-frequencies settings...
    local label=$1 name=$2 uri=$3 ins=$4 outs=$5 factor=$6 freqs=$7
    shift 7
    start_jalv "$name" "$uri" "$@"
    local latency
    latency=$(reported_latency "$name:${outs%%,*}")
    local input=$work/mono.wav
    [[ $ins == *,* ]] && input=$work/stereo.wav
    local prefixed_in prefixed_out
    prefixed_in=$(echo "$ins" | sed "s/\([^,]*\)/$name:\1/g")
    prefixed_out=$(echo "$outs" | sed "s/\([^,]*\)/$name:\1/g")
    timeout -k 5 60 "$playrec" "$input" "$work/$name.wav" 6 "$prefixed_in" "$prefixed_out" \
        || fail "$label: recording through JACK failed"
    stop_jalv
    echo "$label: reported latency ${latency:-none}"
    # The client plays and records in one cycle, so JACK's feedback loop
    # through it adds one period to the path.
    local onset delay
    onset=$(measure onset "$work/$name.wav")
    delay=$((onset - click_at - period))
    local c=0 f
    for f0 in ${freqs//,/ }; do
        f=$(measure peak "$work/$name.wav" 2.5 2 $c)
        if [ "$uri" = "${uri#urn:tamsel}" ]; then
            echo "$label: channel $c $f Hz ($(cents "$f" "$f0" "$factor") cents from x$factor)"
        else
            check_shift "$label, channel $c" "$f" "$f0" "$factor"
        fi
        c=$((c + 1))
    done
    # A shifted click has no sharp onset: the delay is checked unshifted.
    if [ "$uri" != "${uri#urn:tamsel}" ] && [ "$factor" = 1 ]; then
        [ -n "$latency" ] || fail "$label: jalv reports no latency"
        [ "$delay" -eq "$latency" ] || fail "$label: the click comes $delay samples late, the port says $latency"
    fi
    if [ "$factor" = 1 ]; then
        echo "$label: click delay $delay samples"
    fi
}

run_case "mono pitch=0" qmono0 urn:tamsel:quenlith:mono in out 1 220 pitch=0
run_case "mono pitch=50" qmono urn:tamsel:quenlith:mono in out 1.5 220 pitch=50
run_case "stereo pitch=19" qstereo urn:tamsel:quenlith:stereo in_l,in_r out_l,out_r 1.19 220,330 pitch=19

# Live: the console's set command moves the pitch while the tone plays; and
# a control change every 50 ms for two seconds, counted against xruns.
start_jalv qlive urn:tamsel:quenlith:mono pitch=0
xruns_before=$(grep -ci xrun "$work/jackd.log" || true)
timeout -k 5 60 "$playrec" "$work/mono.wav" "$work/live.wav" 6 qlive:in qlive:out &
rec_pid=$!
pids+=($rec_pid)
sleep 1
for i in $(seq 40); do echo "set pitch $(( (i * 37) % 200 - 100 ))" >&7; sleep 0.05; done
echo "set pitch 50" >&7
wait $rec_pid || fail "live: recording through JACK failed"
stop_jalv
xruns=$(( $(grep -ci xrun "$work/jackd.log" || true) - xruns_before ))
f=$(measure peak "$work/live.wav" 4.5 1.4)
echo "live: xruns during 40 changes in 2 s: $xruns"
check_shift "live: set pitch 50 on the console" "$f" 220 1.5

# An automation ramp on the console, 0 to +50 in steps of 1 every 40 ms: the
# output glides through the steps (nine in ten moves between 20 ms windows
# below two slider steps) instead of jumping from change to change.
start_jalv qramp urn:tamsel:quenlith:mono pitch=0
timeout -k 5 60 "$playrec" "$work/mono.wav" "$work/ramp.wav" 6 qramp:in qramp:out &
rec_pid=$!
pids+=($rec_pid)
sleep 1.5
for i in $(seq 50); do echo "set pitch $i" >&7; sleep 0.04; done
wait $rec_pid || fail "ramp: recording through JACK failed"
stop_jalv
read -r glide step <<< "$(measure glide "$work/ramp.wav" 1 3.5 220 331.29)"
echo "ramp: the output glides from 220 to 331.29 Hz over $glide s, 90 % of its steps within $step cents"
within "$glide - 1.6" 1.6 || fail "ramp: a glide of $glide s for a 2 s ramp"
within "$step" 30 || fail "ramp: 10 % of the steps between 20 ms windows exceed $step cents"

# Rubber Band beside it: 7 semitones and 2 cents are a factor of 1.5.
if [ -d /usr/lib/lv2/rubberband.lv2 ]; then
    run_case "Rubber Band mono x1" qrb0 'http://breakfastquay.com/rdf/lv2-rubberband#mono' input output 1 220
    run_case "Rubber Band mono x1.5" qrb 'http://breakfastquay.com/rdf/lv2-rubberband#mono' input output 1.5 220 \
        semitones=7 cents=2
fi
echo "jalv: all checks passed"
