#!/usr/bin/env bash
# Configures (once) and builds one build tree. Usage: build.sh DIR [cmake -D options...]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
jobs=${ZV_JOBS:-$(nproc)}
if [ ! -f "$dir/build.ninja" ]; then
  # Light debug info: enough for backtraces, much cheaper to compile and link.
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    "$@" >/dev/null
elif [ $# -gt 0 ]; then
  # Options given to a tree configured before still apply (ZV_WERROR on an older tree).
  cmake "$dir" "$@" >/dev/null
fi
# ZV_TARGET: one target or several, separated by spaces.
# shellcheck disable=SC2086
cmake --build "$dir" -j "$jobs" ${ZV_TARGET:+--target $ZV_TARGET}
