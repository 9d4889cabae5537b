// What PCPROBE.EXE prints for each probe, on pcsim and in DOSBox: one table for
// both layers. Where DOSBox is more lenient than a PC (it enforces no real-mode
// segment limits) its line says so.
#pragma once

namespace pcprobe {

struct Probe {
    const char* name;
    const char* pcsim;   // what a PC prints, and pcsim with it
    const char* dosbox;
};

constexpr Probe kProbes[] = {
    {"memory", "memory kb 0280\r\nvideo bits 0002\r\n", "memory kb 0280\r\nvideo bits 0002\r\n"},
    {"clock", "clock ok\r\n", "clock ok\r\n"},
    {"keystatus", "key waiting, ax 1C0D\r\n", "key waiting, ax 1C0D\r\n"},
    {"timer", "timer chained to 1Ch\r\n", "timer chained to 1Ch\r\n"},
    {"unserved", "INT 0Dh returned, ax 4242\r\n", "INT 0Dh returned, ax 4242\r\n"},
    {"limit", "word at FFFFh: exception 13\r\n", "word at FFFFh: read\r\n"},
};

}  // namespace pcprobe
