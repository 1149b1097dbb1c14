#!/usr/bin/env bash
# Fuzzes every decoder that takes outside bytes (tests/fuzz/*_fuzz.cpp) with
# libFuzzer, the targets side by side, each for the given time, starting from
# its seed corpus and the inputs of past findings. Prints per target the
# executions, the corpus it grew and its findings (kept under
# build-fuzz/fuzz-work/<name>/findings/); fails when there is any.
#
#   scripts/fuzz.sh [SECONDS] [NAME...]      SECONDS per target (default 600), NAME: e.g. dispatcher
#
# ZOR_FUZZ_JOBS (default: 6, at most the cores) targets run at a time.
# A finding is mended and its input kept as tests/fuzz/regressions/<name>/<what>,
# which the ctest entry fuzz_replay_<name> replays in every build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
shift || true
build=$here/build-fuzz
work=$build/fuzz-work

"$here/scripts/deps.sh" clang libclang-rt-dev

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_FUZZ=ON >/dev/null
cmake --build "$build" -j"${ZOR_JOBS:-$(nproc)}" --target fuzz_targets >/dev/null

names=("$@")
if ((${#names[@]} == 0)); then
  for f in "$here"/tests/fuzz/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    names+=("$n")
  done
fi
jobs=${ZOR_FUZZ_JOBS:-6}
(( jobs > $(nproc) )) && jobs=$(nproc)

run_one() {
  local name=$1 dir=$work/$1
  rm -rf "$dir/findings"
  mkdir -p "$dir/corpus" "$dir/findings"
  "$build/tests/fuzz/fuzz_$name" "$dir/corpus" "$here/tests/fuzz/corpus/$name" \
    $( [ -d "$here/tests/fuzz/regressions/$name" ] && echo "$here/tests/fuzz/regressions/$name" ) \
    -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" >"$dir/log" 2>&1 || true
}
export -f run_one
export build work here seconds
printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'

status=0
printf '%-20s %8s %12s %10s %8s %s\n' target seconds executions "exec/s" corpus findings
for name in "${names[@]}"; do
  dir=$work/$name
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  findings=$(find "$dir/findings" -type f | wc -l)
  corpus=$(find "$dir/corpus" -type f | wc -l)
  printf '%-20s %8s %12s %10s %8s %s\n' "$name" "$seconds" "${execs:-?}" \
    "$(( ${execs:-0} / (seconds > 0 ? seconds : 1) ))" "$corpus" "$findings"
  if (( findings > 0 )) || [ -z "$execs" ]; then
    status=1
    grep -E "ERROR|SUMMARY|invariant broken|runtime error" "$dir/log" | head -5 | sed "s/^/  $name: /"
    find "$dir/findings" -type f | sed "s/^/  $name: kept /"
  fi
done
exit $status
