#!/usr/bin/env bash
# The plug-ins in Audacity, headless: Audacity on a private Xvfb display
# with a private HOME, driven through mod-script-pipe.
#
#   audacity_test.sh CASE LV2_DIR LADSPA_DIR CLICK_TRAIN TMP_DIR [COMMAND_ID...]
#
# CASE lv2: the LV2 and LADSPA plug-ins have command ids of their own; the
#   LV2 mono one at its defaults turns a click train into one that lines up
#   with it sample for sample, as long as the input; settings seeded into
#   pluginsettings.cfg reach a scripted run of the LV2 stereo one.
# CASE measure: prints the click offset and length for each effect command
#   id given (as GetInfo lists them, e.g. RubberBandMonoPitchShifter); no
#   verdict.
# LV2_DIR and LADSPA_DIR go into LV2_PATH and LADSPA_PATH (Audacity adds the
# system folders). CLICK_TRAIN is the click_train program; scratch files go
# below TMP_DIR. Audacity's script pipes have one name per user, so runs
# take turns through a lock file.
set -u
case_name=$1 lv2_dir=$2 ladspa_dir=$3 click_train=$4 tmp_dir=$5
shift 5

fail() { echo "FAIL: $*" >&2; exit 1; }

if [ -z "${QUENLITH_AUDACITY_DISPLAY:-}" ]; then
    for tool in audacity Xvfb xdotool sox flock pgrep import; do
        command -v "$tool" > /dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
    done
    QUENLITH_AUDACITY_DISPLAY=1 exec "$(dirname "$0")/../../scripts/with-xvfb.sh" "$0" "$case_name" \
        "$lv2_dir" "$ladspa_dir" "$click_train" "$tmp_dir" "$@"
fi

