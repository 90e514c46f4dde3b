# bash completion for vantorell
_vantorell() {
    local cur prev words cword
    _init_completion || return
    local commands="drives search-partitions basic deep photo video signature extract load-log image"
    local global="--image --volume --map --no-devices --whole-disk --json --json-lines --quiet --yes --no --help --version"
    case "$prev" in
        --image|--volume|--map|--to|--save-log|--log|load-log)
            _filedir
            return ;;
        --dest)
            _filedir -d
            return ;;
        --fs)
            COMPREPLY=($(compgen -W "FAT16 FAT32 exFAT NTFS" -- "$cur"))
            return ;;
        --on-existing)
            COMPREPLY=($(compgen -W "overwrite skip rename" -- "$cur"))
            return ;;
    esac
    local command="" word
    for word in "${words[@]:1:cword-1}"; do
        case " $commands " in *" $word "*) command="$word"; break ;; esac
    done
    if [[ "$cur" == -* ]]; then
        local own=""
        case "$command" in
            drives) own="--tree" ;;
            basic) own="--save-log --deleted-only --types --min-size --newer --older" ;;
            deep) own="--start --end --fs --save-log" ;;
            photo|video|signature) own="--dest --start --end --types --no-thorough --no-format-end --every-byte --min-size" ;;
            image) own="--to --map" ;;
            extract) own="--dest --log --select --all --on-existing --deep --start --end --fs --deleted-only --types --min-size --newer --older" ;;
        esac
        COMPREPLY=($(compgen -W "$global $own" -- "$cur"))
        return
    fi
    if [[ -z "$command" ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        _filedir KDX
        return
    fi
    # Targets: device nodes and image files.
    COMPREPLY=($(compgen -W "$(ls /dev/sd? /dev/sd?[0-9]* /dev/mmcblk? /dev/mmcblk?p* 2>/dev/null)" -- "$cur"))
    _filedir
}
complete -F _vantorell vantorell
