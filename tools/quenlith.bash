# bash completion for quenlith, made from its option table (tools/cli_options.cpp)
_quenlith()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case $prev in
        --preset|--save-preset|--module)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
        -o|--output-dir)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return ;;
        --format)
            mapfile -t COMPREPLY < <(compgen -W "wav16 wav24 wav32 wavf wavd flac flac24 aiff16 aiff24 aifff caf16 caff ogg opus mp3" -- "$cur"); return ;;
        --section|--save-section)
            local file= i
            for (( i = 1; i + 1 < COMP_CWORD; i++ )); do
                [[ ${COMP_WORDS[i]} == --preset ]] && file=${COMP_WORDS[i+1]}
            done
            [[ -z $file ]] && file=${XDG_CONFIG_HOME:-$HOME/.config}/quenlith/presets.ini
            [[ -r $file ]] && mapfile -t COMPREPLY < <(compgen -W "$(sed -n 's/^[[:space:]]*\[\([^]]*\)\].*/\1/p' "$file")" -- "$cur")
            return ;;
        -p|--semitones|--cents|--ratio|--pitch-percent|--pitch|-t|--timbre-semitones|--timbre-cents|--timbre-ratio|--timbre-percent|--timbre|--adv|-j|--jobs|--bitrate|--quality|--block|--threads)
            return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "--semitones -p --cents --ratio --pitch-percent --pitch --no-pitch --timbre-semitones -t --timbre-cents --timbre-ratio --timbre-percent --timbre --no-timbre --adv --preset --section --save-preset --save-section --list-presets --output-dir -o --jobs -j --format --bitrate --quality --block --threads --module --quiet -q --info --version -V --help -h" -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    if (( COMP_CWORD == 1 )); then
        COMPREPLY+=($(compgen -W demo -- "$cur"))
    fi
}
complete -o filenames -F _quenlith quenlith
