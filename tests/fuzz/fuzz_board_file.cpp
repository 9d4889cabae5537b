// Fuzz target: pcsim's board-file reader. The input is the JSON text; the files a
// board may name exist in the scratch directory (bios.bin, dosdir/, floppy.img).
//
// Invariants beyond "no crash": a board is either read or refused with a
// BoardError whose message names the field ("path: reason"); nothing else
// escapes, whatever the text. A board that is read keeps to the limits the
// reader promises, its key script reads too, and it builds a machine.
#include <stddef.h>
#include <stdint.h>

#include <filesystem>
#include <string>

#include "sim/board/board.h"
#include "sim/devices/dev_keys.h"
#include "sim/board/machine.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        const std::string d = fuzz::fresh_scratch_dir();
        fuzz::write_file(d + "/bios.bin", std::string(4096, '\xFF'));
        fuzz::write_file(d + "/floppy.img", std::string(1474560 / 512, '\xF6'));
        fuzz::write_file(d + "/chip.bin", std::string(256 * 1024, '\x5A'));
        std::filesystem::create_directory(d + "/dosdir");
        return d;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    pcsim::Board b;
    try {
        b = pcsim::board_from_json(text, dir);
    } catch (const pcsim::BoardError& e) {
        const std::string m = e.what();
        // "path: reason"; the path is the text of the keys, whatever they hold.
        fuzz::check(m.find(": ") != std::string::npos && m.size() > m.rfind(": ") + 2, "a refusal without its field: " + m);
        return 0;
    } catch (const std::exception& e) {
        fuzz::fail(std::string("the reader let another exception out: ") + e.what());
    }
    fuzz::check(b.conventional_kb >= pcsim::kBoardMinConventionalKb && b.conventional_kb <= pcsim::kBoardMaxConventionalKb,
                "conventional memory out of its range");
    fuzz::check(b.extended_kb <= pcsim::kBoardMaxExtendedKb, "extended memory out of its range");
    fuzz::check(b.bios_image.size() <= pcsim::kBoardMaxBiosImage, "a BIOS image larger than its region");
    fuzz::check(b.time_limit_ms >= 1 && b.time_limit_ms <= pcsim::kBoardMaxTimeLimitMs, "a time limit out of range");
    fuzz::check(b.dos.major >= 2 && b.dos.major <= 7 && b.dos.minor >= 0 && b.dos.minor <= 99, "a DOS version out of range");
    fuzz::check(b.dos.drive >= 'A' && b.dos.drive <= 'Z', "a drive that is not a letter");
    fuzz::check(!b.name.empty(), "an empty board name");
    try {
        pcsim::parse_key_script(b.keys);
    } catch (const std::exception& e) {
        fuzz::fail(std::string("a board was read with a key script that does not read: ") + e.what());
    }
    // A board that was read builds a machine (its chips, write enable, memory);
    // boards with much extended memory are left out only to keep runs quick.
    if (b.extended_kb <= 16 * 1024) {
        try {
            pcsim::Machine m(b);
        } catch (const std::exception& e) {
            fuzz::fail(std::string("a board that was read does not build a machine: ") + e.what());
        }
    }
    return 0;
}
