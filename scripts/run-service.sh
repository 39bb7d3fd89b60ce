#!/usr/bin/env bash
# Installs what is missing, builds and runs ZvWarden in the foreground on its embedded
# defaults: data folder /var/lib/Zorvane/service/ (under $ZORVANE_ROOT when set), SQLite
# database there, the Linux flow device. Ctrl-C (SIGINT) or SIGTERM stops it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/zorvane-ccache}
# Paths relative to the checkout, so a fresh clone elsewhere still hits the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
ZV_TARGET=ZvWarden bash scripts/build.sh build
exe=build/ui/core/service/ZvWarden
if [ ! -x "$exe" ]; then
  echo "ZvWarden was not built." >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "ZvWarden reads the kernel's flow table and captures DNS replies: run this as root (sudo)." >&2
  exit 1
fi
data="${ZORVANE_ROOT:-}/var/lib/Zorvane/service"
mkdir -p "$data"
chmod 0700 "$data"
# The type database is built, not shipped in the data folder.
[ -f "$data/storage.db" ] || install -m 0600 build/ui/core/service/storage.db "$data/storage.db"
# Country look-ups read the GeoIP database of the geoip-database package.
geoip=/usr/share/GeoIP/GeoIP.dat
[ -f "$data/GeoIP.dat" ] || [ ! -f "$geoip" ] || install -m 0600 "$geoip" "$data/GeoIP.dat"
# Without a log.conf the service logs nothing; an empty one logs every level to the terminal.
[ -f "$data/log.conf" ] || install -m 0600 /dev/null "$data/log.conf"
exec "$exe" "$@"
