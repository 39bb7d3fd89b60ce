#!/usr/bin/env bash
# Runs lupdate over the program's sources into a copy of a .ts file and fails when the copy
# gains a text (a source text the committed file lacks) or loses one (a text no source has).
# Usage: check_translations.sh LUPDATE SOURCE_LIST TS
set -euo pipefail
lupdate=$1 list=$2 ts=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
copy=$tmp/$(basename "$ts")
cp "$ts" "$copy"
"$lupdate" -silent -no-obsolete -locations none @"$list" -ts "$copy" >"$tmp/log" 2>&1 || { cat "$tmp/log"; exit 1; }
if ! cmp -s "$ts" "$copy"; then
  echo "$ts is behind the sources: refresh it with the zvgui_lupdate target and commit the .ts files."
  echo "Texts missing from it (+) and texts no source has any more (-):"
  diff -u "$ts" "$copy" | grep -E '^[-+] *<(name|source|comment)>' || true
  exit 1
fi
before=$(grep -c '<message' "$ts")
echo "$ts holds every source text ($before messages)"
