#!/usr/bin/env bash
# One command: install what is missing, build, and run zor inside the device
# sandbox against the platform and transceiver peers with a population of tags.
#   scripts/run.sh [--duration S] [--tags N] [--rate R] [--payload BYTES]
# Shows the links, heartbeats and reports per second live until Ctrl-C or the
# given duration, then a summary. The sandbox ends everything it started.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZOR_BUILD_DIR:-$here/build}
if [ -z "${ZOR_RUN_NO_BUILD:-}" ]; then
  "$here/scripts/deps.sh"
  cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target zor
fi
export ZOR_BUILD_DIR=$build ZOR_SOURCE_DIR=$here
exec "$here/tests/sandbox/sandbox" --cwd "$here/tests" -- /usr/bin/python3 "$here/scripts/road_demo.py" "$@"
