// Identification of the flash part: its codes from the platform file, from the
// file's procedure or from the part itself, then its row of the device table.
//
// A platform file that leaves an identification address at zero gets one from the
// flash window: the manufacturer code is read at the window's base, the lowest
// address of the file's block list with its low 16 bits cleared (so that the
// routines' command offsets land where the part decodes them), or, for a file
// without a block list, at the part's address that the file gives (rom_address);
// the device code at the byte after the manufacturer code's address.
#include "flash/identify.h"

#include "state/checkpoints.h"
#include "console/windows.h"
#include "flash/algorithms.h"
#include "flash/device_table.h"
#include "lib/strings.h"
#include "platform/platform_file.h"
#include "platform/platform_procs.h"
#include "state/errors.h"

namespace {

constexpr uint8_t kSectorEraseMfg = 0x1F;
constexpr uint8_t kChipErasePart = 0x08;
constexpr uint8_t kSectorErasePart = 0x99;  // the table's row for the same part erased by sectors
constexpr uint8_t kCheckpointPartSelected = 0x0F;
constexpr char kIdentifiedText[] = "       Identify flash part = ";

FlatAddress window_base() {
    const PlatformFile& pf = platform_file();
    FlatAddress lowest = 0xFFFFFFFFu;
    bool any = false;
    for (uint16_t i = 0;; ++i) {
        const BlockDescriptor* b = platform_block(i);
        if (!b) break;
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(b);
        bool zero = true;
        for (uint16_t k = 0; k < sizeof(BlockDescriptor); ++k) zero = zero && bytes[k] == 0;
        if (zero) break;
        if (b->flash_address < lowest) lowest = b->flash_address;
        any = true;
    }
    if (any) return lowest & 0xFFFF0000u;
    return (pf.rom_address >> 16) * 16 + (pf.rom_address & 0xFFFF);
}

}  // namespace

uint16_t probe_part_id(FlatAddress mfg_address, FlatAddress device_address) {
    // Every row's routine in turn, also where the previous row's was the same one.
    for (uint16_t i = 0; i < kDeviceRowsInUse; ++i) {
        const FlashDevice& d = device_row(i);
        if (d.mfg_id == 0) break;
        const uint16_t codes = uint16_t(d.part_id << 8 | d.mfg_id);
        if (flash_algorithm(d.algorithm).identify(mfg_address, device_address) == codes) return codes;
    }
    return 0;
}

void identify_part() {
    RunState& rs = run_state();
    const PlatformFile& pf = platform_file();
    function_list_mark(rs.function_list_index, MARK_CURRENT);
    function_list_redraw();
    rs.flash_mfg_id = pf.preset_mfg_id;
    rs.flash_part_id = pf.preset_part_id;
    if (option(OPT_NO_AUTOSENSE)) return;
    uint16_t codes;
    if (platform_proc_bound(platform_read_id)) {
        codes = call_platform_read_id(pf.preset_mfg_id, pf.preset_part_id);
        if (codes == 0) fatal_error(ERR_PLATFORM_ID);
    } else {
        FlatAddress mfg_at = pf.id_mfg_address;
        FlatAddress device_at = pf.id_device_address;
        if (mfg_at == 0) mfg_at = window_base();
        if (device_at == 0) device_at = mfg_at + 1;
        codes = probe_part_id(mfg_at, device_at);
        if (codes == 0) fatal_error(ERR_FLASH_ID_READ);
        if (uint8_t(codes) == kSectorEraseMfg && codes >> 8 == kChipErasePart && option(OPT_SECTOR_ERASE))
            codes = uint16_t(kSectorErasePart << 8 | kSectorEraseMfg);
    }
    rs.flash_mfg_id = uint8_t(codes);
    rs.flash_part_id = uint8_t(codes >> 8);
}

void select_part() {
    RunState& rs = run_state();
    const int16_t index = find_device(rs.flash_mfg_id, rs.flash_part_id);
    if (index < 0) fatal_error(ERR_PART_UNKNOWN);
    rs.flash_device_index = uint16_t(index);
    char text[sizeof kIdentifiedText + 20];
    str_copy(text, kIdentifiedText, sizeof text);
    str_append(text, device_name(index), sizeof text);
    function_list_write(rs.function_list_index, 0, text);
    function_list_mark(rs.function_list_index, MARK_DONE);
    rs.function_list_index++;
    function_list_redraw();
    checkpoint(rs.options, kCheckpointPartSelected);
}
