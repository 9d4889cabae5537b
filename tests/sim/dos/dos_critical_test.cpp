// Critical errors of injected disk faults, DOS's memory-manager and multiplex
// answers, and which interrupt vectors a board serves.
#include "tests/sim/sim_fixture.h"

namespace {

using namespace pcsim;
using simtest::write_host_file;

class DosCritical : public simtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        write_host_file(dir / "F.TXT", "data");
    }
    bool prompted() {
        for (const auto& n : machine().record().notes)
            if (n.find("Abort, Retry, Fail?") != std::string::npos) return true;
        return false;
    }
};

TEST_F(DosCritical, DefaultHandlerPromptsAndFails) {
    board.faults.disk_fault_from_call = 1;
    Regs r = open("F.TXT");
    ASSERT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kFailOnInt24);
    EXPECT_TRUE(prompted());
}

TEST_F(DosCritical, FaultsStartAtTheNthFileCall) {
    board.faults.disk_fault_from_call = 3;
    Regs r = open("F.TXT");  // 1
    ASSERT_FALSE(cf(r));
    uint16_t h = r.ax;
    std::string got;
    ASSERT_FALSE(cf(read(h, 2, &got)));  // 2
    EXPECT_EQ(got, "da");
    r = read(h, 2, &got);  // 3
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kFailOnInt24);
    // Calls that do not reach the disk meet no fault.
    EXPECT_FALSE(cf(write(1, "console")));
    EXPECT_FALSE(cf(seek(h, 0, 0)));
}

// The program's own handler, standing in for guest code: what DOS hands it and how
// each answer is honoured.
struct Answer {
    uint8_t al;
    int calls;          // INT 24h invocations for one DOS call
    bool call_fails;    // CF with error 83
    bool ends_run;
};

class DosCriticalAnswers : public DosCritical, public ::testing::WithParamInterface<Answer> {};

TEST_P(DosCriticalAnswers, AreHonoured) {
    const Answer& a = GetParam();
    board.faults.disk_fault_from_call = 2;
    uint16_t h = open("F.TXT").ax;
    machine().set_vector(0x24, 0x3000, 0x0000);  // the program's handler
    int calls = 0;
    Regs seen{};
    machine().dos().set_critical_error_call([&](Regs& e) {
        ++calls;
        seen = e;
        e.al = a.al;
    });
    std::string got;
    Regs r;
    try {
        r = read(h, 4, &got);
    } catch (const RunEndSignal& s) {
        EXPECT_TRUE(a.ends_run);
        EXPECT_EQ(s.end.kind, EndKind::Exit);
        EXPECT_EQ(calls, a.calls);
        return;
    }
    EXPECT_FALSE(a.ends_run);
    EXPECT_EQ(calls, a.calls);
    EXPECT_EQ(seen.ah & 0x80, 0) << "a disk error";
    EXPECT_EQ(seen.ah & 0x38, 0x38) << "ignore, retry and fail allowed";
    EXPECT_EQ(seen.ah & 0x07, 0x06) << "data area, read";
    EXPECT_EQ(seen.al, 2) << "drive C";
    EXPECT_EQ(seen.di & 0xFF, 0x0B) << "read fault";
    EXPECT_EQ(seen.bp, kDosAreaSegment);
    EXPECT_EQ(seen.si, kDiskDeviceHeaderOffset);
    EXPECT_EQ(at(seen.bp, seen.si + 5)[0] & 0x80, 0) << "BP:SI is a block device's header";
    EXPECT_EQ(cf(r), a.call_fails);
    if (a.call_fails)
        EXPECT_EQ(r.ax, doserr::kFailOnInt24);
    else
        EXPECT_EQ(got, "data");
    EXPECT_FALSE(prompted()) << "the program's handler answered, DOS did not prompt";
}

INSTANTIATE_TEST_SUITE_P(Table, DosCriticalAnswers,
                         ::testing::Values(Answer{int24::kIgnore, 1, false, false},
                                           Answer{int24::kFail, 1, true, false},
                                           Answer{int24::kRetry, DosServices::kMaxCriticalRetries + 1, true, false},
                                           Answer{int24::kAbort, 1, false, true}));

// A guest INT 24h handler finds the failing call's registers where DOS puts
// them: above its own IP, CS and FLAGS, AX first, ES last.
TEST_F(DosCritical, HandlerFindsTheCallersRegistersOnItsStack) {
    board.faults.disk_fault_from_call = 1;
    machine().dos().create_process("C:\\T.EXE", "", 0x100);
    const uint8_t handler[] = {
        0x55,                          // push bp
        0x89, 0xE5,                    // mov bp, sp
        0x8B, 0x46, 0x08,              // mov ax, [bp+8]: the caller's AX
        0x2E, 0xA3, 0x40, 0x00,        // mov [cs:40h], ax
        0x8B, 0x46, 0x0E,              // mov ax, [bp+14]: DX
        0x2E, 0xA3, 0x42, 0x00,        // mov [cs:42h], ax
        0x8B, 0x46, 0x16,              // mov ax, [bp+22]: DS
        0x2E, 0xA3, 0x44, 0x00,        // mov [cs:44h], ax
        0x5D,                          // pop bp
        0xB0, 0x03,                    // mov al, 3: fail
        0xCF,                          // iret
    };
    std::memcpy(at(0x7000), handler, sizeof handler);
    machine().set_vector(0x24, 0x7000, 0);
    Regs r = open("F.TXT");
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(machine().memory().read16(0x70040), 0x3D00) << "AX of the open call";
    EXPECT_EQ(machine().memory().read16(0x70042), 0xF000) << "DX: the name's offset";
    EXPECT_EQ(machine().memory().read16(0x70044), buffer_segment()) << "DS";
}

