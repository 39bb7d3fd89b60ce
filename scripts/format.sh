#!/usr/bin/env bash
# Formats the C++ sources with .clang-format (clang-format 14); with --check, lists the files
# that differ and fails. The BPF programs keep the kernel's own style.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'ui/*.cpp' 'ui/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' | grep -v '/bpf/')
if [ "${1:-}" = "--check" ]; then
  bad=$(printf '%s\n' "${files[@]}" | xargs -P"$(nproc)" -n20 clang-format-14 --style=file --dry-run 2>&1 | grep -o '^[^:]*:' | sort -u || true)
  [ -z "$bad" ] && exit 0
  echo "format: these files differ from .clang-format (bash scripts/format.sh):"; echo "$bad"; exit 1
fi
printf '%s\n' "${files[@]}" | xargs -P"$(nproc)" -n20 clang-format-14 -i --style=file
