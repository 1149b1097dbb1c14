#!/usr/bin/env bash
# One command: install what is missing, configure, build, run every test.
#   scripts/test.sh [build-dir] [extra cmake arguments...]
# ZOR_JOBS (default: the cores) builds and tests at a time; the other stage
# scripts (fuzz.sh, tsan.sh, target-test.sh) take it too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
shift || true
"$here/scripts/deps.sh"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
cmake --build "$build" -j"${ZOR_JOBS:-$(nproc)}"
ctest --test-dir "$build" -j"${ZOR_JOBS:-$(nproc)}" --output-on-failure ${ZOR_CTEST_ARGS:-}
