#!/usr/bin/env bash
# Updates the BIOS of a QEMU PC from a crisis diskette, for a person to watch:
#   scripts/qemu-crisis-update.sh BIOS.ROM PLATFORM.BIN FLASH.BIN [TORVEX options...]
# Makes a crisis diskette image (FreeDOS's KERNEL.SYS first, COMMAND.COM, a CONFIG.SYS
# without memory manager, an AUTOEXEC.BAT that runs TORVEX.EXE with the options, and
# TORVEX.EXE, PLATFORM.BIN and BIOS.ROM), lets DISKSEED.EXE install crisboot.bin on it
# (run on pcsim), then boots QEMU from it with a copy of FLASH.BIN as the machine's
# flash chip (-drive if=pflash). The updated flash is left beside the original as
# FLASH.updated.bin; the diskette as FLASH.crisis.img.
# Environment: BUILD_DIR (default build), FREEDOS_DIR (the FreeDOS boot diskettes),
# QEMU_DISPLAY (a QEMU -display value; default: QEMU's window with $DISPLAY, else curses),
# FLASH_IDS ("0x89 0x7c": the identification codes QEMU's chip gives).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 3 ]; then
  sed -n '2,3p' "$0" | sed 's/^# //'
  exit 2
fi
rom="$(realpath "$1")"; platform="$(realpath "$2")"; flash="$(realpath "$3")"; shift 3
options="$*"
build="${BUILD_DIR:-$here/build}"
for f in "$build/TORVEX.EXE" "$build/DISKSEED.EXE" "$build/crisboot.bin" "$build/pcsim"; do
  [ -e "$f" ] || { echo "missing $f: run scripts/build.sh first" >&2; exit 1; }
done
freedos="${FREEDOS_DIR:-}"
[ -n "$freedos" ] || freedos="$build/freedos"   # unpacked there by the build
[ -e "$freedos/boot-1440k.img" ] || { echo "FreeDOS boot diskettes not found in $freedos: run scripts/build.sh, or set FREEDOS_DIR" >&2; exit 1; }
read -r id0 id1 <<< "${FLASH_IDS:-0x89 0x7c}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mcopy -n -i "$freedos/boot-1440k.img" ::/KERNEL.SYS ::/COMMAND.COM "$work/"
printf 'FILES=20\r\nSHELL=A:\\COMMAND.COM /E:512 /P\r\n' > "$work/CONFIG.SYS"
printf '@ECHO OFF\r\nA:\\TORVEX.EXE %s\r\n' "$options" > "$work/AUTOEXEC.BAT"
cp "$build/TORVEX.EXE" "$build/DISKSEED.EXE" "$build/crisboot.bin" "$work/"
cp "$platform" "$work/PLATFORM.BIN"
cp "$rom" "$work/BIOS.ROM"

disk="${flash%.*}.crisis.img"
rm -f "$disk"
mkfs.fat -C "$disk" 1440 > /dev/null
mcopy -i "$disk" "$work/KERNEL.SYS" ::/          # first: crisboot.bin starts the first file
mcopy -i "$disk" "$work/COMMAND.COM" "$work/CONFIG.SYS" "$work/AUTOEXEC.BAT" \
      "$work/TORVEX.EXE" "$work/PLATFORM.BIN" "$work/BIOS.ROM" ::/

printf '{"diskette": {"image": "%s"}}\n' "$disk" > "$work/board.json"
# pcsim's exit status is DISKSEED's own when it ended by its exit.
status=0
record="$("$build/pcsim" run "$work/board.json" --dir "$work" --json -- "$work/DISKSEED.EXE")" || status=$?
printf '%s' "$record" | sed -n 's/^ *"stdout": "\(.*\)",$/\1/p' | sed 's/\\r\\n/\n/g; s/\\\\/\\/g'
echo
[ "$status" = "0" ] || { echo "DISKSEED ended with status $status: the diskette is not ready" >&2; exit 1; }

updated="${flash%.*}.updated.bin"
cp "$flash" "$updated"
display=()
if [ -n "${QEMU_DISPLAY:-}" ]; then display=(-display "$QEMU_DISPLAY")
elif [ -z "${DISPLAY:-}" ]; then display=(-display curses)
fi
echo "booting QEMU from $disk with $updated as its flash"
qemu-system-i386 -machine pc -m 32 "${display[@]}" -nic none -no-reboot \
  -drive "file=$updated,format=raw,if=pflash" \
  -global driver=cfi.pflash01,property=device-width,value=1 \
  -global "driver=cfi.pflash01,property=id0,value=$id0" \
  -global "driver=cfi.pflash01,property=id1,value=$id1" \
  -drive "file=$disk,format=raw,if=floppy" -boot a \
  -serial "file:$work/serial.txt" || true
[ -s "$work/serial.txt" ] && cat "$work/serial.txt"
if cmp -s "$flash" "$updated"; then
  echo "the flash is unchanged: $updated"
else
  echo "the updated flash: $updated (the original: $flash)"
fi
