#!/usr/bin/env bash
# The main job: TORVEX.EXE updates the BIOS of a virtual board on pcsim.
#
#   1. A whole update: the board of tools/examples/demo-board.json (a 128 KB
#      AM29F010 holding the old BIOS, the chipset's write enable that the platform
#      file's begin procedure sets), the platform file of
#      tools/examples/demo-platform.json (eight 16 KB sectors; the seventh is kept
#      by a SAVE and RESTORE pair around its erase). The screens as the user sees
#      them (ANSI), PNG frames of the confirmation, the programming and the final
#      window, then the run record and a check of the flash against the image.
#   2. The crisis path: the same update with a sector that will not erase. The
#      run stays in the alarm loop that asks for the crisis diskette; the flash is
#      left as the fault left it.
# Extra arguments go to TORVEX.EXE in the first run.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$here/build}"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo/update" "$demo/crisis"

# The images: 128 KB each, the old one on the chip, the new one in BIOS.ROM.
make_image() { yes "$1" | tr -d "\n" | head -c 131072 || true; }
for d in update crisis; do
  cp "$build/TORVEX.EXE" "$demo/$d/"
  "$build/tools/mkplatform" "$here/tools/examples/demo-platform.json" -o "$demo/$d/PLATFORM.BIN"
  make_image "old BIOS 1.0 of the demo board - " > "$demo/$d/OLD.ROM"
  make_image "NEW BIOS 2.0 for the demo board + " > "$demo/$d/BIOS.ROM"
done
sed "s|\"contents\": \"OLD.ROM\"|\"contents\": \"$demo/update/OLD.ROM\"|" \
  "$here/tools/examples/demo-board.json" > "$demo/update/board.json"
# The crisis board: sector 3 (chip offset C000h) will not erase; the alarm loop
# runs until the time limit ends the run.
sed -e "s|\"contents\": \"OLD.ROM\"|\"contents\": \"$demo/crisis/OLD.ROM\", \"faults\": {\"unerasable\": [\"0xC000\"]}|" \
    -e 's|"time_limit_ms": 120000|"time_limit_ms": 40000|' \
  "$here/tools/examples/demo-board.json" > "$demo/crisis/board.json"

echo "=== 1. A whole update of the demo board ==="
start=$(date +%s%N)
"$build/pcsim" run "$demo/update/board.json" --dir "$demo/update" --screen ansi --png "$demo/final.png" \
  --frame 1000:"$demo/confirmation.png" --frame 6800:"$demo/programming.png" \
  --flash-out "$demo/update/flash" -- "$demo/update/TORVEX.EXE" "$@" | tee "$demo/update/record.txt" \
  || status=$?
end=$(date +%s%N)
echo "pcsim's exit status: ${status:-0} (121: TORVEX.EXE restarted the machine, as it does after an update)"

# The flash as it must be: the new image, except sector 6 (18000h-1BFFFh), kept.
expected="$demo/update/expected.bin"
{ head -c 98304 "$demo/update/BIOS.ROM"; tail -c +98305 "$demo/update/OLD.ROM" | head -c 16384;
  tail -c +114689 "$demo/update/BIOS.ROM"; } > "$expected"
echo
echo "--- the flash after the update ---"
if cmp -s "$expected" "$demo/update/flash/bios.bin"; then
  echo "flash equals the image, except the kept sector (18000h-1BFFFh), which holds its old contents"
else
  echo "flash differs from the image:"; cmp "$expected" "$demo/update/flash/bios.bin" | head -3
fi
echo "host time of the whole run: $(( (end - start) / 1000000 )) ms"
echo "frames: $demo/confirmation.png $demo/programming.png $demo/final.png"

echo
echo "=== 2. The crisis path: a sector that will not erase ==="
"$build/pcsim" run "$demo/crisis/board.json" --dir "$demo/crisis" --screen ansi --png "$demo/crisis.png" \
  --flash-out "$demo/crisis/flash" -- "$demo/crisis/TORVEX.EXE" | tee "$demo/crisis/record.txt" \
  || crisis_status=$?
echo "pcsim's exit status: ${crisis_status:-0} (124: the time limit ended the run, the alarm loop still going)"
echo
echo "--- the flash after the fault ---"
new_prefix=$(cmp -s <(head -c 49152 "$demo/crisis/BIOS.ROM") <(head -c 49152 "$demo/crisis/flash/bios.bin") && echo yes || echo no)
old_rest=$(cmp -s <(tail -c +65537 "$demo/crisis/OLD.ROM") <(tail -c +65537 "$demo/crisis/flash/bios.bin") && echo yes || echo no)
echo "sectors 0-2 hold the new image: $new_prefix; sectors 4-7 hold the old BIOS: $old_rest"
echo "frame: $demo/crisis.png"
