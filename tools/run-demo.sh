#!/usr/bin/env bash
# Installs what the build needs, builds everything, writes the demo network beside the programs
# (once: build/full/bin/Network, the network folder the programs use by default) and starts
# quorvex on it. Without a display it shows the network from the command line instead: its check,
# and the first events of a server's log as the admin computer sees them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/tools/install-deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$root/build/full" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/full" --parallel "$(nproc)"
bin="$root/build/full/bin"
network="$bin/Network"
[ -e "$network/network.json" ] || "$bin/quorvex-cli" network demo "$network"
"$bin/quorvex-cli" network check "$network"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ "${QT_QPA_PLATFORM:-}" = offscreen ]; then
  exec "$bin/quorvex" "$@"
fi
echo
echo "No display to show quorvex on (run it under X, Wayland or xvfb-run: $bin/quorvex)."
echo "The first events of SRV01's Application log, with the texts of ADMINPC's message files:"
"$bin/quorvex-cli" log export "$network/machines/SRV01/logs/Application.evt" --computer ADMINPC \
  --network "$network" | sed -n '1,40p' # reads it all: no broken pipe under pipefail
