#!/usr/bin/env bash
# The main job: runs TORVEX.EXE on pcsim's built-in demo board with a platform file
# built from tools/examples/demo-platform.json and a BIOS image built from
# tools/examples/demo-bios.json, and prints the run record and the final screen
# (extra arguments go to TORVEX.EXE).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo"
cp "$build/TORVEX.EXE" "$demo/"
"$build/tools/mkplatform" "$here/tools/examples/demo-platform.json" -o "$demo/PLATFORM.BIN"
"$build/tools/mkbios" "$here/tools/examples/demo-bios.json" -o "$demo/BIOS.ROM" > /dev/null
"$build/pcsim" run --demo --dir "$demo" --screen text -- "$demo/TORVEX.EXE" "$@"
