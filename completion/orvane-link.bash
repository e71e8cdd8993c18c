# bash completion for orvane-link                                  -*- shell-script -*-
# Commands, level values, and for `folders remove` the folders allowed now, which the
# program itself lists (so the configuration's place and format stay its own).

_orvane_link_commands="pair run unpair status level folders install uninstall help version"

# The allowed folders, one a line, as `orvane-link folders` lists them.
_orvane_link_folders() {
    "$1" folders 2>/dev/null | sed -n 's/^  //p'
}

# Fills COMPREPLY with the words of $2 (one a line) that start with $1, shell-quoted.
_orvane_link_offer() {
    local cur=$1 word quoted
    COMPREPLY=()
    while IFS= read -r word; do
        [ -n "$word" ] || continue
        printf -v quoted '%q' "$word"
        if [[ $quoted == "$cur"* ]]; then
            COMPREPLY+=("$quoted")
        elif [[ $word == "$cur"* ]]; then
            COMPREPLY+=("$word")
        fi
    done <<<"$2"
}

_orvane_link() {
    local cur=${COMP_WORDS[COMP_CWORD]-}
    local program=${COMP_WORDS[0]}
    local command=${COMP_WORDS[1]-}

    if ((COMP_CWORD == 1)); then
        _orvane_link_offer "$cur" "$(printf '%s\n' $_orvane_link_commands --help --version)"
        return 0
    fi
    case $command in
    level)
        ((COMP_CWORD == 2)) && _orvane_link_offer "$cur" $'1\n2\n3'
        ;;
    folders)
        if ((COMP_CWORD == 2)); then
            _orvane_link_offer "$cur" $'add\nremove'
        elif ((COMP_CWORD == 3)) && [[ ${COMP_WORDS[2]} == remove ]]; then
            _orvane_link_offer "$cur" "$(_orvane_link_folders "$program")"
        elif ((COMP_CWORD == 3)) && [[ ${COMP_WORDS[2]} == add ]]; then
            # Readline quotes what compgen finds; compopt exists only while completing.
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        fi
        ;;
    pair)
        [[ $cur == -* ]] && _orvane_link_offer "$cur" $'-server\n--server'
        ;;
    install)
        ((COMP_CWORD == 2)) && _orvane_link_offer "$cur" --service
        ;;
    help)
        ((COMP_CWORD == 2)) && _orvane_link_offer "$cur" "$(printf '%s\n' $_orvane_link_commands)"
        ;;
    *)
        COMPREPLY=()
        ;;
    esac
    return 0
}

complete -F _orvane_link orvane-link
