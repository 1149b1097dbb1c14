#!/usr/bin/env bash
# ThreadSanitizer over the unit tests, the process-level tests and a run of
# zor on the report road, with Debian's libzmq rebuilt with the race detector
# (scripts/tsan_libzmq.sh) so that its hand-offs between threads are seen.
# Every program of the build writes its reports below <build>/test-logs/tsan;
# the stage fails when a test fails or any report was written. Only libzmq's
# own internals are suppressed (cmake/tsan_defaults.cpp.in).
#
#   scripts/tsan.sh [build-dir]       (default: build-tsan)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-tsan}
"$here/scripts/deps.sh"
lib=$("$here/scripts/tsan_libzmq.sh")
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_SANITIZE=thread -DZOR_TSAN_LIBDIR="$lib" >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-$(nproc)}" >/dev/null
reports=$build/test-logs/tsan
mkdir -p "$reports"
rm -f "$reports"/report.*

status=0
ctest --test-dir "$build" -j"${ZOR_JOBS:-$(nproc)}" --output-on-failure -L 'unit|system' || status=1
ZOR_BUILD_DIR=$build /usr/bin/python3 "$here/bench/report_road.py" --build "$build" --duration 10 --idle 5 --tags 20 --only 100 \
  || status=1

found=$(find "$reports" -name 'report.*' | wc -l)
if (( found > 0 )); then
  echo "ThreadSanitizer: $found report(s)"
  for f in "$reports"/report.*; do
    echo "== $f"
    cat "$f"
  done | head -400
  status=1
else
  echo "ThreadSanitizer: no report"
fi
exit $status
