#!/bin/sh
# The LV2 and LADSPA plug-ins checked with tools nobody here wrote.
#
#   plugin_tools_test.sh CASE BUILD_DIR SOURCE_DIR CLI READ_LATENCY
#
# CASE: validate | list | apply | bench | ladspa | sox | install.
# The plug-ins are found through LV2_PATH and LADSPA_PATH set here only.
# QUENLITH_PRELOAD names a sanitizer runtime that external hosts need to
# load a sanitized plug-in (empty otherwise).
set -eu
case_name=$1 build=$2 source=$3 cli=$4 read_latency=$5

mkdir -p "$build/test-tmp"
work=$(mktemp -d "$build/test-tmp/plugins.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LV2_PATH="$build/plugins/lv2"
export LADSPA_PATH="$build/plugins/ladspa"
MONO=urn:tamsel:quenlith:mono
STEREO=urn:tamsel:quenlith:stereo
LADSPA_SO=quenlith_ladspa.so

fail() { echo "FAIL: $*" >&2; exit 1; }
# An external host loading our plug-in.
host() { LD_PRELOAD="${QUENLITH_PRELOAD:-}" ASAN_OPTIONS=detect_leaks=0 "$@"; }

# A 3-second voice (the CLI's demo voice) as 32-bit float, mono and stereo
# (the right channel is the voice backwards), at the given rate.
make_input() {  # rate
    [ -f "$work/demo/original.wav" ] || "$cli" demo "$work/demo" > /dev/null
    sox "$work/demo/original.wav" -e float -b 32 -r "$1" "$work/mono$1.wav" trim 0 3
    sox "$work/mono$1.wav" "$work/back$1.wav" reverse
    sox -M "$work/mono$1.wav" "$work/back$1.wav" "$work/stereo$1.wav"
}

rms() { sox "$1" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }

# ours (the plug-in's output) equals the reference (the CLI's, already
# aligned with its input) once the reported latency is cut from its start.
same_after_latency() {  # ours reference latency
    frames=$(soxi -s "$2")
    sox "$1" -t f32 "$work/ours.raw" trim "${3}s"
    sox "$2" -t f32 "$work/reference.raw" trim 0 "$((frames - $3))s"
    cmp "$work/ours.raw" "$work/reference.raw" || fail "$1 differs from $2 after $3 samples of latency"
    awk -v r="$(rms "$1")" 'BEGIN { exit !(r > 0.01) }' || fail "$1 is silent"
}

case $case_name in
validate)
    out=$(lv2_validate "$LV2_PATH/quenlith.lv2/manifest.ttl" "$LV2_PATH/quenlith.lv2/quenlith.ttl" 2>&1) \
        || { echo "$out"; fail "lv2_validate"; }
    echo "$out" | grep -q "Found 0 errors" || { echo "$out"; fail "lv2_validate found errors"; }
    ;;
list)
    found=$(lv2ls)
    [ "$found" = "$(printf '%s\n%s' "$MONO" "$STEREO")" ] || fail "lv2ls lists: $found"
    for uri in $MONO $STEREO; do
        info=$(lv2info "$uri")
        for symbol in pitch timbre adv pitch_on timbre_on latency; do
            echo "$info" | grep -q "Symbol: *$symbol\$" || fail "$uri has no port $symbol"
        done
        echo "$info" | grep -q "Has latency: *yes, reported by port 5" || fail "$uri reports no latency"
    done
    lv2info $MONO | grep -q "Symbol: *in\$" && lv2info $MONO | grep -q "Symbol: *out\$" || fail "mono audio ports"
    for symbol in in_l in_r out_l out_r; do
        lv2info $STEREO | grep -q "Symbol: *$symbol\$" || fail "stereo has no port $symbol"
    done
    ;;
apply)
    # rate, channels, plug-in controls, the same settings for the CLI
    # (words joined by colons)
    while read -r rate layout controls options; do
        controls=$(echo "$controls" | tr : ' ') options=$(echo "$options" | tr : ' ')
        [ -f "$work/mono$rate.wav" ] || make_input "$rate"
        uri=$MONO; [ "$layout" = stereo ] && uri=$STEREO
        latency=$(host "$read_latency" "$uri" "$rate")
        # shellcheck disable=SC2086
        host lv2apply -i "$work/$layout$rate.wav" -o "$work/lv2.wav" $controls "$uri" \
            || fail "lv2apply $uri"
        # shellcheck disable=SC2086
        "$cli" --quiet --format wavf $options "$work/$layout$rate.wav" "$work/cli.wav"
        same_after_latency "$work/lv2.wav" "$work/cli.wav" "$latency"
    done <<CASES
44100 mono -c:pitch:30:-c:timbre:-20:-c:adv:60 --pitch:30:--timbre:-20:--adv:60
48000 stereo -c:pitch:-40 --pitch:-40
96000 mono -c:pitch:80:-c:timbre_on:0:-c:timbre:50 --pitch:80:--no-timbre
22050 stereo -c:pitch_on:0:-c:pitch:-70:-c:timbre:35 --no-pitch:--timbre:35
CASES
    ;;
