# bash completion for varnok-ctl
_varnok_ctl()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        -p | --port)
            COMPREPLY=($(compgen -W "$(varnok-ctl ports 2>/dev/null |
                sed -n 's/^\([0-9]\+\) = .*/\1/p')" -- "$cur"))
            return
            ;;
        -d | --device)
            compopt -o filenames
            COMPREPLY=($(compgen -f -- "${cur:-/dev/}"))
            return
            ;;
        --timeout)
            COMPREPLY=($(compgen -W "500ms 1s 3s 10s" -- "$cur"))
            return
            ;;
        --password-file | --cafile | --config)
            _filedir
            return
            ;;
        --broker | --username | --topic-prefix | --board)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--port --device --json --json-lines --timeout --reconnect
            --probe --broker --board --username --password-file --tls --cafile --topic-prefix
            --config --help --help-all --version" -- "$cur"))
        return
    fi

    local i command=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -p | --port | -d | --device | --timeout | --broker | --board | --username | \
                --password-file | --cafile | --topic-prefix | --config) ((i++)) ;;
            -*) ;;
            *) command=${words[i]} && break ;;
        esac
    done
    case $command in
        "") COMPREPLY=($(compgen -W "ports on off pulse status watch" -- "$cur")) ;;
        on | off | pulse) COMPREPLY=($(compgen -W "1 2 3 4" -- "$cur")) ;;
    esac
} &&
    complete -F _varnok_ctl varnok-ctl
