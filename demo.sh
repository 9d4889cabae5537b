#!/usr/bin/env bash
# The main job: runs TORVEX.EXE on pcsim's built-in demo board and prints the run
# record (extra arguments go to TORVEX.EXE).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
demo="$build/demo"
mkdir -p "$demo"
cp "$build/TORVEX.EXE" "$demo/"
"$build/pcsim" run --demo --dir "$demo" --screen text -- "$demo/TORVEX.EXE" "$@"
