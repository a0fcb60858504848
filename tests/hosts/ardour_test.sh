#!/usr/bin/env bash
# Quenlith in Ardour 7.3, headless: ardour7-lua builds a session on the
# dummy backend (tests/hosts/ardour_session.lua) with the plug-in on a track
# and its pitch automated in held steps (0, 50, -50, 100 at 0, 2.5, 5 and
# 7.5 s), and ardour7-export renders it. The output is measured with numpy
# (tests/hosts/measure.py): the pitch of each stretch, where each change is
# heard, and a click that comes out at offset 0 (Ardour compensates the
# latency). The mono plug-in and the stereo one each get a session; Rubber
# Band's LV2 pitch shifter runs the same way for comparison (figures only).
# Usage: ardour_test.sh LV2_DIR WORK_DIR
set -euo pipefail
lv2_dir=$(cd "$1" && pwd)
work=$(mkdir -p "$2" && cd "$2" && pwd)/ardour
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
require ardour7-lua ardour7-export sox
rm -rf "$work" && mkdir -p "$work/home"
# Ardour's configuration and caches go to a private home.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache
export LV2_PATH=$lv2_dir:/usr/lib/lv2
rate=48000
seconds=10
times=(0 2.5 5 7.5)
values=(0 50 -50 100)

# Where each change is heard: the middle of the move from the old tone to
# the new, in ms after its automation point, within 10 ms of it. Ardour sets
# the free-wheeling port when it exports, and the plug-in then puts a change
# at the block it arrives in (a 10 ms cross-fade, heard from its middle).
change_tolerance_ms=10
expected_late=0

# A click at 0.25 s (the first stretch leaves the pitch as it is), then a
# 220 Hz tone (330 Hz on the right) to the end.
sox -n -r $rate -b 16 -c 1 "$work/click.wav" synth 0.0002 square 1000 pad 0.25 0.2498 vol 0.5
sox -n -r $rate -b 16 -c 1 "$work/tone.wav" synth 9.5 sine 220 vol 0.5
sox -n -r $rate -b 16 -c 1 "$work/tone2.wav" synth 9.5 sine 330 vol 0.5
sox "$work/click.wav" "$work/tone.wav" "$work/left.wav"
sox "$work/click.wav" "$work/tone2.wav" "$work/right.wav"
click_at=$(measure onset "$work/left.wav")

