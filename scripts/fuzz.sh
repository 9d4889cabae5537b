#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each for a given time, all
# at once. Every target keeps a working corpus in build-fuzz/corpus/TARGET, which
# grows from run to run, next to its seeds; a crash or a broken invariant leaves
# its input in build-fuzz/artifacts/ and fails the script.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 10 seconds, every target
#
# Prints, per target, the executions run and the coverage reached (libFuzzer's
# cov: edges, ft: features). To replay an input: build-fuzz/tests/fuzz/TARGET FILE.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${FUZZ_BUILD_DIR:-$here/build-fuzz}"
seconds="${1:-10}"
shift || true

mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S "$here" -B "$build" -DTORVEX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
         -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log"
  echo "fuzz build failed" >&2
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(grep -v '^$' "$build/fuzz_targets.txt")  # written by tests/fuzz/CMakeLists.txt
fi

mkdir -p "$build/artifacts" "$build/logs"
export LSAN_OPTIONS="suppressions=$here/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/seeds/$t"
  # -timeout: one input may take at most 120 s of real time. Every run on a
  # board ends at its simulated-time limit; a platform procedure that loops until
  # that limit takes about 5 s of host time under the sanitizers, several times
  # that on a loaded machine, and must not count as a hang. A host-side loop that
  # never ends still does. -rss/-malloc_limit: a parser may not ask for more than
  # 1 GB.
  ( cd "$build" && "$build/tests/fuzz/$t" -max_total_time="$seconds" -timeout=120 -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
      "$build/corpus/$t" "$build/seeds/$t" >"$build/logs/$t.log" 2>&1 ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    done_line="$(grep -E '^#[0-9]+[[:space:]]+DONE' "$build/logs/$t.log" | tail -1 || true)"
    execs="$(grep -E '^stat::number_of_executed_units:' "$build/logs/$t.log" | awk '{print $2}' || true)"
    cov="$(sed -nE 's/.* cov: ([0-9]+) ft: ([0-9]+) .*/cov \1 ft \2/p' <<<"$done_line")"
    printf '%-28s ok   %8s executions  %s\n' "$t" "${execs:-?}" "${cov:-?}"
  else
    failed=1
    printf '%-28s FAILED (log: %s)\n' "$t" "$build/logs/$t.log"
    grep -E 'invariant broken|ERROR: |SUMMARY|Test unit written' "$build/logs/$t.log" | head -5 | sed 's/^/    /'
  fi
done
exit "$failed"