# On the private display from here on.
module=""
for m in /usr/lib/audacity/modules/mod-script-pipe.so /usr/lib/*/audacity/modules/mod-script-pipe.so; do
    [ -f "$m" ] && module=$m && break
done
[ -n "$module" ] || fail "Audacity's mod-script-pipe module is missing"

mkdir -p "$tmp_dir"
uid=$(id -u)
exec 9> "/tmp/quenlith-audacity-$uid.lock"
flock -w 900 9 || fail "another Audacity test held the lock for 15 minutes"
if ps -u "$uid" -o stat=,comm= | awk '$2 == "audacity" && $1 !~ /^Z/ { found = 1 } END { exit !found }'; then
    fail "an Audacity already runs as this user: its script pipe would answer instead"
fi
to_pipe=/tmp/audacity_script_pipe.to.$uid
from_pipe=/tmp/audacity_script_pipe.from.$uid
rm -f "$to_pipe" "$from_pipe"

work=$(mktemp -d "$tmp_dir/audacity.XXXXXX")
audacity_pid=""
stop_audacity() {
    [ -n "$audacity_pid" ] || return 0
    for child in $(pgrep -P "$audacity_pid"); do kill "$child" 2> /dev/null; done
    kill "$audacity_pid" 2> /dev/null
    for _ in $(seq 50); do kill -0 "$audacity_pid" 2> /dev/null || break; sleep 0.1; done
    kill -KILL "$audacity_pid" 2> /dev/null
    wait "$audacity_pid" 2> /dev/null
    audacity_pid=""
}
cleanup() {
    exec 3>&- 4<&-
    stop_audacity
    rm -f "$to_pipe" "$from_pipe"
    rm -rf "$work"
}
trap cleanup EXIT

# Keeps a picture of the screen and Audacity's log for a failure's report.
fail_with_screen() {
    import -window root "$tmp_dir/audacity-failure.png" 2> /dev/null \
        && echo "screen: $tmp_dir/audacity-failure.png" >&2
    echo "visible windows: $(windows | tr '\n' ';')" >&2
    tail -n 20 "$work/audacity.log" >&2
    fail "$@"
}

windows() {
    for w in $(xdotool search --onlyvisible --name '.' 2> /dev/null); do xdotool getwindowname "$w"; done
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache"
export LV2_PATH="$lv2_dir" LADSPA_PATH="$ladspa_dir"
config="$XDG_CONFIG_HOME/audacity/audacity.cfg"

# The preferences of a returning user (no welcome dialog), scripting on,
# no update check, nothing outside the work folder.
seed_config() {
    mkdir -p "$(dirname "$config")" "$work/audacity-tmp"
    rm -rf "${work:?}/audacity-tmp/"*
    cat > "$config" <<CFG
PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[GUI]
ShowSplashScreen=0
[Update]
DefaultUpdatesChecking=0
[Directories]
TempDir=$work/audacity-tmp
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=$module
[ModuleDateTime]
mod-script-pipe=$(date -r "$module" +%Y-%m-%dT%H:%M:%S)
CFG
}

# The settings a scripted run of the LV2 stereo plug-in uses (Audacity 3.2
# ignores parameters given through the pipe to LV2 and LADSPA effects): the
# section is named after the base64 of the effect's identifier, the keys
# after the port names.
seed_settings() {
    local group
    group=$(printf 'Effect_LV2_Tamsel Ltd (CY)_Quenlith (stereo)' | base64 -w0 | sed 's/=/\\=/g')
    group="pluginsettings/base64\\:$group/private"
    parameters() {  # pitch
        printf 'Advanced_Tune="25" Pitch_(-100___50_%%,_100___200_%%)="%s" Pitch_on="1" ' "$1"
        printf 'Timbre_(-100___50_%%,_100___200_%%)="0" Timbre_on="1"'
    }
    cat > "$XDG_CONFIG_HOME/audacity/pluginsettings.cfg" <<CFG
pluginsettingsversion=1.0
[$group/FactoryDefaults]
Parameters=$(parameters 0)
Initialized=1
[$group/CurrentSettings]
Parameters=$(parameters 50)
CFG
}

# Started with this source tree as its working folder, Audacity crashes at
# start: it starts in the work folder.
start_audacity() {
    (cd "$work" && exec audacity > "$work/audacity.log" 2>&1) &
    audacity_pid=$!
}

# Clicks "Continue" in the dialog that lists plug-ins Audacity could not
# load (there is no window manager to take a key press).
dismiss_dialogs() {
    for w in $(xdotool search --onlyvisible --name '^New Plugins$' 2> /dev/null); do
        eval "$(xdotool getwindowgeometry --shell "$w")"
        xdotool mousemove --window "$w" $((WIDTH - 62)) $((HEIGHT - 33)) click 1
        sleep 0.5
    done
}

main_window_up() { xdotool search --onlyvisible --name '^Audacity$' > /dev/null 2>&1; }

# A fresh HOME makes Audacity check every plug-in in a helper process
# (audacity --host), which loads the script module too and takes the pipes
# over. So a first start registers the plug-ins and is stopped; the second
# start finds them registered and keeps its pipes.
seed_config
start_audacity
registry="$XDG_CONFIG_HOME/audacity/pluginregistry.cfg"
for _ in $(seq 600); do
    kill -0 "$audacity_pid" 2> /dev/null || fail_with_screen "Audacity ended while it registered the plug-ins"
    if main_window_up && grep -qi quenlith "$registry" 2> /dev/null && ! pgrep -P "$audacity_pid" > /dev/null; then
        registered=1
        break
    fi
    sleep 0.2
done
[ -n "${registered:-}" ] || fail_with_screen "Audacity did not register the plug-ins within 120 s"
stop_audacity

seed_config
seed_settings
rm -f "$to_pipe" "$from_pipe"
start_audacity
for _ in $(seq 300); do
    kill -0 "$audacity_pid" 2> /dev/null || fail_with_screen "Audacity ended at start"
    dismiss_dialogs
    main_window_up && [ -p "$to_pipe" ] && [ -p "$from_pipe" ] && ready=1 && break
    sleep 0.2
done
[ -n "${ready:-}" ] || fail_with_screen "Audacity did not open its window and script pipes within 60 s"
sleep 1
dismiss_dialogs

# Read and write ends that never block on open; every answer is awaited
# with a time limit (a command sent while a dialog is open never returns).
exec 3<> "$to_pipe" 4<> "$from_pipe"
answer=""
send() {  # command [seconds]
    printf '%s\n' "$1" >&3
    answer=""
    local line
    while IFS= read -r -t "${2:-60}" -u 4 line; do
        case $line in
        "BatchCommand finished: OK"*) return 0 ;;
        "BatchCommand finished"*) fail_with_screen "Audacity: '$1' failed: $answer" ;;
        esac
        line=${line#"${line%%[! ]*}"}
        answer+="$line"$'\n'
    done
    fail_with_screen "Audacity did not answer '$1' within ${2:-60} s (a dialog open?)"
}

# Imports a file as the only track, applies the effect to all of it and
# exports the result to out.wav.
apply() {  # file command-id channels
    send 'SelectAll:'
    send 'RemoveTracks:'
    send "Import2: Filename=\"$1\""
    send 'SelectAll:'
    send "$2:" 300
    rm -f "$work/out.wav"
    send "Export2: Filename=\"$work/out.wav\" NumChannels=$3"
}

# click_train's measurement of the effect's output for the click train.
clicks_through() {  # command-id
    apply "$work/clicks.wav" "$1" 1
    "$click_train" measure "$work/clicks.wav" "$work/out.wav"
}

# The command id of the effect named exactly NAME, one line per command.
command_ids() {  # name
    printf '%s' "$commands" | awk -v name="\"$1\"" -F'" "' '
        { id = $1; sub(/^"/, "", id) }
        ("\"" $2 "\"") == name { print id }'
}

"$click_train" make "$work/clicks.wav" 44100 88200 || fail "click_train make"
send 'GetInfo: Type="Commands" Format="Brief"'
commands=$answer

case $case_name in
lv2)
    lv2_ids=$(command_ids "Quenlith (mono)")
    ladspa_ids=$(command_ids "Quenlith (mono, LADSPA)")
    [ "$(printf '%s\n' "$lv2_ids" | grep -c .)" -eq 1 ] || fail "commands named \"Quenlith (mono)\": $lv2_ids"
    [ "$(printf '%s\n' "$ladspa_ids" | grep -c .)" -eq 1 ] \
        || fail "commands named \"Quenlith (mono, LADSPA)\": $ladspa_ids"
    [ "$lv2_ids" != "$ladspa_ids" ] || fail "the LV2 and LADSPA plug-ins share the command id $lv2_ids"
    result=$(clicks_through "$lv2_ids") || exit 1
    echo "$result"
    echo "$result" | grep -qx "frames 88200 88200" || fail "$lv2_ids changed the length"
    echo "$result" | grep -qx "offset 0" || fail "$lv2_ids output is not aligned with its input"
    echo "$result" | grep -qx "clicks 10 of 10" || fail "$lv2_ids lost clicks"
    # Settings seeded into pluginsettings.cfg are what a scripted run uses:
    # the stereo plug-in at +50 turns 220 Hz into 330 Hz in both channels.
    stereo_id=$(command_ids "Quenlith (stereo)")
    sox -n -r 44100 -c 2 -b 32 -e float "$work/tone.wav" synth 2 sine 220 || fail "sox synth"
    apply "$work/tone.wav" "$stereo_id" 2
    for channel in 1 2; do
        frequency=$(sox "$work/out.wav" -n remix "$channel" stat 2>&1 | awk '/Rough +frequency/ { print $3 }')
        echo "$stereo_id at +50, channel $channel: $frequency Hz"
        awk -v f="$frequency" 'BEGIN { exit !(f > 320 && f < 340) }' \
            || fail "$stereo_id with seeded settings: $frequency Hz in channel $channel, not 330 Hz"
    done
    ;;
measure)
    for id in "$@"; do
        printf '%s\n' "$commands" | grep -q "^\"$id\"" || fail "Audacity has no command $id"
        result=$(clicks_through "$id") || exit 1
        echo "$id: $(echo "$result" | tr '\n' ' ')"
    done
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "ok: $case_name"
