#!/usr/bin/env bash
# The desktop program idle with the graph page shown, under a private Xvfb: its CPU time
# (user + system, from /proc) over SECONDS at the default window size and at 1920x1080,
# against the goal of 1% of a core. Usage: idle_cpu.sh BUILD_DIR [SECONDS] [RUNS]
set -euo pipefail
build=$1
secs=${2:-25}
runs=${3:-3}
exe=$build/ui/gui/src/app/Zorvane
work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 10 -u "$fd" display
display=:$display
tick=$(getconf CLK_TCK)

measure() {
  local geometry=$1 d
  d=$(mktemp -d "$work/run.XXXX")
  mkdir -p "$d/root" "$d/cfg/run"
  chmod 700 "$d/cfg/run"
  DISPLAY=$display QT_QPA_PLATFORM=xcb ZORVANE_ROOT=$d/root XDG_CONFIG_HOME=$d/cfg HOME=$d/cfg \
    XDG_RUNTIME_DIR=$d/cfg/run "$exe" ${geometry:+-geometry "$geometry"} >"$d/log" 2>&1 &
  local pid=$!
  # Start-up settles first.
  sleep 5
  local a b
  a=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep "$secs"
  b=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "scale=2; ($b - $a) * 100 / ($secs * $tick)" | bc
}

printf '%-22s %8s %8s  %s\n' "idle, graph page" "goal %" "cpu %" ""
for geometry in "" "1920x1080+0+0"; do
  for ((r = 1; r <= runs; r++)); do
    cpu=$(measure "$geometry")
    met=$(echo "$cpu < 1" | bc)
    printf '%-22s %8s %8s  %s\n' "${geometry:-default size}" 1 "$cpu" "$([ "$met" = 1 ] && echo met || echo not met)"
  done
done
