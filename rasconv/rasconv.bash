# bash completion for rasconv.  Kept beside the option table in options.cpp;
# tests/rasconv/install_pieces_test.py holds it to what --help lists.
_rasconv() {
    local cur prev command word i
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --depth|--quality|--to|--jobs|-j|--max-pixels|--max-bytes|--filter|-o|--output-dir) ((i++)) ;;
            -*) ;;
            *) command=$word; break ;;
        esac
    done

    case $prev in
        --depth) COMPREPLY=($(compgen -W '1 4 8 24 32' -- "$cur")); return ;;
        --to)
            if [[ $command == encode ]]; then
                COMPREPLY=($(compgen -W 'ras sun rs im1 im8 im24 im32' -- "$cur"))
            else
                COMPREPLY=($(compgen -W 'pbm pgm ppm pnm pam png jpg jpeg tif tiff' -- "$cur"))
            fi
            return ;;
        -o|--output-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --filter) COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --quality|--jobs|-j|--max-pixels|--max-bytes) return ;;
    esac

    local common='--max-pixels --max-bytes --filter --help --version'
    local options
    case $command in
        info) options="--short --json $common" ;;
        check) options="--json $common" ;;
        decode) options="--quality --partial --output-dir --to --jobs $common" ;;
        encode) options="--rle --depth --quantize --dither --force --verbose --output-dir --to --jobs $common" ;;
        *) options="--short --json --quality --partial --rle --depth --quantize --dither --force --verbose --output-dir --to --jobs $common" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W 'info check decode encode' -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _rasconv rasconv
