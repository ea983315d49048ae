# bash completion for rasconv.  Kept beside the option table in options.cpp;
# tests/rasconv/install_pieces_test.py holds it to what --help lists.

# Names of files (or with -d, of folders) beginning with $cur, one word each
# however many spaces or quotes they hold.
_rasconv_names() {
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen "${1:--f}" -- "$cur")
}

_rasconv() {
    local cur prev command word i ended
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=
    ended=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $ended ]]; then
            [[ -z $command ]] && command=$word
            continue
        fi
        case $word in
            --) ended=1 ;;
            --depth|--colors|--remap|--quality|--to|--jobs|-j|--max-pixels|--max-bytes|--filter|-o|--output-dir) ((i++)) ;;
            -*) ;;
            *) [[ -z $command ]] && command=$word ;;
        esac
    done

    # After '--' every word is a name, even one beginning with '-'.
    if [[ -n $ended ]]; then
        if [[ -z $command ]]; then
            mapfile -t COMPREPLY < <(compgen -W 'info check decode encode' -- "$cur")
        else
            _rasconv_names
        fi
        return
    fi

    case $prev in
        --depth) mapfile -t COMPREPLY < <(compgen -W '1 4 8 24 32' -- "$cur"); return ;;
        --to)
            if [[ $command == encode ]]; then
                mapfile -t COMPREPLY < <(compgen -W 'ras sun rs im1 im8 im24 im32' -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -W 'pbm pgm ppm pnm pam png jpg jpeg tif tiff' -- "$cur")
            fi
            return ;;
        -o|--output-dir|--filter|--remap) _rasconv_names; return ;;
        --colors|--quality|--jobs|-j|--max-pixels|--max-bytes) return ;;
    esac

    local common='--max-pixels --max-bytes --filter --quiet --help --version'
    local options
    case $command in
        info) options="--short --json --verbose $common" ;;
        check) options="--json $common" ;;
        decode) options="--quality --partial --truecolour --truecolor --alpha --output-dir --parents --to --jobs $common" ;;
        encode) options="--rle --depth --colors --remap --quantize --dither --truecolour --truecolor --alpha --force --verbose --output-dir --parents --to --jobs $common" ;;
        *) options="--short --json --quality --partial --rle --depth --colors --remap --quantize --dither --truecolour --truecolor --alpha --force --verbose --output-dir --parents --to --jobs $common" ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W 'info check decode encode' -- "$cur")
    else
        _rasconv_names
    fi
}
complete -o filenames -F _rasconv rasconv
