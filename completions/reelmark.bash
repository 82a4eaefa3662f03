# bash completion for reelmark                                 -*- shell-script -*-
# Option names (those that take a value end in "=", with no space after them), the INFO and Tdat
# field names after "--", file names otherwise and after the options that name a file.
# Needs nothing but bash itself.

_reelmark()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # bash splits "--out-core=doc" into "--out-core", "=", "doc" when "=" is a word break:
    # join them again, and keep in mind what bash will replace.
    local replaced=$cur
    if [[ $cur == "=" && $prev == -* ]]; then
        cur=$prev=
        replaced=""
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[COMP_CWORD - 2]} == -* ]]; then
        cur=${COMP_WORDS[COMP_CWORD - 2]}=$cur
    fi

    COMPREPLY=()
    if [[ $cur == -*=* ]]; then
        local name=${cur%%=*} value=${cur#*=}
        case ${name,,} in
            --out-tech | --out-tech-json | --in-core | --out-core | --out-core-json | --in-xmp | \
                --in-axml | --in-ixml)
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$value")
                # Without "=" among the word breaks bash replaces the whole argument.
                if [[ $replaced == "$cur" && $COMP_WORDBREAKS != *=* ]]; then
                    COMPREPLY=("${COMPREPLY[@]/#/$name=}")
                fi
                ;;
        esac
        return
    fi

    if [[ $cur == -* ]]; then
        local options=(
            --help --version
            --reject-avi2avix --reject-overwrite --accept-nopadding --continue-errors
            --append --verbose --simulate --serve --serve= --serve-address=
            --out-tech --out-tech= --out-tech-json --out-tech-json= --in-core= --in-core-remove
            --out-core --out-core= --out-core-xml --out-core-json --out-core-json= --trace
            --in-xmp= --in-xmp-remove --in-xmp-xml --out-xmp-xml
            --in-axml= --in-axml-remove --in-axml-xml --out-axml-xml
            --in-ixml= --in-ixml-remove --in-ixml-xml --out-ixml-xml
            --md5-generate --md5-verify --md5-embed --md5-embed-overwrite
            -h -a -v -s
        )
        local fields=(
            IARL IART ICMS ICMT ICOP ICRD IENG IGNR IKEY IMED
            INAM IPRD ISBJ ISFT ISRC ISRF ITCH ISMP IDIT IMIT
            tc_A tc_O rn_A rn_O
        )
        local field
        for field in "${fields[@]}"; do
            options+=("--$field=")
        done
        # Option names are not case-sensitive: "--iarl" finds "--IARL=".
        local option lower=${cur,,}
        for option in "${options[@]}"; do
            [[ ${option,,} == "$lower"* ]] && COMPREPLY+=("$option")
        done
        if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
        return
    fi

    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _reelmark reelmark
