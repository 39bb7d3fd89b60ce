#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks) and runs every test,
# then runs the tests of parsers of outside data again under AddressSanitizer and UBSan,
# and their libFuzzer targets for ZV_FUZZ_SECONDS (30) each.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
# The desktop program's folders include one another one way only, named values stand
# where a name exists (packet types in the stores, firewall modes), and each log name
# names a function of its file (seconds).
python3 scripts/check-gui-includes.py
bash scripts/check-named-values.sh
python3 scripts/check-log-names.py
bash scripts/deps.sh
# The sources keep .clang-format (seconds; clang-format comes with deps.sh).
bash scripts/format.sh --check
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zorvane-ccache}
# Paths relative to the checkout, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# Parsers of outside data first, under the sanitizers (only their tests are built there).
# Warnings are errors in every build here (ZV_WERROR); a plain build only shows them.
ZV_TARGET=parser_tests bash scripts/build.sh build-asan -DZV_SANITIZE=ON -DZV_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1"
(cd build-asan && ctest --output-on-failure -j "$(nproc)" -L parser --no-tests=ignore)
# The same parsers under libFuzzer (Debian's clang), each for a bounded time from the
# seeds in fuzz/corpus; only the libraries they need are built there.
# Clang checks the lock annotations here too (-Wthread-safety, an error with ZV_WERROR),
# with every library of the platform layer built beside the fuzz targets for that.
CC=clang-14 CXX=clang++-14 ZV_TARGET="fuzz_targets libplatform_libs" bash scripts/build.sh build-fuzz -DZV_FUZZ=ON -DZV_WERROR=ON \
  -DZV_BUILD_BENCH=OFF "-DZV_ONLY_LIBS=libplatform;libcore;libtools;libpkt;iptools;libinet;libsess;libproto;libio" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1"
(cd build-fuzz && ctest --output-on-failure -j "$(nproc)" -L fuzz --no-tests=error)
bash scripts/build.sh build -DZV_WERROR=ON
# clang-tidy's bugprone and performance checks on the sources this build compiled.
python3 scripts/tidy.py build
(cd build && ctest --output-on-failure -j "$(nproc)" --no-tests=error)
