// DISKSEED's data record: every buffer whose address goes to DOS or the BIOS (file
// names, stream buffers, the sector buffers, the text on its way to standard
// output). On DOS it is a static; on the host it lies in the simulated machine's
// conventional memory, the program's data segment, so that the addresses handed
// to pcsim's DOS and BIOS mean what they mean on DOS.
#pragma once
#include <stdint.h>

#include "diskseed/diskette.h"
#include "diskseed/dos_io.h"

namespace diskseed {

constexpr uint16_t kNameBytes = 16;
constexpr uint16_t kVerifiedCount = 3;

struct DiskseedData {
    char out_buffer[128];
    char template_name[kNameBytes];
    char verified_files[kVerifiedCount][kNameBytes];
    uint8_t boot_template[kSectorBytes];
    SectorBuffer sector_area;
    SectorBuffer check_area;
    InStream diskette_file;
    InStream local_file;
    uint8_t diskette_piece[kSectorBytes];
    uint8_t local_piece[kSectorBytes];
};

DiskseedData& data();

}  // namespace diskseed
