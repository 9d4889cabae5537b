#!/usr/bin/env bash
# Configures and builds both targets: the host build with pcsim and the tests, and
# the DOS executables. Prints the DOS executables' sizes; the whole log on failure.
# Arguments go to cmake's configuration (scripts/build.sh -DTORVEX_SANITIZE=ON).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" && cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
  cat "$log"
  echo "build failed" >&2
  exit 1
fi
grep -E '\.EXE: code' "$log" | sed 's/^-- //' || true
