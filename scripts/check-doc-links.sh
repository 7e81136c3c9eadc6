#!/usr/bin/env bash
# Checks that every relative link in README.md and docs/*.md (and bench/RESULTS.md) points at a
# file or folder that exists: scripts/check-doc-links.sh [ROOT] (default: this checkout).
# Links to web addresses and links within a page (#...) are not followed; text in code blocks
# and code spans is not a link. Prints each broken link as FILE:LINE: TARGET and fails if any.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"
files=()
for f in README.md docs/*.md bench/RESULTS.md; do
  [ -f "$f" ] && files+=("$f")
done
if [ "${#files[@]}" -eq 0 ]; then
  echo "check-doc-links: no README.md or docs/*.md under $root" >&2
  exit 2
fi
broken=0
checked=0
for f in "${files[@]}"; do
  dir="$(dirname "$f")"
  # One line per link: LINE<TAB>TARGET. Fenced blocks and `code spans` are dropped first; the
  # target is what stands between "](" and the closing ")" or the first space (a title).
  while IFS=$'\t' read -r line target; do
    [ -z "$target" ] && continue
    case "$target" in
      \#*|http://*|https://*|mailto:*) continue ;;
    esac
    path="${target%%#*}"
    checked=$((checked + 1))
    if [ ! -e "$dir/$path" ]; then
      echo "$f:$line: broken link: $target" >&2
      broken=$((broken + 1))
    fi
  done < <(awk '
    /^[ \t]*(```|~~~)/ { fenced = !fenced; next }
    fenced { next }
    {
      text = $0
      gsub(/`[^`]*`/, "", text)
      while (match(text, /\]\([^)]*\)/)) {
        target = substr(text, RSTART + 2, RLENGTH - 3)
        sub(/^[ \t]*</, "", target); sub(/>.*$/, "", target)
        sub(/^[ \t]+/, "", target); sub(/[ \t].*$/, "", target)
        print NR "\t" target
        text = substr(text, RSTART + RLENGTH)
      }
    }' "$f")
done
if [ "$broken" -ne 0 ]; then
  echo "check-doc-links: $broken broken link(s) of $checked" >&2
  exit 1
fi
echo "check-doc-links: $checked relative link(s) in ${#files[@]} file(s), all present"