// DOS 2 has no function 62h, no allowed-answer bits in AH and no Fail answer: a
// handler answering 3 has the program aborted.
TEST_F(DosCritical, Dos2KnowsNoFailAndNoFunction62h) {
    board.dos.major = 2;
    board.dos.minor = 11;
    Regs psp = call(0x21, ah(0x62));
    EXPECT_EQ(psp.al, 0);
    EXPECT_NE(machine().record().notes.back().find("unsupported service INT 21h AX=6200h"), std::string::npos)
        << machine().record().notes.back();
    machine().dos().create_process("C:\\T.EXE", "", 0x100);
    machine().board().faults.disk_fault_from_call = 1;
    uint8_t ah_seen = 0xFF;
    machine().dos().set_critical_error_call([&](Regs& e) {
        ah_seen = e.ah;
        e.al = int24::kFail;
    });
    try {
        open("F.TXT");
        FAIL() << "the call came back";
    } catch (const RunEndSignal& s) {
        EXPECT_EQ(s.end.kind, EndKind::Exit);
        EXPECT_NE(s.end.detail.find("Abort"), std::string::npos) << s.end.detail;
    }
    EXPECT_EQ(ah_seen & 0x38, 0) << "no allowed-answer bits";
}

TEST_F(DosCritical, AbortEndsTheProgramAndPutsBackItsVectors) {
    uint32_t dos_default = machine().vector(0x24);
    machine().dos().create_process("C:\\T.EXE", "", 0x100);
    machine().set_vector(0x24, 0x3000, 0x0000);
    machine().board().faults.disk_fault_from_call = 1;
    machine().dos().set_critical_error_call([](Regs& e) { e.al = int24::kAbort; });
    try {
        open("F.TXT");
        FAIL() << "abort returned";
    } catch (const RunEndSignal& s) {
        EXPECT_EQ(s.end.kind, EndKind::Exit);
        EXPECT_EQ(s.end.status, 0);
    }
    EXPECT_EQ(machine().record().vectors_at_exit[0x24], 0x30000000u);
    EXPECT_EQ(machine().vector(0x24), dos_default);
    EXPECT_EQ(machine().dos().current_psp(), 0);
}

struct Managers {
    bool ems, xms, vcpi, dpmi;
};

class MemoryManagerProbes : public simtest::MachineTest, public ::testing::WithParamInterface<Managers> {};

TEST_P(MemoryManagerProbes, AnswerAsTheBoardSays) {
    const Managers& c = GetParam();
    board.memory_managers = MemoryManagers{c.ems, c.xms, c.vcpi, c.dpmi};
    Regs r{};
    r.ax = 0x4300;
    EXPECT_EQ(call(0x2F, r).al, c.xms ? 0x80 : 0x00);
    r.ax = 0x1687;
    r = call(0x2F, r);
    if (c.dpmi) {
        EXPECT_EQ(r.ax, 0);
    } else {
        EXPECT_EQ(r.ax, 0x1687);
    }
    if (!c.ems && !c.vcpi) {
        EXPECT_EQ(machine().vector(0x67), 0u) << "nothing owns INT 67h";
        EXPECT_FALSE(machine().has_service(0x67));
        return;
    }
    EXPECT_NE(machine().vector(0x67), 0u);
    r = Regs{};
    r.ah = 0x40;
    r.al = 0x55;
    EXPECT_EQ(call(0x67, r).ah, c.ems ? 0x00 : 0x84);
    r = Regs{};
    r.ax = 0xDE00;
    r = call(0x67, r);
    EXPECT_EQ(r.ah, c.vcpi ? 0x00 : 0x84);
    if (c.vcpi) {
        EXPECT_EQ(r.bx, 0x0100);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MemoryManagerProbes,
                         ::testing::Values(Managers{false, false, false, false}, Managers{true, false, false, false},
                                           Managers{false, true, false, false}, Managers{true, true, true, false},
                                           Managers{false, false, false, true}, Managers{true, true, true, true}));

TEST_F(DosCritical, ServedVectorsPointAtStubsOutsideTheBiosAndUnusedOnesAreZero) {
    for (uint8_t v : {0x10, 0x13, 0x15, 0x16, 0x20, 0x21, 0x22, 0x23, 0x24, 0x2F}) {
        uint32_t vec = machine().vector(v);
        uint32_t linear = (vec >> 16) * 16 + (vec & 0xFFFF);
        EXPECT_TRUE(linear >= 0xC8000u && linear < 0xE0000u) << std::hex << int(v);
        EXPECT_EQ(machine().memory().low()[linear], 0xCF) << "an IRET stub";
    }
    for (uint8_t v : {0x60, 0x67, 0x80, 0xFF}) EXPECT_EQ(machine().vector(v), 0u) << int(v);
}

TEST_F(DosCritical, UnsupportedFunctionsAreNotedAndSetCarry) {
    for (auto [vector, ax] : {std::pair<uint8_t, uint16_t>{0x21, 0x5700}, {0x2F, 0x1600}}) {
        Regs r{};
        r.ax = ax;
        r = call(vector, r);
        EXPECT_TRUE(cf(r)) << int(vector);
    }
    ASSERT_EQ(machine().record().notes.size(), 2u);
    EXPECT_NE(machine().record().notes[0].find("INT 21h AX=5700h"), std::string::npos);
}

}  // namespace
