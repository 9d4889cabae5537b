// The real TORVEX.EXE and the DOS test programs on pcsim boards.
#include <gtest/gtest.h>

#include "sim/board/devices.h"
#include "tests/support/e2e.h"
#include "tests/support/paths.h"
#include "tests/support/pc_probes.h"
#include "tests/support/platform_image.h"
#include "tests/support/platform_outcomes.h"

namespace {

using pcsim::EndKind;

TEST(TorvexOnPcsim, PlatformFileOutcomesMatchRealDos) {
    for (const testplat::PlatformOutcome& c : testplat::kPlatformOutcomes) {
        pcsim::Board b = e2e::board_for(std::string("TorvexPlatform_") + c.name, "TORVEX.EXE");
        b.dirty_seed = 1 + uint64_t(&c - testplat::kPlatformOutcomes);  // a dirty start for every row
        testplat::stage_platform_outcome(b.dos.directory, c);
        b.keys = "Y Space";  // the confirmation, then the error window's key
        pcsim::Machine m(b);
        pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE", " /EXIT");
        EXPECT_EQ(end.kind, EndKind::Exit) << c.name << ": " << end.detail;
        EXPECT_EQ(end.status, c.status) << c.name;
        EXPECT_EQ(m.record().stdout_text, c.output) << c.name;
    }
}

// The BIOS's answers, the processor's limits and the chips' timing, as a PC gives them.
TEST(TorvexOnPcsim, MachineProbesAnswerAsAPc) {
    for (const pcprobe::Probe& p : pcprobe::kProbes) {
        pcsim::Board b = e2e::board_for(std::string("PcProbe_") + p.name, "PCPROBE.EXE");
        b.dirty_seed = 77;  // nothing may depend on memory or registers being zero
        pcsim::Machine m(b);
        pcsim::RunEnd end = e2e::run(m, "PCPROBE.EXE", std::string(" ") + p.name);
        EXPECT_EQ(end.kind, EndKind::Exit) << p.name << ": " << end.detail;
        EXPECT_EQ(end.status, 0) << p.name;
        EXPECT_EQ(m.record().stdout_text, p.pcsim) << p.name;
    }
}

// A stack fault that cannot be delivered shuts the processor down: the run ends
// as a reset at the instruction, before the probe prints anything.
TEST(TorvexOnPcsim, StackFaultsThatCannotBeDeliveredShutTheProcessorDown) {
    for (const pcprobe::ShutdownProbe& p : pcprobe::kShutdownProbes) {
        pcsim::Board b = e2e::board_for(std::string("PcProbe_") + p.name, "PCPROBE.EXE");
        b.dirty_seed = 77;
        pcsim::Machine m(b);
        pcsim::RunEnd end = e2e::run(m, "PCPROBE.EXE", std::string(" ") + p.name);
        EXPECT_EQ(end.kind, EndKind::Reset) << p.name << ": " << end.detail;
        EXPECT_NE(end.detail.find("processor shutdown"), std::string::npos) << p.name << ": " << end.detail;
        EXPECT_NE(end.detail.find("a word at SS:FFFFh"), std::string::npos) << p.name << ": " << end.detail;
        EXPECT_EQ(m.record().stdout_text, "") << p.name;
    }
}

// A key pressed on the keyboard reaches the BIOS buffer through the controller
// and INT 09h, where INT 16h function 01h shows it.
TEST(TorvexOnPcsim, KeyboardProbeSeesAPressedKey) {
    pcsim::Board b = e2e::board_for("PcProbe_keyboard", "PCPROBE.EXE");
    b.dirty_seed = 77;
    b.keys = "Enter";
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "PCPROBE.EXE", " keyboard");
    EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
    EXPECT_EQ(m.record().stdout_text, pcprobe::kKeyboard.pcsim);
}

