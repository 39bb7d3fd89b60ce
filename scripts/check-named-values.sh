#!/usr/bin/env bash
# Fails where a raw number stands for a value that has a name: a packet type in a
# switch of the program's stores, a firewall mode or an application's rule state as a
# number. Tests may keep
# the number where the number is what they check.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
status=0
check() {
    local what=$1 pattern=$2
    shift 2
    local hits
    hits=$(grep -rnE --include='*.cpp' --include='*.h' --exclude-dir=tests -e "$pattern" "$@")
    if [ -n "$hits" ]; then
        echo "check-named-values: $what; use the name:"
        echo "$hits"
        status=1
    fi
}
check "a packet type as a number (the pt:: constants)" 'case 1[0-9][0-9]:|type [=!]= [12][0-9][0-9]\b' \
    ui/gui/src/model
check "a firewall mode as a number (filter_info_t's modes)" 'mode [=!]= [0-9]' \
    ui/core/service/src/main_mng/filter_mng ui/gui/src/views/firewall ui/gui/src/model/firewall_data.cpp
check "an application's rule state as a number (app_allowed, app_blocked)" '\bstate ([=!]=|=) [12]\b' \
    ui/core/service/src/main_mng/filter_mng
exit $status