bench)
    out=$(host lv2bench -b 256 -n 44100 2>&1) || { echo "$out"; fail "lv2bench"; }
    echo "$out"
    for uri in $MONO $STEREO; do echo "$out" | grep -q "$uri" || fail "lv2bench did not run $uri"; done
    ;;
ladspa)
    out=$(host analyseplugin "$LADSPA_SO") || fail "analyseplugin"
    echo "$out"
    for label in quenlith_mono quenlith_stereo; do
        echo "$out" | grep -q "Plugin Label: \"$label\"" || fail "no plug-in $label"
    done
    echo "$out" | grep -q '"latency" output, control' || fail "no latency output"
    [ "$(echo "$out" | grep -c 'Plugin Unique ID')" -eq 2 ] || fail "two unique IDs"
    make_input 44100
    sox "$work/mono44100.wav" -b 16 -e signed "$work/mono16.wav"
    sox "$work/stereo44100.wav" -b 16 -e signed "$work/stereo16.wav"
    host applyplugin "$work/mono16.wav" "$work/a1.wav" "$LADSPA_SO" quenlith_mono 30 0 25 1 1 || fail "applyplugin mono"
    host applyplugin "$work/stereo16.wav" "$work/a2.wav" "$LADSPA_SO" quenlith_stereo -30 20 60 1 1 \
        || fail "applyplugin stereo"
    for f in a1 a2; do
        [ "$(soxi -s "$work/$f.wav")" -eq "$(soxi -s "$work/mono16.wav")" ] || fail "$f length"
        awk -v r="$(rms "$work/$f.wav")" 'BEGIN { exit !(r > 0.01) }' || fail "$f is silent"
    done
    ;;
sox)
    # sox's -l cuts the latency the plug-in reports: the result equals the
    # CLI's output within the rounding of sox's 32-bit integer samples.
    # (sox drains a multi-channel stream by the latency divided among the
    # channels, so its output ends early there: the common part is compared.)
    make_input 44100
    while read -r flags plugin file controls options; do
        controls=$(echo "$controls" | tr : ' ') options=$(echo "$options" | tr : ' ') flags=$(echo "$flags" | tr : ' ')
        # shellcheck disable=SC2086
        host sox "$work/$file" "$work/sox.wav" ladspa $flags "$LADSPA_SO" "$plugin" $controls || fail "sox $plugin"
        # shellcheck disable=SC2086
        "$cli" --quiet --format wavf $options "$work/$file" "$work/cli.wav"
        frames=$(soxi -s "$work/sox.wav")
        case $file in mono*) [ "$frames" -eq "$(soxi -s "$work/cli.wav")" ] || fail "sox output length" ;; esac
        sox "$work/cli.wav" "$work/cli-part.wav" trim 0 "${frames}s"
        difference=$(sox -m -v 1 "$work/cli-part.wav" -v -1 "$work/sox.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
        awk -v d="$difference" 'BEGIN { exit !(d < 1e-6) }' || fail "sox $plugin differs from the CLI by $difference"
        awk -v r="$(rms "$work/sox.wav")" 'BEGIN { exit !(r > 0.01) }' || fail "sox $plugin output is silent"
    done <<CASES
-l quenlith_mono mono44100.wav 30:-20:60:1:1 --pitch:30:--timbre:-20:--adv:60
-l:-r quenlith_mono stereo44100.wav -30:40:10:1:1 --pitch:-30:--timbre:40:--adv:10
-l quenlith_stereo stereo44100.wav -50:0:25:1:0 --pitch:-50:--no-timbre
CASES
    ;;
install)
    stage="$work/stage"
    DESTDIR="$stage" cmake --install "$build" --prefix /opt/quenlith > /dev/null
    root="$stage/opt/quenlith"
    for f in bin/quenlith lib/libquenlith.so lib/lv2/quenlith.lv2/manifest.ttl lib/lv2/quenlith.lv2/quenlith.ttl \
             lib/lv2/quenlith.lv2/quenlith.so lib/ladspa/quenlith_ladspa.so include/quenlith/quenlith_host.h \
             include/quenlith/quenlith_tree.h share/man/man1/quenlith.1 \
             share/bash-completion/completions/quenlith; do
        [ -f "$root/$f" ] || fail "not installed: $f"
    done
    # The installed CLI runs its built-in effect and the installed module.
    "$root/bin/quenlith" --info | grep -q "Quenlith" || fail "installed CLI has no effect"
    "$root/bin/quenlith" --module "$root/lib/libquenlith.so" --info | grep -q "Quenlith" ||
        fail "installed CLI cannot load the installed module"
    [ "$(LV2_PATH="$root/lib/lv2" lv2ls)" = "$(printf '%s\n%s' "$MONO" "$STEREO")" ] || fail "installed bundle"
    LADSPA_PATH="$root/lib/ladspa" host analyseplugin quenlith_ladspa.so > /dev/null || fail "installed LADSPA"
    make -s -C "$source" uninstall DESTDIR="$stage" PREFIX=/opt/quenlith
    left=$(find "$root" -type f)
    [ -z "$left" ] || fail "left after uninstall: $left"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
