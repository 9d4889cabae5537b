// platview: what a platform file holds and what the flash utility will make of
// it, for board makers, before a board is touched.
//   platview PLATFORM.BIN [--part NAME|MM/DD] [--map FILE.png]
// The file is loaded and validated by the utility's own code, built for the host,
// on a virtual PC (as biosview reads images): the header fields, the option word,
// the procedure table and what was bound, the device rows, the block list with the
// addresses the block engine writes (XORed), the validation's verdict and the
// block engine's own check of the list against the part. Warnings name what will
// fail or surprise on a real board. --map draws the flash map: the part's erase
// units as a strip, each block's steps on it, the regions kept and what the
// update writes.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "flash/block_engine.h"
#include "flash/device_table.h"
#include "platform/platform_file.h"
#include "platform/platform_procs.h"
#include "run/command_line.h"
#include "state/errors.h"
#include "state/run_state.h"
#include "sim/flash/flash_parts.h"
#include "sim/board/machine.h"
#include "target/host/host_run.h"
#include "builders/command_line.h"
#include "tools/picture.h"

namespace fs = std::filesystem;
using picture::hex;
using picture::size_text;

namespace {

constexpr uint64_t kFourGb = 0x100000000ull;
constexpr uint32_t kFileRead = 8192;  // what the utility reads of the file
constexpr uint16_t kMaxListed = 512;  // bound on the descriptors listed

struct Options {
    std::string file;
    std::string part;  // pcsim name or MM/DD; empty: the file's preset codes
    std::string map;
};

struct Block {
    uint16_t index;
    BlockDescriptor d;
};

// What the utility made of the file.
struct Inspection {
    std::vector<uint8_t> bytes;
    PlatformFile header{};  // as the file holds it (validation clears tables of 0.10 files)
    std::vector<Block> blocks;
    std::vector<FlashDevice> rows;
    int16_t validation = 0;          // 0: accepted
    bool procedures_bound = false;   // validation got as far as binding
    bool bound[kPlatformProcCount] = {};
    // The part the block list is checked against: the utility's row and pcsim's.
    int16_t device_index = -1;
    uint8_t mfg = 0, dev = 0;
    const pcsim::ChipPart* chip = nullptr;
    std::optional<int16_t> list_check;  // the block engine's check: 0 or its error
    std::string list_check_text;        // the text that names the check's cause
    uint32_t address_xor = 0;
    std::vector<std::string> warnings;
};

std::string flag_names(uint16_t flags) {
    static const struct {
        uint16_t bit;
        const char* name;
    } kFlags[] = {{BLOCK_SAVE, "SAVE"}, {BLOCK_RESTORE, "RESTORE"}, {BLOCK_ZERO, "ZERO"},
                  {BLOCK_ERASE, "ERASE"}, {BLOCK_PROGRAM, "PROGRAM"}};
    std::string out;
    uint16_t rest = flags;
    for (const auto& f : kFlags)
        if (flags & f.bit) {
            out += (out.empty() ? "" : " ") + std::string(f.name);
            rest = uint16_t(rest & ~f.bit);
        }
    if (rest) out += (out.empty() ? "" : " ") + std::string("(other bits ") + hex(rest) + ")";
    return out.empty() ? "none" : out;
}

std::string option_names(uint32_t word) {
    static const struct {
        uint32_t bit;
        const char* name;
    } kOptions[] = {
        {OPT_NO_AUTOSENSE, "/A preset codes"}, {OPT_BACKUP, "/BU backup"}, {OPT_ONLY_IF_DIFFERENT, "/N"},
        {OPT_PRODUCTION, "/P production"}, {OPT_SILENT, "/S silent"}, {OPT_VERIFY_BLOCKS, "/V verify"},
        {OPT_PLATFORM_STRING, "/PF"}, {OPT_SAME_PART_NUMBER, "/PN"}, {OPT_VERIFY_CHECKSUM, "/CS checksum"},
        {OPT_NO_BIOS_INFO, "/NOBIOSINFO"}, {OPT_SECTOR_ERASE, "/SE"}, {OPT_DMI_MODE_3, "DMI mode 3"},
        {OPT_REMOTE, "/REMOTE"}, {OPT_NO_OLDER, "/NOB"}, {OPT_CLEAR_CMOS, "/C clear CMOS"},
        {OPT_OVERRIDE_PLATFORM, "/O"}, {OPT_NO_XMS_CHECK, "/X"}, {OPT_CHECK_SIZE, "/I size check"},
        {OPT_RETRY, "/R retry"}, {OPT_ZERO_FIRST, "/Z zero first"}, {OPT_SWAP_DETECT, "swap detect"},
        {OPT_READ_OUT, "/RO read out"}, {OPT_MULTI_NORMAL, "/SO=NORMAL"}, {OPT_MULTI_COMPAT, "/SO=COMPAT"},
        {OPT_MANUFACTURING, "/MFG"}, {OPT_COMMAND_LINE, "command line"}, {OPT_EXIT, "/EXIT"},
    };
    std::string out;
    for (const auto& o : kOptions)
        if (word & o.bit) out += (out.empty() ? "" : ", ") + std::string(o.name);
    return out.empty() ? "none" : out;
}

std::string field_text(const char* field, size_t width) {
    std::string s;
    for (size_t i = 0; i < width && field[i]; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        s += (c >= 0x20 && c < 0x7F) ? char(c) : '.';
    }
    return s;
}

std::string error_text(int16_t code) {
    const char* m = error_message(code);
    return "error " + std::to_string(code) + " (\"" + (m ? m : "?") + "\")";
}

// Loads and validates the file with the utility's code on a virtual PC whose DOS
// drive holds it as PLATFORM.BIN.
void run_utility(Inspection& in, const std::string& dir) {
    pcsim::Board board = pcsim::demo_board();
    board.keys = "";
    board.time_limit_ms = 5000;
    board.dos.directory = dir;
    pcsim::Machine m(board);
    host::attach(m);
    program_data_reset();
    device_table_reset();
    RunState& rs = run_state();
    static char path[] = "C:\\TORVEX.EXE";
    static char* argv[] = {path, nullptr};
    bool loaded = false;
    try {
        rs.options |= kStartOptions;
        command_line_step(1, argv);
        platform_file_load();
        loaded = true;
        // The tables as the file holds them, read through the utility's bounded
        // readers before validation (a 0.10 file loses them there).
        for (uint16_t k = 0; k < kMaxListed; ++k) {
            const BlockDescriptor* d = platform_block(k);
            if (!d || (d->size == 0 && d->image_offset == 0 && d->flash_address == 0 && d->flags == 0)) break;
            in.blocks.push_back(Block{k, *d});
        }
        for (uint16_t k = 0; k < kMaxListed; ++k) {
            const uint8_t* r = platform_device_row(k);
            if (!r || r[0] == 0 || r[1] == 0) break;
            FlashDevice row;
            std::memcpy(&row, r, sizeof row);
            in.rows.push_back(row);
        }
        platform_file_validate();
    } catch (const pcsim::RunEndSignal&) {
        in.validation = rs.error_code ? rs.error_code : int16_t(-1);
    }
    if (!loaded && in.validation == 0) in.validation = -8;
    for (int p = 0; p < kPlatformProcCount; ++p) in.bound[p] = platform_proc_bound(PlatformProc(p));
    // Binding is validation's step 6: the refusals after it leave the procedures bound.
    in.procedures_bound = in.validation == 0 || in.validation == ERR_PLATFORM_PARAMS ||
                          in.validation == ERR_DEVICE_TABLE_FULL || in.validation == ERR_DEVICE_TABLE_TYPE ||
                          in.validation == ERR_SAVE_RESTORE_COMBINED || in.validation == ERR_SAVE_WITHOUT_RESTORE;
    // The part: named on the command line, else the preset codes.
    if (in.mfg || in.dev) in.device_index = find_device(in.mfg, in.dev);
    if (in.validation == 0 && in.device_index >= 0 && !in.blocks.empty()) {
        rs.flash_device_index = uint16_t(in.device_index);
        rs.flash_mfg_id = in.mfg;
        rs.flash_part_id = in.dev;
        const BlockDescriptor* list = platform_block(0);
        if (list) {
            try {
                check_block_list(list);
                in.list_check = 0;
            } catch (const pcsim::RunEndSignal&) {
                in.list_check = rs.error_code;
                if (rs.error_text) in.list_check_text = rs.error_text;
            }
        }
    }
    host::detach();
}

uint64_t part_bytes(const Inspection& in) {
    if (in.device_index >= 0) return uint64_t(device_row(uint16_t(in.device_index)).size_kb) * 1024;
    if (in.chip) return in.chip->size();
    return in.header.rom_size;
}

bool writes(uint16_t flags) { return flags & (BLOCK_ZERO | BLOCK_ERASE | BLOCK_PROGRAM); }

// The board maker's warnings: what will fail, and what will do what few mean.
void find_warnings(Inspection& in) {
    auto warn = [&](const std::string& w) { in.warnings.push_back(w); };
    const PlatformFile& h = in.header;
    const std::string version(h.version, 4);
    if (in.bytes.size() > kFileRead)
        warn("the file is " + std::to_string(in.bytes.size()) + " bytes: the utility reads the first 8192, the rest "
             "is never seen");
    if (version != "2.00" && version != "0.10")
        warn("version \"" + field_text(h.version, 4) + "\": the utility knows only 2.00 and 0.10 and refuses the file "
             "with " + error_text(ERR_PLATFORM_VERSION));
    if (version == "0.10" && (h.block_table_offset || h.device_table_offset))
        warn("a 0.10 file's block list and device rows are cleared by validation: the part's default layout is used "
             "and the rows are never merged");
    if (version == "2.00" && h.block_table_offset && (h.block_table_offset & 0xFFFF) + 16 > kFileRead)
        warn("the block list starts at " + hex(h.block_table_offset & 0xFFFF) + ", beyond the 8192 bytes read");
    if (h.device_table_offset && (h.device_table_offset & 0xFFFF) + kPlatformDeviceRowSize > kFileRead)
        warn("the device rows start at " + hex(h.device_table_offset & 0xFFFF) + ", beyond the 8192 bytes read");
    if (version == "2.00" && !in.blocks.empty() && in.blocks.size() < kMaxListed) {
        const Block& last = in.blocks.back();
        const uint32_t end = (h.block_table_offset & 0xFFFF) + uint32_t(last.index + 1) * 16;
        if (end + 16 > kFileRead)
            warn("the block list runs to the end of the 8192 bytes read without its all-zero end record");
    }
    if (h.platform_title[0] && std::memchr(h.platform_title, 0, sizeof h.platform_title) == nullptr)
        warn("the title fills all 12 bytes without an ending zero: the utility shows the 12 characters");
    const uint64_t size = part_bytes(in);
    const uint64_t base = kFourGb - size;
    // The pairing check stops at the first block with a zero size, image offset
    // or flash address, so SAVE and RESTORE flags after it go unchecked.
    for (size_t i = 0; i < in.blocks.size(); ++i) {
        const BlockDescriptor& d = in.blocks[i].d;
        if (d.size && d.image_offset && d.flash_address) continue;
        for (size_t j = i + 1; j < in.blocks.size(); ++j)
            if (in.blocks[j].d.flags & (BLOCK_SAVE | BLOCK_RESTORE)) {
                warn("block " + std::to_string(in.blocks[i].index) + " has a zero " +
                     (d.size == 0 ? "size" : d.image_offset == 0 ? "image offset" : "flash address") +
                     ": validation's SAVE/RESTORE pairing check stops there and does not see block " +
                     std::to_string(in.blocks[j].index) + "'s " + flag_names(in.blocks[j].d.flags & (BLOCK_SAVE | BLOCK_RESTORE)));
                break;
            }
        break;
    }
    bool saved = false;
    for (size_t i = 0; i < in.blocks.size(); ++i) {
        const Block& b = in.blocks[i];
        const BlockDescriptor& d = b.d;
        const std::string name = "block " + std::to_string(b.index);
        if (d.size == 0) {
            warn(name + " has size 0: the block engine passes over it");
            continue;
        }
        if ((d.flags & BLOCK_PROGRAM) && uint64_t(d.image_offset) + d.size > h.rom_size)
            warn(name + " programs image bytes " + hex(d.image_offset) + "-" + hex(uint64_t(d.image_offset) + d.size - 1) +
                 ", outside the " + size_text(h.rom_size) + " image: the block engine refuses the list with " +
                 error_text(ERR_PLATFORM_V200_TABLES) + " before any block is written");
        const bool identified = d.mfg_id == 0 && d.part_id == 0;
        if (identified && (writes(d.flags) || (d.flags & BLOCK_SAVE)) &&
            (d.flash_address < base || uint64_t(d.flash_address) + d.size > kFourGb))
            warn(name + " at " + hex(d.flash_address) + "-" + hex(uint64_t(d.flash_address) + d.size - 1) +
                 " lies outside the " + size_text(size) + " part at " + hex(base) + "-FFFFFFFFh: the block engine "
                 "drives it with that part's routines, so a part of the same kind must be there");
        const uint64_t x0 = d.flash_address ^ in.address_xor;
        if (in.address_xor && identified && (x0 < base || x0 + d.size > kFourGb))
            warn(name + " XORed with " + hex(in.address_xor) + " is written at " + hex(x0) + ", outside the part");
        if ((d.flags & BLOCK_PROGRAM) && !(d.flags & (BLOCK_ERASE | BLOCK_ZERO))) {
            bool erased_before = false;
            for (size_t j = 0; j < i; ++j) {
                const BlockDescriptor& e = in.blocks[j].d;
                if ((e.flags & BLOCK_ERASE) && e.flash_address <= d.flash_address &&
                    uint64_t(e.flash_address) + e.size >= uint64_t(d.flash_address) + d.size)
                    erased_before = true;
            }
            if (!erased_before)
                warn(name + " is programmed without an erase: programming only clears bits, so unless the part is "
                     "blank there the verification fails");
        }
        if ((d.flags & BLOCK_ERASE) && !(d.flags & BLOCK_PROGRAM)) {
            bool restored = false;
            for (size_t j = i + 1; j < in.blocks.size(); ++j) {
                const BlockDescriptor& e = in.blocks[j].d;
                if ((e.flags & (BLOCK_RESTORE | BLOCK_PROGRAM)) && e.flash_address <= d.flash_address &&
                    uint64_t(e.flash_address) + e.size >= uint64_t(d.flash_address) + d.size)
                    restored = true;
            }
            if (!restored) warn(name + " is erased and neither programmed nor restored after: it is left blank (FFh)");
        }
        if (d.flags & BLOCK_SAVE) saved = true;
        if (d.flags & BLOCK_RESTORE) saved = false;
        // Erase units reaching past the block: their bytes outside it are erased
        // too (a sector is erased whole).
        if (in.chip && identified && (d.flags & BLOCK_ERASE) && d.flash_address >= base) {
            const uint64_t lo = x0 - base, hi = lo + d.size;
            for (const pcsim::EraseUnit& u : pcsim::erase_units(*in.chip)) {
                if (u.offset + uint64_t(u.size) <= lo || u.offset >= hi) continue;
                if (u.offset < lo || u.offset + uint64_t(u.size) > hi) {
                    warn(name + "'s erase reaches the part's erase unit " + hex(u.offset) + "-" +
                         hex(uint64_t(u.offset) + u.size - 1) + " (" + size_text(u.size) +
                         "), which extends beyond the block: its bytes outside the block are erased too");
                    break;
                }
            }
        }
    }
    if (saved) warn("a SAVE block without a RESTORE after it: validation refuses the file with " +
                    error_text(ERR_SAVE_WITHOUT_RESTORE));
    if ((in.mfg || in.dev) && in.device_index < 0)
        warn("the part " + hex(in.mfg) + "/" + hex(in.dev) + " is neither in the built-in device table nor in the "
             "file's rows: the run ends with " + error_text(ERR_PART_UNKNOWN) + " when it is identified");
    if (in.device_index >= 0 && h.rom_size && uint64_t(h.rom_size) != size)
        warn("rom_size " + size_text(h.rom_size) + " differs from the part's " + size_text(size) +
             ": with /I the run ends with " + error_text(ERR_IMAGE_SIZE));
}

// What the update leaves in the part, as runs of one kind: written from the
// image, kept (saved and restored), erased and left blank, not touched.
enum class Leaves : uint8_t { Untouched, Programmed, Kept, Blank };

struct Region {
    uint64_t start, end;  // part offsets, end exclusive
    Leaves leaves;
};

const char* leaves_text(Leaves l) {
    switch (l) {
        case Leaves::Untouched: return "not touched";
        case Leaves::Programmed: return "written from the image";
        case Leaves::Kept: return "kept";
        case Leaves::Blank: return "erased, left blank";
    }
    return "";
}

std::vector<Region> outcome(const Inspection& in) {
    const uint64_t size = part_bytes(in);
    const uint64_t base = kFourGb - size;
    std::vector<Region> runs{{0, size, Leaves::Untouched}};
    auto paint = [&](uint64_t lo, uint64_t hi, Leaves l) {
        if (lo >= hi) return;
        std::vector<Region> next;
        for (const Region& r : runs) {
            if (r.end <= lo || r.start >= hi) {
                next.push_back(r);
                continue;
            }
            if (r.start < lo) next.push_back({r.start, lo, r.leaves});
            next.push_back({std::max(r.start, lo), std::min(r.end, hi), l});
            if (r.end > hi) next.push_back({hi, r.end, r.leaves});
        }
        runs.clear();
        for (const Region& r : next)
            if (!runs.empty() && runs.back().leaves == r.leaves && runs.back().end == r.start)
                runs.back().end = r.end;
            else
                runs.push_back(r);
    };
    uint64_t saved_lo = 0, saved_hi = 0;
    for (const Block& b : in.blocks) {
        const BlockDescriptor& d = b.d;
        if (d.size == 0 || d.mfg_id || d.part_id) continue;  // another part's block
        const uint64_t a = d.flash_address ^ in.address_xor;
        const uint64_t lo = a < base ? 0 : std::min(a - base, size);
        const uint64_t hi = a + d.size <= base ? 0 : std::min(a + d.size - base, size);
        if (d.flags & BLOCK_SAVE) saved_lo = lo, saved_hi = hi;
        if (d.flags & BLOCK_RESTORE) paint(saved_lo, saved_hi, Leaves::Kept);
        if (d.flags & (BLOCK_ZERO | BLOCK_ERASE)) paint(lo, hi, Leaves::Blank);
        if (d.flags & BLOCK_PROGRAM) paint(lo, hi, Leaves::Programmed);
    }
    return runs;
}

void print_report(const Inspection& in, const Options& o) {
    const PlatformFile& h = in.header;
    const std::string version(h.version, 4);
    std::printf("%s: %zu bytes\n", o.file.c_str(), in.bytes.size());
    std::printf("signatures \"%s\", \"%s\"; version \"%s\"\n", field_text(h.first_signature, 4).c_str(),
                field_text(h.second_signature, 4).c_str(), field_text(h.version, 4).c_str());
    std::printf("title \"%s\"; image file name \"%s\"\n", field_text(h.platform_title, 12).c_str(),
                field_text(h.image_name, 13).c_str());
    std::printf("rom_size %u bytes (%s)", h.rom_size, size_text(h.rom_size).c_str());
    if (version == "0.10") std::printf("; ROM address %04X:%04Xh", h.rom_address >> 16, h.rom_address & 0xFFFF);
    std::printf("; image buffer %Xh\n", h.image_buffer);
    std::printf("preset codes %02Xh/%02Xh; identification read at %Xh and %Xh; address XOR %Xh%s\n", h.preset_mfg_id,
                h.preset_part_id, h.id_mfg_address, h.id_device_address, h.preset_address_xor,
                h.preset_address_xor ? "" : " (not given: the utility detects it from the image, see biosview)");
    std::printf("options %08Xh: %s%s\n", h.options, option_names(h.options).c_str(),
                version == "0.10" ? " (0.10: only the first byte is looked at)" : "");

    std::printf("procedures:\n");
    static const char* kNames[kPlatformProcCount] = {
        "platform_begin", "platform_end", "platform_block_begin", "platform_block_end", "platform_read_block",
        "platform_check_params", "platform_read_id", "platform_approve", "platform_restart", "platform_checksum"};
    if (version == "0.10") {
        static const uint16_t kSlots[] = {260, 263, 269, 272, 272};
        for (int p = 0; p < 5; ++p)
            std::printf("    %-22s jump slot %u: %02Xh%s\n", kNames[p], kSlots[p], in.bytes.size() > kSlots[p] ? in.bytes[kSlots[p]] : 0,
                        !in.procedures_bound ? "" : in.bound[p] ? ", bound" : ", absent");
    } else {
        for (int p = 0; p < kPlatformProcCount; ++p) {
            uint32_t entry = 0;
            std::memcpy(&entry, h.proc_table + 4 * p, 4);
            std::printf("    %-22s entry %u: %Xh%s\n", kNames[p], 260 + 4 * p, entry,
                        !in.procedures_bound ? "" : in.bound[p] ? ", bound" : ", absent");
        }
    }
    if (!in.procedures_bound) std::printf("    (validation stopped before the procedures were bound)\n");

    std::printf("device rows: %s\n", in.rows.empty() ? "none" : "");
    for (const FlashDevice& r : in.rows)
        std::printf("    %02Xh/%02Xh \"%s\" algorithm %u, %u KB, support level %u\n", r.mfg_id, r.part_id,
                    field_text(r.name, 20).c_str(), r.algorithm, r.size_kb, r.support_level);

    const uint64_t size = part_bytes(in);
    if (in.device_index >= 0)
        std::printf("part %02Xh/%02Xh: \"%s\", %s at %Xh%s\n", in.mfg, in.dev,
                    field_text(device_row(uint16_t(in.device_index)).name, 20).c_str(), size_text(size).c_str(),
                    uint32_t(kFourGb - size), in.chip ? (std::string(", erase units ") + in.chip->layout).c_str() : "");
    else if (in.mfg || in.dev)
        std::printf("part %02Xh/%02Xh: not in the device table\n", in.mfg, in.dev);
    else
        std::printf("part: not named (no preset codes; --part NAME names it)\n");

    std::printf("blocks: %s\n", in.blocks.empty() ? "none (the part's default layout is used)" : "");
    for (const Block& b : in.blocks) {
        const BlockDescriptor& d = b.d;
        std::printf("    %2u: %8Xh bytes, image %Xh-%Xh, flash %08Xh", b.index, d.size, d.image_offset,
                    uint32_t(uint64_t(d.image_offset) + d.size - (d.size ? 1 : 0)), d.flash_address);
        if (in.address_xor) std::printf(" (XORed %08Xh)", d.flash_address ^ in.address_xor);
        if (d.mfg_id || d.part_id) std::printf(", part %02Xh/%02Xh", d.mfg_id, d.part_id);
        std::printf(": %s\n", flag_names(d.flags).c_str());
    }

    if (!in.blocks.empty() && size) {
        std::printf("after the update:\n");
        for (const Region& r : outcome(in))
            std::printf("    %08Xh-%08Xh %s\n", uint32_t(kFourGb - size + r.start), uint32_t(kFourGb - size + r.end - 1),
                        leaves_text(r.leaves));
    }
    if (in.validation == 0)
        std::printf("validation: accepted (checkpoint 05h)\n");
    else
        std::printf("validation: %s, exit status %d\n", error_text(in.validation).c_str(), 256 + in.validation);
    if (in.list_check)
        std::printf("block list against the part: %s\n",
                    *in.list_check == 0             ? "accepted"
                    : in.list_check_text.empty()    ? error_text(*in.list_check).c_str()
                                                    : ("error " + std::to_string(*in.list_check) + " (\"" +
                                                       in.list_check_text + "\")").c_str());
    if (in.warnings.empty()) std::printf("warnings: none\n");
    for (const std::string& w : in.warnings) std::printf("warning: %s\n", w.c_str());
}

// ---- the flash map -----------------------------------------------------------

const picture::Colour kWhite{0xFF, 0xFF, 0xFF}, kBlack{0, 0, 0}, kGrey{0xC0, 0xC0, 0xC0}, kDark{0x60, 0x60, 0x60},
    kSave{0x3C, 0x9C, 0x3C}, kRestore{0x2E, 0x7D, 0x32}, kZero{0x80, 0x80, 0x80}, kErase{0xE6, 0x8A, 0x00},
    kProgram{0x1E, 0x64, 0xC8}, kVerify{0x8E, 0x44, 0xAD}, kKept{0x7C, 0xC4, 0x6C}, kBlank{0xF5, 0xC0, 0x80},
    kUntouched{0xE0, 0xE0, 0xE0}, kWarn{0xD0, 0x20, 0x20};

void draw_map(const Inspection& in, const std::string& path) {
    const uint64_t size = part_bytes(in);
    const uint64_t base = kFourGb - size;
    if (size == 0) throw std::runtime_error("no part size: name the part with --part, or give rom_size");
    const bool verify = in.header.options & OPT_VERIFY_BLOCKS;
    const int left = 16, strip_w = 960, width = left * 2 + strip_w + 260;
    const int lane_h = 22, top = 56;
    const int lanes = int(in.blocks.size());
    const int height = top + 40 + lanes * lane_h + 30 + 40 + 90;
    picture::Canvas c(width, height, kWhite);
    auto x_of = [&](uint64_t addr) {
        if (addr < base) addr = base;
        if (addr > kFourGb) addr = kFourGb;
        return left + int((addr - base) * uint64_t(strip_w) / size);
    };
    std::string part_name = in.device_index >= 0 ? field_text(device_row(uint16_t(in.device_index)).name, 20)
                                                 : std::string("a part of rom_size");
    // The table's names are blank-filled columns ("AMD    29F010      ").
    std::string squeezed;
    for (char ch : part_name)
        if (ch != ' ' || (!squeezed.empty() && squeezed.back() != ' ')) squeezed += ch;
    while (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
    part_name = squeezed;
    c.text(left, 8, "\"" + field_text(in.header.platform_title, 12) + "\": " + part_name + ", " + size_text(size) +
                        " at " + hex(base) + "-FFFFFFFFh" +
                        (in.address_xor ? ", addresses XORed with " + hex(in.address_xor) : ""),
           kBlack);
    // The strip of erase units.
    const int strip_y = top - 24;
    std::vector<pcsim::EraseUnit> units;
    if (in.chip) units = pcsim::erase_units(*in.chip);
    if (units.empty()) units.push_back(pcsim::EraseUnit{0, uint32_t(size)});
    for (size_t i = 0; i < units.size(); ++i) {
        const int x0 = x_of(base + units[i].offset), x1 = x_of(base + units[i].offset + units[i].size);
        c.fill(x0, strip_y, std::max(1, x1 - x0), 20, i % 2 ? kGrey : kUntouched);
        c.outline(x0, strip_y, std::max(1, x1 - x0 + 1), 20, kDark);
    }
    c.text(left + strip_w + 8, strip_y + 2,
           std::to_string(units.size()) + (in.chip ? " erase units" : " (no erase units known)"), kBlack);
    c.text(left, strip_y + 22, hex(base), kDark);
    const std::string end = "FFFFFFFFh";
    c.text(left + strip_w - int(end.size()) * 8, strip_y + 22, end, kDark);

    // One lane a block: its steps side by side on its range, in the engine's order.
    const int lanes_y = top + 20;
    for (int l = 0; l < lanes; ++l) {
        const Block& b = in.blocks[size_t(l)];
        const BlockDescriptor& d = b.d;
        const int y = lanes_y + l * lane_h;
        const uint64_t a = (d.flash_address ^ in.address_xor);
        const int x0 = x_of(a), x1 = std::max(x0 + 2, x_of(a + d.size));
        c.fill(left, y + lane_h - 1, strip_w, 1, kUntouched);
        struct Step {
            uint16_t flag;
            picture::Colour colour;
            const char* name;
        };
        std::vector<Step> steps;
        if (d.flags & BLOCK_SAVE) steps.push_back({BLOCK_SAVE, kSave, "SAVE"});
        if (d.flags & BLOCK_RESTORE) steps.push_back({BLOCK_RESTORE, kRestore, "RESTORE"});
        if (d.flags & BLOCK_ZERO) steps.push_back({BLOCK_ZERO, kZero, "ZERO"});
        if (d.flags & BLOCK_ERASE) steps.push_back({BLOCK_ERASE, kErase, "ERASE"});
        if (d.flags & BLOCK_PROGRAM) steps.push_back({BLOCK_PROGRAM, kProgram, "PROGRAM"});
        if ((d.flags & BLOCK_PROGRAM) && verify) steps.push_back({BLOCK_PROGRAM, kVerify, "VERIFY"});
        const bool outside = a < base || a + d.size > kFourGb ||
                             ((d.flags & BLOCK_PROGRAM) && uint64_t(d.image_offset) + d.size > in.header.rom_size);
        if (steps.empty()) steps.push_back({0, kUntouched, "nothing"});
        const int w = x1 - x0;
        for (size_t s = 0; s < steps.size(); ++s) {
            const int sx = x0 + int(s) * w / int(steps.size()), ex = x0 + int(s + 1) * w / int(steps.size());
            c.fill(sx, y + 2, std::max(1, ex - sx), lane_h - 5, steps[s].colour);
        }
        c.outline(x0, y + 2, w, lane_h - 5, outside ? kWarn : kDark);
        std::string label = std::to_string(b.index) + ": ";
        for (size_t s = 0; s < steps.size(); ++s) label += (s ? " " : "") + std::string(steps[s].name);
        if (outside) label += "  (outside)";
        c.text(left + strip_w + 8, y + 2, label, outside ? kWarn : kBlack);
    }
    // The outcome: what the update writes from the image, what it keeps.
    const int out_y = lanes_y + lanes * lane_h + 12;
    c.text(left, out_y, "after the update:", kBlack);
    const int bar_y = out_y + 18;
    for (const Region& r : outcome(in)) {
        const int x0 = x_of(base + r.start), x1 = x_of(base + r.end);
        c.fill(x0, bar_y, std::max(1, x1 - x0), 20,
               r.leaves == Leaves::Programmed ? kProgram
               : r.leaves == Leaves::Kept     ? kKept
               : r.leaves == Leaves::Blank    ? kBlank
                                              : kUntouched);
    }
    c.outline(left, bar_y, strip_w, 20, kDark);
    // The legend.
    const int legend_y = bar_y + 36;
    struct Key {
        picture::Colour colour;
        const char* text;
    } keys[] = {{kSave, "SAVE"},      {kRestore, "RESTORE"},          {kZero, "ZERO"},
                {kErase, "ERASE"},    {kProgram, "PROGRAM / written from the image"},
                {kVerify, "VERIFY (/V)"}, {kKept, "kept (saved and restored)"}, {kBlank, "erased, left blank"},
                {kUntouched, "not touched"}};
    int kx = left, ky = legend_y;
    for (const Key& k : keys) {
        const int w = 24 + int(std::strlen(k.text)) * 8 + 24;
        if (kx + w > width - left) kx = left, ky += 22;
        c.fill(kx, ky + 2, 16, 14, k.colour);
        c.outline(kx, ky + 2, 16, 14, kDark);
        c.text(kx + 22, ky, k.text, kBlack);
        kx += w;
    }
    c.save_png(path);
}

int inspect(const Options& o) {
    Inspection in;
    std::ifstream f(o.file, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "platview: cannot read %s\n", o.file.c_str());
        return 1;
    }
    in.bytes.assign(std::istreambuf_iterator<char>(f), {});
    std::memcpy(&in.header, in.bytes.data(), std::min(in.bytes.size(), sizeof in.header));
    if (!o.part.empty()) {
        in.chip = pcsim::find_chip_part(o.part);
        unsigned m = 0, d = 0;
        char slash = 0;
        if (in.chip) {
            in.mfg = in.chip->mfg, in.dev = in.chip->dev;
        } else if (std::sscanf(o.part.c_str(), "%2x%c%2x", &m, &slash, &d) == 3 && slash == '/') {
            in.mfg = uint8_t(m), in.dev = uint8_t(d);
        } else {
            std::fprintf(stderr, "platview: --part %s: not a pcsim part name nor codes MM/DD\n", o.part.c_str());
            return 2;
        }
    } else if (in.header.preset_mfg_id || in.header.preset_part_id) {
        in.mfg = in.header.preset_mfg_id, in.dev = in.header.preset_part_id;
    }
    if (!in.chip && (in.mfg || in.dev)) in.chip = pcsim::find_chip_part(in.mfg, in.dev);
    in.address_xor = in.header.preset_address_xor;
    // The utility reads the file from a DOS drive: a scratch folder of its own.
    std::string dir = (fs::temp_directory_path() / ("platview-" + std::to_string(::getpid()))).string();
    fs::create_directories(dir);
    fs::copy_file(o.file, dir + "/PLATFORM.BIN", fs::copy_options::overwrite_existing);
    try {
        run_utility(in, dir);
    } catch (...) {
        fs::remove_all(dir);
        throw;
    }
    fs::remove_all(dir);
    find_warnings(in);
    print_report(in, o);
    if (!o.map.empty()) {
        draw_map(in, o.map);
        std::printf("flash map: %s\n", o.map.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app("Shows what a platform file holds and what the flash utility will make of it, read with\n"
                 "the utility's own code: the header fields, the option word, the procedure table and what\n"
                 "was bound, the device rows, the block list with the addresses the block engine writes\n"
                 "(XORed), what the update leaves in the part, the validation's verdict, the block engine's\n"
                 "check of the list against the part, and warnings for what will fail on a board.",
                 "platview");
    toolcli::set_up(app,
                    "  0  the file was shown (whatever the utility's verdict on it)\n"
                    "  1  the file could not be read, or the map could not be written\n"
                    "  2  a usage error\n");
    app.add_option("PLATFORM", o.file, "the platform file to show (e.g. PLATFORM.BIN)")->required()->type_name("FILE");
    app.add_option("--part", o.part,
                   "the flash part on the board: a pcsim part name (SST39SF040) or the codes\n"
                   "MM/DD in hexadecimal (BF/B7); default: the file's preset codes")
        ->type_name("PART");
    app.add_option("--map", o.map,
                   "draw the flash map into a PNG file: the part's erase units, each block's\n"
                   "steps on them, what the update writes and keeps")
        ->type_name("FILE");
    if (int status = toolcli::parse(app, argc, argv); status >= 0) return status;
    try {
        return inspect(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "platview: %s\n", e.what());
        return 1;
    }
}
