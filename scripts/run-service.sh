#!/usr/bin/env bash
# Installs what is missing, builds and runs ZvWarden in the foreground on its embedded defaults.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zorvane-ccache}
bash scripts/build.sh build
exe=build/ui/core/service/ZvWarden
if [ ! -x "$exe" ]; then
  echo "ZvWarden is not built yet: the service program does not exist in this version." >&2
  exit 1
fi
exec "$exe" "$@"
