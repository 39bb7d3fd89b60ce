#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks) and runs every test,
# then runs the tests of parsers of outside data again under AddressSanitizer and UBSan.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zorvane-ccache}
# Paths relative to the checkout, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Parsers of outside data first, under the sanitizers (only their tests are built there).
ZV_TARGET=parser_tests bash scripts/build.sh build-asan -DZV_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1"
(cd build-asan && ctest --output-on-failure -j "$(nproc)" -L parser --no-tests=ignore)
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$(nproc)" --no-tests=error)
