// The input of fuzz_diskseed, packed as fuzz_packing.h lays it out: the command
// tail, then these files. Shared by the target and its seed writer.
#pragma once
#include <stddef.h>

namespace diskseedfuzz {

enum Part : size_t {
    kControls,     // the control bytes below; missing ones count as 0
    kTemplate,     // crisboot.bin in the current directory
    kSectorMask,   // XORed onto the diskette's first sector as it was formatted
    kDisketteTorvex, kLocalTorvex,
    kDiskettePlatform, kLocalPlatform,
    kDisketteBios, kLocalBios,
    kPartCount
};

enum Control : size_t {
    kMissing,      // bit 0: no template; bits 1-3: no diskette copy, bits 4-6: no local copy (in file order)
    kFaultFrom,    // INT 13h calls fail from this one on (modulo 16; 0: none)
    kFaultCount,   // that many of them (modulo 8; 0: every one from there)
    kFaultStatus,  // with this status (0 stands for 80h)
    kFormat,       // modulo 5: 360 KB, 720 KB, 1.2 MB, 1.44 MB, a 360 KB file system on an image of no standard size
    kControlCount
};

}  // namespace diskseedfuzz
