// DISKSEED's host build (the one the fuzz target runs) against the DOS executable:
// on the same board and diskette, both end with the same status, write the same
// text and leave the same diskette.
#include <gtest/gtest.h>

#include <filesystem>

#include "diskseed/diskseed.h"
#include "target/host/host_run.h"
#include "tests/support/diskette.h"
#include "tests/support/diskseed_case.h"
#include "tests/support/e2e.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    pcsim::RunEnd end;
    std::string output;
    std::vector<uint8_t> diskette;
};

TEST(DiskseedHostBuild, RunsAsTheDosExecutableDoes) {
    const struct {
        const char* name;
        const char* tail;
        int status;
        void (*change)(pcsim::Board&);
    } cases[] = {
        // Every buffer handed to DOS or the BIOS must lie in the data record: the
        // host build once kept them in its own statics and stopped at the first call.
        {"InstallsAndVerifies", "", 0, nullptr},
        {"Help", "/?", 0, nullptr},
        {"NoTemplate", "a:", 1, [](pcsim::Board& b) { fs::remove(b.dos.directory + "/crisboot.bin"); }},
        {"WriteFails", "", 1, [](pcsim::Board& b) { b.faults.diskette_fault_from_call = 3; }},
        {"PlatformDiffers", "A",
         2, [](pcsim::Board& b) {
             std::vector<uint8_t> p = diskseedcase::platform_bytes();
             p[600] ^= 0x01;
             diskette::write_file(b.dos.directory + "/PLATFORM.BIN", p);
         }},
    };
    for (const auto& c : cases) {
        // One diskette for both runs: the formatter gives each new one its own serial.
        const std::string disk_dir = testpaths::scratch_dir(std::string("DiskseedHostImage_") + c.name);
        diskseedcase::make_crisis_image(disk_dir + "/crisis.img", disk_dir);
        const std::vector<uint8_t> formatted = diskette::read_file(disk_dir + "/crisis.img");
        Outcome outcome[2];
        for (int host_build = 0; host_build < 2; ++host_build) {
            const std::string name = std::string(c.name) + (host_build ? "Host" : "Dos");
            pcsim::Board b = e2e::board_for("DiskseedHost_" + name, "DISKSEED.EXE");
            b.diskette_image = disk_dir + "/" + name + ".img";
            diskette::write_file(b.diskette_image, formatted);
            diskette::write_file(b.dos.directory + "/crisboot.bin", diskseedcase::loader_bytes());
            diskseedcase::write_local_files(b.dos.directory);
            if (c.change) c.change(b);
            pcsim::Machine m(b);
            Outcome& o = outcome[host_build];
            if (host_build) {
                o.end = host::run_program(m, diskseed::run, {c.tail}, "C:\\DISKSEED.EXE");
                host::detach();
            } else {
                o.end = e2e::run(m, "DISKSEED.EXE", c.tail);
            }
            o.output = m.record().stdout_text;
            o.diskette = diskette::read_file(b.diskette_image);
            EXPECT_EQ(o.end.kind, pcsim::EndKind::Exit) << name << ": " << o.end.detail;
            EXPECT_EQ(o.end.status, c.status) << name;
        }
        EXPECT_EQ(outcome[1].output, outcome[0].output) << c.name;
        EXPECT_TRUE(outcome[1].diskette == outcome[0].diskette) << c.name << ": the diskettes differ";
    }
}

}  // namespace
