#!/usr/bin/env bash
# The manual pages lint clean, and each names every option its program's --help lists (and,
# for keelson-server, every command).
#   pages_test.sh PAGES_DIR KEELSON KEELSON_COMPARE KEELSON_SERVER
set -euo pipefail
pages=$1
declare -A programs=([keelson]=$2 [keelson-compare]=$3 [keelson-server]=$4)

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The options of a help text: on each line that starts with an option (or "?"), the options
# before its description (which follows " - " or two spaces).
help_options() {
  sed -n -E '/^[[:space:]]*(-|\?)/{
      s/^[[:space:]]*//
      s/( - |  ).*//
      p
    }' | grep -oE '(^|[ ,[(|])(-{1,2}[A-Za-z][-A-Za-z0-9]*|\?)' | sed -E 's/^[ ,[(|]//' |
    sort -u
}

# The options in the synopses of a help text's "Commands:" section: every option on a line
# there but the description lines (indented further, starting with a word).
command_options() {
  sed -n '/^Commands:/,/^$/p' | grep -vE '^ {10,}[a-z]' | sed -E 's/^ +//; s/  .*//' |
    grep -oE '(^|[ ,[(|])-{1,2}[A-Za-z][-A-Za-z0-9]*' | sed -E 's/^[ ,[(|]//' | sort -u
}

# The commands of a help text: the words that start a line indented by two spaces in its
# "Commands:" section, up to an argument in capitals, a bracket or the description.
help_commands() {
  sed -n '/^Commands:/,/^$/p' | sed -n -E 's/^  ([a-z][a-z ]*[a-z]).*/\1/p' |
    sed -E 's/  .*//; s/ [A-Z].*//' | sort -u
}

for name in keelson keelson-compare keelson-server; do
  page="$pages/$name.1"
  if ! lint="$(mandoc -Tlint -Wwarning "$page" 2>&1)"; then
    fail "mandoc -Tlint finds faults in $page:"
    echo "$lint" >&2
  fi
  # The page as a reader sees it, in plain ASCII, without the overstrikes of bold and
  # underline, hyphenation undone.
  text="$(mandoc -Tascii -Owidth=200 "$page" | sed -e 's/.\x08//g')"
  help="$("${programs[$name]}" --help 2>&1)" || fail "$name --help exits with $?"
  options="$( (help_options <<<"$help" || true; command_options <<<"$help" || true) | sort -u)"
  [ -n "$options" ] || fail "no options found in the help of $name; its help:\n$help"
  for option in $options; do
    if ! grep -qE -- "(^|[^-A-Za-z0-9])$(sed 's/[?]/\\?/' <<<"$option")([^-A-Za-z0-9]|$)" \
      <<<"$text"; then
      fail "$name --help lists the option $option, which its manual page $page does not" \
        "describe: add it to the page's option list"
    fi
  done
  for setting in $(grep -oE 'KEELSON_[A-Z0-9_]+' <<<"$help" | sort -u); do
    grep -qw -- "$setting" <<<"$text" ||
      fail "$name --help names the setting $setting, which $page does not describe: add it" \
        "to the page's ENVIRONMENT section"
  done
  while IFS= read -r command; do
    [ -n "$command" ] || continue
    grep -qF -- "$command" <<<"$text" ||
      fail "$name --help lists the command \"$command\", which $page does not describe"
  done < <(help_commands <<<"$help")
done
[ "$failures" -eq 0 ] || exit 1
echo "the pages lint clean and name every option of the programs' help"
