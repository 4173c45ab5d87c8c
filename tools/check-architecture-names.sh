#!/usr/bin/env bash
# Fails when ARCHITECTURE.md names, in backticks, something the tree no longer has, so the map
# cannot silently go stale when a file moves or a name changes. A name with a folder or a file
# ending must exist as that path (from the top of the tree, or as the end of a tracked path);
# every other name must occur as a word in some tracked file besides the map itself. Placeholders
# in angle brackets (`<stem>_render.cpp`) and elided names (`x...Def`) stand for many names and
# are not looked up whole; their other words still are.
set -euo pipefail
cd "$(dirname "$0")/.."
map=${1:-ARCHITECTURE.md}

files=$(mktemp) words=$(mktemp) missing=$(mktemp)
trap 'rm -f "$files" "$words" "$missing"' EXIT
git ls-files --cached --others --exclude-standard | grep -v -x -F "$map" > "$files"
tr '\n' '\0' < "$files" | xargs -0 cat 2>/dev/null |
    grep -o -E '[A-Za-z_][A-Za-z0-9_]*' | sed -E 's/^_+//; s/_+$//' | grep -v '^$' | sort -u > "$words"

declare -A known
while IFS= read -r word; do known[$word]=1; done < "$words"
has_word() { [[ -n ${known[$1]:-} ]]; }
has_path() {  # a path from the top, or the end of a tracked path (folders end in /)
    local path=${1%/}
    [ -e "$path" ] && return 0
    grep -q -E -- "(^|/)$(printf '%s' "$path" | sed 's/[.[\*^$]/\\&/g')(/|$)" "$files"
}

while IFS= read -r name; do
    if [[ $name == /* ]]; then  # a system path: the tree must still speak of it
        tr '\n' '\0' < "$files" | xargs -0 grep -q -F -- "$name" 2>/dev/null ||
            echo "$name" >> "$missing"
        continue
    fi
    if [[ $name != *'<'* && $name != *'...'* && $name != *' '* &&
          ( $name == */* || $name =~ \.(h|cpp|cmake|sh|txt|md)$ ) ]]; then
        has_path "$name" || echo "$name" >> "$missing"
        continue
    fi
    bare=$(printf '%s' "$name" | sed -E 's/<[a-z][A-Za-z]*>//g; s/[A-Za-z]*\.\.\.[A-Za-z]*//g')
    for word in $(printf '%s' "$bare" | grep -o -E '[A-Za-z_][A-Za-z0-9_]*' |
                  sed -E 's/^_+//; s/_+$//'); do
        ((${#word} >= 3)) || continue
        has_word "$word" || echo "$name (no \"$word\" in the tree)" >> "$missing"
    done
done < <(grep -o -E '`[^`]+`' "$map" | tr -d '`' | sort -u)

if [ -s "$missing" ]; then
    echo "$map names what the tree does not have:"
    sort -u "$missing" | sed 's/^/  /'
    exit 1
fi
echo "$map: every backticked name exists in the tree"