// On DOS 2 (a crisis diskette) a disk error cannot be answered with Fail, which
// DOS 2 would take as Abort and end the run halfway: the handler returns to the
// program with the call failed, and the run ends with the step's own error.
TEST(TorvexOnPcsim, ADiskErrorUnderDos2FailsTheCallInsteadOfAbortingTheRun) {
    pcsim::Board b = e2e::board_for("Dos2DiskError", "TORVEX.EXE");
    b.dos.major = 2;
    b.dos.minor = 11;
    b.faults.disk_fault_from_call = 1;
    b.keys = "Y Space";
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE");
    EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
    EXPECT_EQ(end.status, 249) << "-7, File Open failed on PLATFORM.BIN: " << end.detail;
    bool direct = false;
    for (const std::string& n : m.record().notes) {
        EXPECT_EQ(n.find("taken as Abort"), std::string::npos) << n;
        direct |= n.find("returned to the program itself") != std::string::npos;
    }
    EXPECT_TRUE(direct);
}

// What a DOS program writes to standard output is on the screen too, where a
// person would read it, with the cursor after it.
TEST(TorvexOnPcsim, StandardOutputReachesTheScreen) {
    pcsim::Board b = e2e::board_for("StdoutOnScreen", "EXITCODE.EXE");
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "EXITCODE.EXE", " 7 screen");
    EXPECT_EQ(end.status, 7) << end.detail;
    const uint8_t* text = m.memory().low() + 0xB8000;
    auto row = [&](int r) {
        std::string s;
        for (int c = 0; c < 6; ++c) s += char(text[(r * 80 + c) * 2]);
        return s;
    };
    EXPECT_EQ(row(0).substr(0, 1), "7");
    EXPECT_EQ(row(1), "screen");
    EXPECT_EQ(m.memory().low()[0x450], 0);
    EXPECT_EQ(m.memory().low()[0x451], 2);
}

TEST(TorvexOnPcsim, FarCallsAProcedureInsideThePlatformFile) {
    pcsim::Board b = e2e::board_for("FarCallProgram", "FARCALL.EXE");
    testplat::Description d = testplat::valid_v200();
    d.procedures.push_back(testplat::procedure("record_args", 0x200, {"platform_begin"}));
    testplat::write_file(b.dos.directory + "/PLATFORM.BIN", testplat::build(d));
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "FARCALL.EXE");
    EXPECT_EQ(end.kind, EndKind::Exit) << end.detail;
    EXPECT_EQ(end.status, 0);
    EXPECT_EQ(m.record().stdout_text, "result=1000 first=1234 second=0234 calls=0001\r\n");
}

// Flat mode on the real executable: the switch posts its codes in order, memory
// above 1 MB is reachable after it, and the same read faults after leaving.
TEST(TorvexOnPcsim, FlatModeReachesExtendedMemoryOnlyWhileOn) {
    pcsim::Board b = e2e::board_for("FlatModeProgram", "FLATMODE.EXE");
    b.dirty_seed = 4242;  // random memory and high register halves at the start
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "FLATMODE.EXE");
    EXPECT_EQ(end.kind, EndKind::Fault) << end.detail;
    EXPECT_NE(end.detail.find("00300005"), std::string::npos) << end.detail;
    // A5 5A: the two addresses 1 MB apart are different bytes, so A20 was open.
    EXPECT_EQ(m.record().stdout_text, pcprobe::kFlatMode.pcsim);
    // Both round trips switch PE twice, each time with interrupts off and NMI masked.
    ASSERT_EQ(m.record().mode_switches.size(), 4u);
    for (const pcsim::ModeSwitch& s : m.record().mode_switches) {
        EXPECT_FALSE(s.interrupts_enabled);
        EXPECT_TRUE(s.nmi_masked);
    }
    std::vector<uint8_t> codes = m.record().post_values();
    std::vector<uint8_t> switch_codes = {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5};
    ASSERT_GE(codes.size(), 7u);
    EXPECT_EQ(codes[0] & 1, 1) << "CR0's low byte with PE set comes first";
    EXPECT_EQ(std::vector<uint8_t>(codes.begin() + 1, codes.begin() + 7), switch_codes);
}

}  // namespace
