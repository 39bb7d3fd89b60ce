#!/bin/sh
# Usage: thread_annotations_test.sh CLANG LIBS_DIR CASES_FILE
# Case 0 of the cases file must compile under -Werror=thread-safety; cases 1..7 must not,
# and must be refused by the analysis rather than by some other error.
clang=$1 libs=$2 cases=$3
fail=0
for n in 0 1 2 3 4 5 6 7; do
    out=$("$clang" -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety -DZV_CASE=$n -I"$libs" "$cases" 2>&1)
    rc=$?
    if [ "$n" = 0 ]; then
        [ $rc -eq 0 ] || { echo "case 0 refused:"; echo "$out"; fail=1; }
    elif [ $rc -eq 0 ] || ! printf '%s' "$out" | grep -q 'thread-safety'; then
        echo "case $n not refused by the analysis:"; echo "$out"; fail=1
    fi
done
exit $fail
