// mkcrisis from FreeDOS's boot diskette and our own files: the image it makes
// boots on pcsim (booted here again, independently of the tool's own check), its
// root directory starts with the kernel, the loader sits in sector 0 around the
// diskette's parameter block; and what will not fit or boot is refused by name.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "sim/board/machine.h"
#include "sim/cpu/emulator.h"
#include "tests/support/diskette.h"
#include "tests/support/paths.h"
#include "tests/support/tool_run.h"

namespace {

namespace fs = std::filesystem;

struct Inputs {
    std::string dir, boot, torvex, platform, bios;
};

// Small stand-ins for the update's files (DISKSEED only compares them) and the
// FreeDOS boot diskette, whose root directory starts with AUTOEXEC.BAT.
Inputs inputs(const std::string& test) {
    Inputs in;
    in.dir = testpaths::scratch_dir("Mkcrisis_" + test);
    in.boot = testpaths::build_dir() + "/freedos/boot-1440k.img";
    in.torvex = in.dir + "/TORVEX.EXE", in.platform = in.dir + "/PLATFORM.BIN", in.bios = in.dir + "/BIOS.ROM";
    diskette::write_file(in.torvex, std::vector<uint8_t>(3000, 0x4D));
    diskette::write_file(in.platform, std::vector<uint8_t>(8192, 0x50));
    diskette::write_file(in.bios, std::vector<uint8_t>(131072, 0x42));
    return in;
}

std::vector<std::string> args(const Inputs& in, const std::string& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> a{"-o", out, "--boot", in.boot, "--torvex", in.torvex, "--platform", in.platform,
                               "--bios", in.bios};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

TEST(Mkcrisis, MakesADisketteThatBootsTheKernelOnPcsim) {
    for (const char* size : {"1440", "720"}) {
        SCOPED_TRACE(size);
        const Inputs in = inputs(std::string("Boots") + size);
        // The folders above the image are made, as the builders make theirs.
        const std::string out = in.dir + "/made/crisis.img";
        const toolrun::Result r =
            toolrun::run("mkcrisis", args(in, out, {"--size", size, "--command", "TORVEX.EXE /P /EXIT"}));
        ASSERT_EQ(r.status, 0) << r.out;
        // DISKSEED's own messages, as it prints them.
        EXPECT_NE(r.out.find(" Boot sector installed successfully.\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(" Verified files successfully.\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("boot check on pcsim: the loader hands over to KERNEL.SYS"), std::string::npos) << r.out;
        EXPECT_EQ(fs::file_size(out), std::stoul(size) * 1024);

        // The root directory in the order the loader and DOS see it.
        const std::string listing = toolrun::run_command({"mdir", "-b", "-i", out, "::/"}).out;
        EXPECT_EQ(listing.substr(0, listing.find('\n')), "::/KERNEL.SYS") << listing;
        for (const char* f : {"COMMAND.COM", "CONFIG.SYS", "AUTOEXEC.BAT", "TORVEX.EXE", "PLATFORM.BIN", "BIOS.ROM"})
            EXPECT_NE(listing.find(std::string("::/") + f), std::string::npos) << f;
        const std::string kernel = in.dir + "/kernel.sys", autoexec = in.dir + "/autoexec.bat";
        diskette::run_tool({"mcopy", "-n", "-i", out, "::/KERNEL.SYS", kernel});
        diskette::run_tool({"mcopy", "-n", "-i", out, "::/AUTOEXEC.BAT", autoexec});
        const std::vector<uint8_t> a = diskette::read_file(autoexec);
        EXPECT_EQ(std::string(a.begin(), a.end()), "@ECHO OFF\r\nA:\r\nCD \\\r\nTORVEX.EXE /P /EXIT\r\n");

        // Sector 0: the loader's bytes outside the parameter block.
        const std::vector<uint8_t> sector = diskette::first_sector(out);
        const std::vector<uint8_t> loader = diskette::read_file(testpaths::build_dir() + "/crisboot.bin");
        for (uint32_t i = 0; i < 512; ++i)
            if (i < 11 || i > 61) {
                ASSERT_EQ(sector[i], loader[i]) << "byte " << i;
            }

        // Booted here: KERNEL.SYS whole at 0060:0000h, the boot drive in DL.
        pcsim::Board board = pcsim::demo_board();
        board.keys = "";
        board.diskette_image = out;
        pcsim::Machine m(board);
        const pcsim::RunEnd end = m.emulator().boot(0x600);
        ASSERT_EQ(end.kind, pcsim::EndKind::Breakpoint) << end.detail;
        const std::vector<uint8_t> k = diskette::read_file(kernel);
        EXPECT_EQ(std::memcmp(m.memory().low() + 0x600, k.data(), k.size()), 0);
        EXPECT_EQ(m.emulator().registers().regs.dl, 0x00);
    }
}

// Each refusal names its cause, and no image is left behind.
TEST(Mkcrisis, RefusesWhatWillNotFitOrBoot) {
    const Inputs in = inputs("Refuses");
    // A boot diskette without a kernel; a kernel one sector longer than the loader loads;
    // a loader that never hands over (it halts, with the boot signature).
    const std::string no_kernel = in.dir + "/nokernel.img", big_kernel = in.dir + "/BIG.SYS",
                      stuck = in.dir + "/stuck.bin", shell = in.dir + "/COMMAND.COM";
    diskette::write_file(shell, std::vector<uint8_t>(1000, 0x90));
    diskette::make_image(no_kernel, 1440, {{"COMMAND.COM", shell}});
    diskette::write_file(big_kernel, std::vector<uint8_t>(269 * 512, 0x90));
    std::vector<uint8_t> loop(512, 0);
    loop[0] = 0xFA, loop[1] = 0xF4, loop[510] = 0x55, loop[511] = 0xAA;  // cli; hlt
    diskette::write_file(stuck, loop);
    diskette::write_file(in.dir + "/HUGE.ROM", std::vector<uint8_t>(1400 * 1024, 0x42));
    const std::string out = in.dir + "/crisis.img";
    Inputs huge = in;
    huge.bios = in.dir + "/HUGE.ROM";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string text;
    } cases[] = {
        {"NoKernel", {"-o", out, "--boot", no_kernel, "--torvex", in.torvex, "--platform", in.platform, "--bios", in.bios},
         1, "mkcrisis: " + no_kernel + " holds no KERNEL.SYS in its root directory: the crisis diskette's loader "
            "starts a FreeDOS kernel, KERNEL.SYS"},
        {"KernelTooLong",
         {"-o", out, "--kernel", big_kernel, "--shell", shell, "--torvex", in.torvex, "--platform", in.platform,
          "--bios", in.bios},
         1, "mkcrisis: KERNEL.SYS is 137728 bytes: the crisis diskette's loader loads at most 137216 bytes (268 "
            "sectors) of its first file\n"},
        {"DoesNotFit", args(huge, out), 1,
         "mkcrisis: the files need 1522 KB on the diskette (1520 KB of data), the 1.44 MB diskette holds 1424 KB\n"},
        {"DoesNotFit720", args(huge, out, {"--size", "720"}), 1,
         "mkcrisis: the files need 1523 KB on the diskette (1520 KB of data), the 720 KB diskette holds 713 KB\n"},
        {"CommandTooLong", args(in, out, {"--command", "TORVEX.EXE " + std::string(116, 'X')}), 1,
         "mkcrisis: the update command is 127 characters: a DOS command line holds at most 126\n"},
        {"LoaderNeverHandsOver", args(in, out, {"--loader", stuck}), 1,
         "mkcrisis: the diskette does not boot on pcsim: halt"},
        {"BothBootAndKernel", args(in, out, {"--kernel", big_kernel, "--shell", shell}), 2,
         "mkcrisis: --boot excludes --kernel\n"},
        {"NeitherBootNorKernel",
         {"-o", out, "--torvex", in.torvex, "--platform", in.platform, "--bios", in.bios}, 2,
         "mkcrisis: name a DOS boot diskette (--boot) or its kernel (--kernel), one of the two\n"},
        {"UnknownOption", args(in, out, {"--colour"}), 2, "mkcrisis: unknown option --colour\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(out);
        const toolrun::Result r = toolrun::run("mkcrisis", c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        const size_t at = r.out.find("mkcrisis: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(at, c.text.size()), c.text) << r.out;
        EXPECT_FALSE(fs::exists(out));
    }
}

}  // namespace