# Builds session NAME (in folder NAME, after which Ardour names the folder
# of its audio files) with URI on a track of CHANNELS (the inputs given), and
# exports it to NAME.wav; sets `latency` to what Ardour reports.
render() {  # name uri channels input-files automation...
    local name=$1 uri=$2 channels=$3 inputs=$4
    shift 4
    local dir=$work/$name
    ardour7-lua "$here/ardour_session.lua" "$dir" "$name" $rate $seconds "$channels" "$uri" "$@" \
        > "$work/$name.lua.log" 2>&1 || fail "$name: ardour7-lua failed: $(tail -5 "$work/$name.lua.log")"
    latency=$(sed -n 's/^latency \([0-9]*\)$/\1/p' "$work/$name.lua.log")
    [ -n "$latency" ] || fail "$name: no latency from ardour7-lua: $(tail -5 "$work/$name.lua.log")"
    # The region's files take the test signal, one channel each (32-bit
    # float, as Ardour writes them).
    local sources=() input
    mapfile -t sources < <(sed -n 's/^source //p' "$work/$name.lua.log")
    [ ${#sources[@]} -eq "$channels" ] || fail "$name: ${#sources[@]} region files for $channels channels"
    read -ra input <<< "${inputs//,/ }"
    local c
    for ((c = 0; c < channels; c++)); do
        sox "${input[c]}" -b 32 -e floating-point "$dir/interchange/$name/audiofiles/${sources[c]}"
    done
    # ardour7-export renders the session range, which Lua cannot set
    # headless: it spans the region.
    local length
    length=$(sed -n 's/.*<Region name="in" .* length="a\([0-9]*\)@a0".*/\1/p' "$dir/$name.ardour" | head -1)
    [ -n "$length" ] || fail "$name: no region in $dir/$name.ardour"
    sed -i "s|<Locations/>|<Locations><Location id=\"1\" name=\"session\" start=\"a0\" end=\"a$length\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/></Locations>|" \
        "$dir/$name.ardour"
    grep -q IsSessionRange "$dir/$name.ardour" || fail "$name: the session has no <Locations/> to fill"
    # ardour7-export 7.3 now and then aborts (SIGABRT) or crashes (SIGSEGV)
    # after the file is written, as it tears its export graph down; it does
    # so with no plug-in in the session as well. Such a run is repeated.
    local attempt rc
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        rc=0
        rm -f "$work/$name.wav"
        timeout 120 ardour7-export -b float -o "$work/$name.wav" "$dir" "$name" > "$work/$name.export.log" 2>&1 || rc=$?
        [ $rc -eq 0 ] && return 0
        [ $rc -eq 134 ] || [ $rc -eq 139 ] ||
            fail "$name: ardour7-export exited with $rc: $(tail -5 "$work/$name.export.log")"
        echo "$name: ardour7-export died ($rc) while closing (attempt $attempt); running it again"
    done
    fail "$name: ardour7-export aborted $attempt times"
}

# The pitch of every stretch of channel CHANNEL (input F0), where each change
# is heard and the click's offset. With `check`, a miss fails the test.
measure_channel() {  # label file channel f0 check factors...
    local label=$1 file=$2 channel=$3 f0=$4 check=$5
    shift 5
    local factors=("$@") freqs=() i f
    for i in "${!times[@]}"; do
        # From 0.6 s into the stretch, clear of the change heard late.
        f=$(measure peak "$file" "$(/usr/bin/python3 -c "print(${times[i]} + 0.6)")" 1.8 "$channel")
        freqs+=("$f")
        if [ "$check" = check ]; then
            check_shift "$label, from ${times[i]} s" "$f" "$f0" "${factors[i]}"
        else
            echo "$label, from ${times[i]} s: $f Hz ($(cents "$f" "$f0" "${factors[i]}") cents from x${factors[i]})"
        fi
    done
    local result move lag
    for ((i = 1; i < ${#times[@]}; i++)); do
        if ! result=$(measure change "$file" "${times[i]}" "${freqs[i - 1]}" "${freqs[i]}" "$channel"); then
            [ "$check" = check ] && fail "$label: no move from ${freqs[i - 1]} to ${freqs[i]} Hz near ${times[i]} s"
            continue
        fi
        read -r -a move <<< "$result"
        echo "$label, change at ${times[i]} s: heard ${move[1]} ms after it (move from ${move[0]} to ${move[2]} ms)"
        if [ "$check" = check ]; then
            lag=$(/usr/bin/python3 -c "print(f'{${move[1]} - $expected_late:.1f}')")
            within "$lag" $change_tolerance_ms ||
                fail "$label: the change at ${times[i]} s is heard ${move[1]} ms after it, $lag ms from $expected_late"
        fi
    done
    local onset
    onset=$(measure onset "$file" "$channel")
    echo "$label: the click comes $((onset - click_at)) samples after its place"
    if [ "$check" = check ]; then
        [ "$onset" -eq "$click_at" ] || fail "$label: the click comes $((onset - click_at)) samples late"
    fi
}

factors=()
for v in "${values[@]}"; do factors+=("$(measure factor "$v")"); done
pitch_points=""
for i in "${!times[@]}"; do pitch_points+="${pitch_points:+,}${times[i]}:${values[i]}"; done

# The mono plug-in on a mono track (panned to both sides of the master bus).
render mono urn:tamsel:quenlith:mono 1 "$work/left.wav" "0=$pitch_points"
echo "mono: Ardour reports a latency of $latency samples"
measure_channel "mono" "$work/mono.wav" 0 220 check "${factors[@]}"

# The stereo plug-in on a stereo track: both channels move together.
render stereo urn:tamsel:quenlith:stereo 2 "$work/left.wav,$work/right.wav" "0=$pitch_points"
measure_channel "stereo left" "$work/stereo.wav" 0 220 check "${factors[@]}"
measure_channel "stereo right" "$work/stereo.wav" 1 330 check "${factors[@]}"

# Rubber Band's mono shifter takes semitones and cents: 7 semitones and 2
# cents are a factor of 1.5, -5 and 2 are 0.75, 12 are 2.
# Figures only: a failure there does not fail the test.
if [ -d /usr/lib/lv2/rubberband.lv2 ]; then
    (
        render rubberband 'http://breakfastquay.com/rdf/lv2-rubberband#mono' 1 "$work/left.wav" \
            "2=0:0,2.5:7,5:-5,7.5:12" "1=0:0,2.5:2,5:2,7.5:0"
        echo "Rubber Band: Ardour reports a latency of $latency samples"
        measure_channel "Rubber Band" "$work/rubberband.wav" 0 220 figures "${factors[@]}"
    ) || echo "Rubber Band: no figures (above)"
fi
echo "ardour: all checks passed"
