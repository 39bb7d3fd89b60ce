#!/usr/bin/env bash
# How far a header reaches in a built tree. Usage: header-reach.sh DIR PATTERN [SOURCE]
#   PATTERN  an extended regex matched against each object's recorded dependencies
#            (e.g. 'libpkt/proto/common/common\.pb\.h$')
#   SOURCE   optional: the file to touch (a .proto, a header); prints how many objects
#            `ninja -n` would then compile. The file's time is put back afterwards.
# Prints: objects whose `ninja -t deps` lists a match, then (with SOURCE) the rebuild count.
set -euo pipefail
dir=$1 pattern=$2 source=${3:-}

ninja -C "$dir" -t deps | awk -v re="$pattern" '
    /^[^ ].*: #deps/ { obj = $1; next }
    /^    / { sub(/^ +/, ""); if ($0 ~ re && !(obj in hit)) { hit[obj] = 1; n++ } }
    END { printf "objects listing it: %d\n", n }'

if [ -n "$source" ]; then
    keep=$(mktemp)
    touch -r "$source" "$keep"
    trap 'touch -r "$keep" "$source"; rm -f "$keep"' EXIT
    touch "$source"
    # The build's own manifest edge (CMake's glob check) would stop a dry run before
    # any compile: count over a copy without it.
    awk '/^build build\.ninja:/ { skip = 1; next } skip && /^  / { next } { skip = 0; print }' \
        "$dir/build.ninja" > "$dir/reach.ninja"
    n=$(ninja -C "$dir" -f reach.ninja -n | grep -c 'Building CXX object' || true)
    rm -f "$dir/reach.ninja"
    printf "objects rebuilt after touching %s: %d\n" "$source" "$n"
fi
