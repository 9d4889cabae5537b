// The CPU emulator against guest code assembled from tests/sim/asm: far calls,
// ports, served and guest interrupts, the time model, A20, flat (unreal) mode
// limits, the ways a run ends, and calls back into emulated code from a service.
#include "sim/cpu/emulator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sim/board/clock.h"
#include "sim/board/devices.h"
#include "sim/board/machine.h"

namespace pcsim {
namespace {

constexpr uint16_t kCodeSegment = 0x2000;
constexpr uint16_t kStackSegment = 0x3000;
constexpr uint16_t kDataSegment = 0x4000;
constexpr uint16_t kStackTop = 0xFFF0;
constexpr uint16_t kTestPort = 0x300;

// Entry points of emu_farcall.asm.
constexpr uint16_t kArgs = 0x0000, kService = 0x0040, kPortLoop = 0x0080, kEndless = 0x00C0, kWrap = 0x0100,
                   kBeyondLimit = 0x0140, kRomWrite = 0x0180, kGuestInt = 0x01C0, kHandler63 = 0x01E0,
                   kHandler3 = 0x01F0, kHaltCli = 0x0200, kHaltSti = 0x0210, kInvalid = 0x0220,
                   kDivide = 0x0230, kNested = 0x0240, kNestedHelper = 0x0260, kHandler62 = 0x0280,
                   kInt6Icebp = 0x02A0, kHandler6 = 0x02C0, kHandler1 = 0x02D0, kNestedEndless = 0x02E0,
                   kLimits = 0x0300, kLimitHandler = 0x03B0, kFaultIp = 0x03F0;
// Entry points of emu_timer.asm.
constexpr uint16_t kWaitTicks = 0x0000, kCliSpin = 0x0040, kMaskSpin = 0x0080, kNoEoi = 0x00C0, kUserTick = 0x0120,
                   kHaltWait = 0x0160, kNestedOuter = 0x0200, kNestedSpin = 0x0240,
                   kServiceThenSpin = 0x0280;
// Entry points of emu_flat.asm.
constexpr uint16_t kFlatRoundTrip = 0x0000, kFlatEnterOnly = 0x0004, kFlatNmiOpen = 0x0008, kFlatInterruptsOpen = 0x000C,
                   kFlatLeaveThenRead = 0x0010;

std::vector<uint8_t> guest_code(const std::string& name) {
    std::ifstream f(std::string(SIM_ASM_DIR) + "/" + name + ".bin", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Records every access of the ports it is mapped at.
struct RecordingPort : PortDevice {
    struct Access {
        uint16_t port;
        uint32_t value;
        int size;
    };
    std::vector<Access> writes;
    uint32_t in(uint16_t, int) override { return 0; }
    void out(uint16_t port, uint32_t value, int size) override { writes.push_back({port, value, size}); }
};

class EmulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& cpu = m.cpu();
        cpu.seg[SEG_SS].selector = kStackSegment;
        cpu.sp = kStackTop;
        cpu.seg[SEG_DS].selector = kDataSegment;
        load("emu_farcall");
    }

    void load(const std::string& name) {
        std::vector<uint8_t> code = guest_code(name);
        ASSERT_FALSE(code.empty()) << name;
        std::copy(code.begin(), code.end(), m.memory().low() + kCodeSegment * 16u);
    }

    uint16_t call(uint16_t offset, std::vector<uint16_t> args = {}) {
        return m.far_call(kCodeSegment, offset, args.data(), int(args.size()));
    }

    // Calls code that must end the run, and returns how it ended.
    RunEnd call_to_end(uint16_t offset, std::vector<uint16_t> args = {}) {
        try {
            call(offset, std::move(args));
        } catch (const RunEndSignal& s) {
            return s.end;
        }
        ADD_FAILURE() << "the run did not end";
        return RunEnd{};
    }

    uint8_t stack_byte(uint16_t offset) { return m.memory().low()[kStackSegment * 16u + offset]; }

    Machine m{Board{}};
};

TEST_F(EmulatorTest, FarCallSeesItsArgumentsAndDataSegmentAndReturnsAx) {
    RecordingPort port;
    m.ports().map(kTestPort, kTestPort + 1, &port);
    EXPECT_EQ(call(kArgs, {0x0012, 0x0034}), 0x0012 * 16 + 0x0034);
    EXPECT_EQ(m.record().post_values(), (std::vector<uint8_t>{0x12, 0x34}));
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(port.writes[0].port, kTestPort);
    EXPECT_EQ(port.writes[0].value, kDataSegment);
    EXPECT_EQ(port.writes[0].size, 2);
    // The caller pops: the arguments and the return address lie below the SP the
    // host build gave, the arguments lowest-first above the return address.
    EXPECT_EQ(stack_byte(kStackTop - 4), 0x12);
    EXPECT_EQ(stack_byte(kStackTop - 2), 0x34);
}

TEST_F(EmulatorTest, ServedInterruptRunsTheServiceAndReturnsItsFlags) {
    // The service doubles AX into BX and sets CF for odd AX; the guest returns
    // BX + CF. The guest set CF before the INT, so an even AX shows that the
    // service's CF (clear) replaced the caller's.
    std::vector<uint32_t> entry_flags;
    m.set_service(0x60, [&](Regs& r) {
        entry_flags.push_back(r.eflags);
        r.bx = uint16_t(r.ax * 2);
        if (r.ax & 1)
            r.eflags |= FLAG_CF;
        else
            r.eflags &= ~FLAG_CF;
    });
    struct Case {
        uint16_t ax, expected;
    } cases[] = {{3, 7}, {4, 8}};
    for (const Case& c : cases) EXPECT_EQ(call(kService, {c.ax}), c.expected) << "AX " << c.ax;
    ASSERT_EQ(entry_flags.size(), 2u);
    // The service sees the caller's flags: CF as set before the INT, IF as the
    // host build's state, not as cleared by the INT.
    for (uint32_t f : entry_flags) {
        EXPECT_TRUE(f & FLAG_CF);
        EXPECT_TRUE(f & FLAG_IF);
    }
}

TEST_F(EmulatorTest, GuestInterruptsVectorThroughTheTable) {
    m.set_vector(0x63, kCodeSegment, kHandler63);
    m.set_vector(0x03, kCodeSegment, kHandler3);
    // INT 63h adds 1, INT3 adds 100h; both return after their instruction.
    EXPECT_EQ(call(kGuestInt), 0x0102);
    EXPECT_EQ(m.record().post_values(), (std::vector<uint8_t>{0x63}));
}

TEST_F(EmulatorTest, Int6AndIcebpReachTheirVectorsDespiteUnicornsInvalidOpcodePath) {
    m.set_vector(0x06, kCodeSegment, kHandler6);
    m.set_vector(0x01, kCodeSegment, kHandler1);
    EXPECT_EQ(call(kInt6Icebp), 0x0011);
}

TEST_F(EmulatorTest, PortReadsAndCodeAdvanceTheClockExactly) {
    // Each further iteration of `in al,80h / loop` (one 4-byte block) costs one
    // port access and one block of 4 code bytes.
    constexpr uint16_t kReads = 1000;
    uint64_t t0 = m.clock().now();
    call(kPortLoop, {kReads});
    uint64_t once = m.clock().now() - t0;
    uint64_t t1 = m.clock().now();
    call(kPortLoop, {2 * kReads});
    uint64_t twice = m.clock().now() - t1;
    EXPECT_EQ(twice - once, kReads * (kPortAccessNs + kBlockNs + 4 * kCodeByteNs));
    EXPECT_GE(once, kReads * kPortAccessNs);
}

TEST_F(EmulatorTest, EndlessLoopIsCutByTheTimeLimitWithItsPostCodesKept) {
    constexpr uint64_t kLimit = 5 * kMs;
    m.clock().set_limit(m.clock().now() + kLimit);
    uint64_t limit = m.clock().limit();
    RunEnd end = call_to_end(kEndless);
    EXPECT_EQ(end.kind, EndKind::TimeLimit);
    EXPECT_EQ(m.clock().now(), limit);
    EXPECT_EQ(m.record().post_values(), (std::vector<uint8_t>{0x11, 0x22}));
}

TEST_F(EmulatorTest, A20GateDecidesWhatFfff0010Reads) {
    m.memory().low()[0] = 0x5A;
    m.memory().set_a20(true);
    m.memory().write8(kMegabyte, 0xA5);
    struct Case {
        bool a20;
        uint16_t expected;
    } cases[] = {{false, 0x5A}, {true, 0xA5}};
    for (const Case& c : cases) {
        m.memory().set_a20(c.a20);
        EXPECT_EQ(call(kWrap), c.expected) << "A20 " << c.a20;
    }
}

TEST_F(EmulatorTest, WritesIntoTheBiosRegionDoNotStick) {
    uint8_t* rom = m.memory().low() + 0xF8000;
    *rom = 0xC3;
    EXPECT_EQ(call(kRomWrite), 0xC3);
    EXPECT_EQ(*rom, 0xC3);
}

TEST_F(EmulatorTest, OffsetBeyondA64KbLimitFaultsWithoutFlatMode) {
    RunEnd end = call_to_end(kBeyondLimit);
    EXPECT_EQ(end.kind, EndKind::Fault);
    EXPECT_NE(end.detail.find("general-protection fault"), std::string::npos) << end.detail;
    EXPECT_NE(end.detail.find("00100005h"), std::string::npos) << end.detail;
    EXPECT_NE(end.detail.find("2000:"), std::string::npos) << end.detail;
}

// An offset beyond the limit of the segment register the instruction uses (its
// default or its override, whatever other registers allow) raises exception 13
// (12 through SS) before the instruction runs, with CS:IP at it on the handler's
// stack; the run record keeps it. An access that would land above 1 MB ends the
// run at the instruction instead (case 5).
TEST_F(EmulatorTest, RealModeLimitsRaiseExceptionsThroughTheVectorTable) {
    struct Case {
        uint16_t number;
        int vector;  // -1: legal
        uint16_t result;
        const char* where;
    } cases[] = {
        {0, 13, 0x1111, "DS:0000FFFFh"}, {1, 13, 0x1111, "DS:00010000h"}, {2, 12, 0x1111, "SS:0000FFFFh"},
        {3, 13, 0x1111, "ES:0000FFFFh"}, {4, 13, 0x1111, "DS:0000FFFDh"}, {5, 13, 0x1111, "GS:00200000h"},
        {6, -1, 0x1177, ""},             {7, -1, 0x5A5A, ""},              {8, -1, 0x3C3C, ""},
    };
    for (const Case& c : cases) {
        Machine fresh(Board{});
        std::vector<uint8_t> code = guest_code("emu_farcall");
        std::copy(code.begin(), code.end(), fresh.memory().low() + kCodeSegment * 16u);
        CpuState& cpu = fresh.cpu();
        cpu.seg[SEG_SS].selector = kStackSegment;
        cpu.sp = kStackTop;
        cpu.seg[SEG_DS].selector = kDataSegment;
        cpu.seg[SEG_DS].limit = 0xFFFFFFFF;  // as flat mode leaves DS; GS keeps 64 KB
        fresh.memory().set_a20(true);
        fresh.memory().write8(0x200000, 0x77);
        fresh.memory().write16(kDataSegment * 16u + 0xFFFE, 0x5A5A);
        fresh.memory().write16(kDataSegment * 16u + 0x0001, 0x3C3C);
        // DS's limit only matters for case 6; the others use 16-bit offsets or SS,
        // ES, GS, or need a limit of 64 KB on DS.
        if (c.number != 6 && c.number != 5) cpu.seg[SEG_DS].limit = 0xFFFF;
        fresh.set_vector(12, kCodeSegment, kLimitHandler);
        fresh.set_vector(13, kCodeSegment, kLimitHandler);
        uint16_t arg = c.number;
        const RunRecord& r = fresh.record();
        if (c.number == 5) {
            try {
                fresh.far_call(kCodeSegment, kLimits, &arg, 1);
                ADD_FAILURE() << "a flat DS let a GS access through";
            } catch (const RunEndSignal& s) {
                EXPECT_EQ(s.end.kind, EndKind::Fault);
                EXPECT_NE(s.end.detail.find("GS:00200000h, beyond the segment limit 0000FFFFh"), std::string::npos)
                    << s.end.detail;
            }
            ASSERT_EQ(r.cpu_exceptions.size(), 1u);
            continue;
        }
        uint16_t result = fresh.far_call(kCodeSegment, kLimits, &arg, 1);
        EXPECT_EQ(result, c.result) << "case " << c.number;
        if (c.vector < 0) {
            EXPECT_TRUE(r.cpu_exceptions.empty()) << "case " << c.number << ": " << r.cpu_exceptions[0].detail;
            continue;
        }
        ASSERT_EQ(r.cpu_exceptions.size(), 1u) << "case " << c.number;
        const CpuException& x = r.cpu_exceptions[0];
        EXPECT_EQ(x.vector, c.vector) << "case " << c.number;
        EXPECT_EQ(x.cs, kCodeSegment);
        EXPECT_NE(x.detail.find(c.where), std::string::npos) << x.detail;
        // The handler found the faulting instruction's IP on its stack.
        EXPECT_EQ(fresh.memory().read16(kCodeSegment * 16u + kFaultIp), x.ip) << "case " << c.number;
        EXPECT_GT(x.ip, kLimits) << "case " << c.number;
    }
}

// The block right after the switch back to real mode was translated under the
// old limits; it runs under the new ones.
TEST_F(EmulatorTest, TheBlockAfterLeavingProtectedModeMeetsTheLimitsItBroughtIn) {
    load("emu_flat");
    // Where the BIOS's handler of INT 0Dh returns to, the run may go on or end.
    std::string end;
    try {
        call(kFlatLeaveThenRead);
    } catch (const RunEndSignal& s) {
        end = s.end.detail;
    }
    const RunRecord& r = m.record();
    ASSERT_FALSE(r.cpu_exceptions.empty()) << end;
    EXPECT_EQ(r.cpu_exceptions[0].vector, 13);
    EXPECT_NE(r.cpu_exceptions[0].detail.find("DS:0000FFFFh, beyond the segment limit 0000FFFFh"), std::string::npos)
        << r.cpu_exceptions[0].detail;
}

TEST_F(EmulatorTest, FlatModeRoundTripSetsAndDropsTheLimits) {
    load("emu_flat");
    m.memory().set_a20(true);
    m.memory().write8(0x200000, 0x77);
    RunEnd end = call_to_end(kFlatRoundTrip);
    EXPECT_EQ(end.kind, EndKind::Fault);
    EXPECT_NE(end.detail.find("00200000h"), std::string::npos) << end.detail;
    // Inside flat mode: the extended-memory byte, then FFh from the hole.
    EXPECT_EQ(m.record().post_values(), (std::vector<uint8_t>{0x77, 0xFF}));
    // The leave sequence put back 64 KB limits on DS, ES, FS and GS; SS kept the
    // one the enter sequence gave it.
    const CpuState& cpu = m.cpu();
    for (SegReg r : {SEG_DS, SEG_ES, SEG_FS, SEG_GS, SEG_SS}) EXPECT_EQ(cpu.seg[r].limit, 0xFFFFu) << r;
    EXPECT_FALSE(cpu.protected_mode());
    EXPECT_EQ(cpu.gdt_limit, 0x1F);
}

TEST_F(EmulatorTest, FlatLimitsSetByTheEnterSequenceStayInRealMode) {
    load("emu_flat");
    m.memory().set_a20(true);
    m.memory().write8(0x200000, 0x77);
    call(kFlatEnterOnly);
    EXPECT_EQ(m.record().post_values(), (std::vector<uint8_t>{0x77, 0x77}));
    const CpuState& cpu = m.cpu();
    for (SegReg r : {SEG_DS, SEG_ES, SEG_GS}) EXPECT_EQ(cpu.seg[r].limit, 0xFFFFFFFFu) << r;
    for (SegReg r : {SEG_FS, SEG_SS}) EXPECT_EQ(cpu.seg[r].limit, 0xFFFFu) << r;
}

// Each switch of PE is recorded with what could interrupt it; with interrupts or
// NMI open the switch is a fault.
TEST_F(EmulatorTest, ModeSwitchesNeedInterruptsAndNmiShut) {
    load("emu_flat");
    m.memory().set_a20(true);
    call(kFlatEnterOnly);
    ASSERT_EQ(m.record().mode_switches.size(), 2u);
    EXPECT_TRUE(m.record().mode_switches[0].to_protected);
    EXPECT_FALSE(m.record().mode_switches[1].to_protected);
    for (const ModeSwitch& s : m.record().mode_switches) {
        EXPECT_FALSE(s.interrupts_enabled);
        EXPECT_TRUE(s.nmi_masked);
    }
    struct Case {
        uint16_t entry;
        const char* detail;
    } cases[] = {{kFlatNmiOpen, "protection enabled with NMI unmasked"},
                 {kFlatInterruptsOpen, "protection enabled with interrupts enabled"}};
    for (const Case& c : cases) {
        Machine fresh(m.board());
        std::vector<uint8_t> code = guest_code("emu_flat");
        std::copy(code.begin(), code.end(), fresh.memory().low() + kCodeSegment * 16u);
        fresh.cpu().seg[SEG_SS].selector = kStackSegment;
        fresh.cpu().sp = kStackTop;
        RunEnd end;
        try {
            fresh.far_call(kCodeSegment, c.entry, nullptr, 0);
            ADD_FAILURE() << c.detail << ": the run did not end";
        } catch (const RunEndSignal& s) {
            end = s.end;
        }
        EXPECT_EQ(end.kind, EndKind::Fault) << c.detail;
        EXPECT_NE(end.detail.find(c.detail), std::string::npos) << end.detail;
        ASSERT_EQ(fresh.record().mode_switches.size(), 1u) << c.detail;
    }
}

TEST_F(EmulatorTest, RunsEndAsARealCpuWould) {
    struct Case {
        uint16_t entry;
        EndKind kind;
        const char* detail;
    } cases[] = {
        {kHaltCli, EndKind::Halt, "interrupts disabled at 2000:0201h"},
        {kHaltSti, EndKind::Halt, "interrupts enabled"},
        {kInvalid, EndKind::Fault, "invalid opcode at 2000:0220h (bytes 0F 0B"},
        {kDivide, EndKind::Fault, "INT 00h raised again and again at 2000:0235h"},
    };
    // With the timer's IRQ 0 masked nothing can wake a HLT with IF set.
    m.devices().pic.master.imr |= 0x01;
    for (const Case& c : cases) {
        RunEnd end = call_to_end(c.entry);
        EXPECT_EQ(end.kind, c.kind) << c.detail;
        EXPECT_NE(end.detail.find(c.detail), std::string::npos) << end.detail;
    }
}

TEST_F(EmulatorTest, ServiceCallsBackIntoEmulatedCode) {
    // INT 61h from guest code: its service far-calls a guest procedure and raises
    // INT 62h through a guest handler, both nested in the running emulation.
    m.set_vector(0x62, kCodeSegment, kHandler62);
    uint16_t handler_flags = 0;
    m.set_service(0x61, [&](Regs& r) {
        uint16_t arg = r.ax;
        r.bx = m.far_call(kCodeSegment, kNestedHelper, &arg, 1);
        Regs q{};
        q.ax = 0x20;
        m.interrupt(0x62, q);
        handler_flags = uint16_t(q.eflags);
        r.dx = uint16_t(q.ax + ((q.eflags & FLAG_CF) ? 0x1000 : 0));
    });
    // BX = 5 + 100h, CX = 7000h kept across the nesting, DX = 21h + 1000h (CF).
    EXPECT_EQ(call(kNested), 0x0105 + 0x7000 + 0x1021);
    EXPECT_TRUE(handler_flags & FLAG_CF);
}

TEST_F(EmulatorTest, AnEndInsideANestedRunEndsTheOuterRun) {
    m.set_service(0x64, [&](Regs&) { m.far_call(kCodeSegment, kEndless, nullptr, 0); });
    m.clock().set_limit(m.clock().now() + 1 * kMs);
    RunEnd end = call_to_end(kNestedEndless);
    EXPECT_EQ(end.kind, EndKind::TimeLimit);
    EXPECT_EQ(m.record().post_values(), (std::vector<uint8_t>{0x11, 0x22}));
    // The emulator is usable again afterwards.
    m.clock().set_limit(m.clock().now() + 1 * kSec);
    EXPECT_EQ(call(kArgs, {1, 2}), 0x12);
}

TEST_F(EmulatorTest, ProgramEndFromAServiceUnwindsOutOfTheEmulator) {
    // As DOS's exit call does: the service ends the run.
    m.set_service(0x60, [](Regs& r) { end_run(EndKind::Exit, r.al, "program ended"); });
    RunEnd end = call_to_end(kService, {0x2A});
    EXPECT_EQ(end.kind, EndKind::Exit);
    EXPECT_EQ(end.status, 0x2A);
}

TEST_F(EmulatorTest, HostRaisedInterruptRunsTheGuestHandlerWithRegisters) {
    m.set_vector(0x62, kCodeSegment, kHandler62);
    Regs r{};
    r.ax = 0x41;
    r.ds = 0x1234;
    m.interrupt(0x62, r);
    EXPECT_EQ(r.ax, 0x42);
    EXPECT_EQ(r.ds, 0x1234);
    EXPECT_TRUE(r.eflags & FLAG_CF);
}

TEST_F(EmulatorTest, CodeRewrittenByTheHostBetweenRunsIsNotStale) {
    EXPECT_EQ(call(kWrap), m.memory().low()[0]);
    // mov ax, 1234h / retf over the same entry point.
    const uint8_t replacement[] = {0xB8, 0x34, 0x12, 0xCB};
    std::copy(std::begin(replacement), std::end(replacement), m.memory().low() + kCodeSegment * 16u + kWrap);
    EXPECT_EQ(call(kWrap), 0x1234);
}

// Stores to a page take the fast path once it holds no translated code; code
// written there afterwards, and code that rewrites itself, still runs as written.
TEST_F(EmulatorTest, SelfModifyingCodeRunsAsRewritten) {
    load("emu_smc");
    constexpr uint16_t kPatchAhead = 0x0000, kCopiedRoutines = 0x0040;
    EXPECT_EQ(call(kPatchAhead), 15);
    EXPECT_EQ(call(kCopiedRoutines), 0x37);
    // A second time, on pages that have held code and taken stores before.
    EXPECT_EQ(call(kCopiedRoutines), 0x37);
    EXPECT_EQ(call(kPatchAhead), 15);
}

// ---- the timer's IRQ 0 ------------------------------------------------------

class EmulatorTimerTest : public EmulatorTest {
protected:
    void SetUp() override {
        EmulatorTest::SetUp();
        load("emu_timer");
        m.clock().set_limit(3 * kSec);  // a wait for a tick that never comes ends
    }
    uint16_t ticks() { return m.memory().read16(0x46C); }
    uint16_t result(int i) { return m.memory().read16(kDataSegment * 16u + 2u * i); }
};

// Channel 0's 65,536 clocks of 1,193,182 Hz: tick k at k * 54.925 ms of
// simulated time, each counted in 0040:006Ch by the BIOS's INT 08h.
TEST_F(EmulatorTimerTest, TicksComeEvery65536TimerClocks) {
    EXPECT_EQ(timer_tick_ns(1), 54925402u);
    EXPECT_EQ(timer_tick_ns(18), 988657221u);
    const uint16_t before = ticks();
    call(kWaitTicks, {5});
    EXPECT_EQ(uint16_t(ticks() - before), 5);
    // Taken at the end of the block in progress when it became due; one timer
    // clock more or less a period would put the fifth 4 us off.
    EXPECT_GE(m.clock().now(), timer_tick_ns(5));
    EXPECT_LT(m.clock().now(), timer_tick_ns(5) + 2 * kUs);
    EXPECT_TRUE(m.record().notes.empty());
}

// IF clear or IRQ 0 masked: the request waits in IRR, one however many ticks
// passed, and is taken as soon as both allow it.
TEST_F(EmulatorTimerTest, ClosedInterruptsHoldOneTickUntilTheyOpen) {
    call(kCliSpin);
    EXPECT_EQ(result(1), result(0)) << "no tick with CLI";
    EXPECT_EQ(uint16_t(result(2) - result(0)), 1) << "exactly one after STI";
    EXPECT_LE(uint16_t(result(3) - result(2)), 3) << "no pile of held ticks after it";
    EXPECT_GE(uint16_t(result(3) - result(2)), 2) << "the spin lasts 2.7 ticks";

    call(kMaskSpin);
    EXPECT_EQ(result(1), result(0)) << "no tick with mask bit 0 set";
    EXPECT_EQ(uint16_t(result(2) - result(0)), 1) << "exactly one after unmasking";
}

// The level stays in service until the handler's EOI: a handler without one
// gets one tick and no more until an EOI reaches port 20h.
TEST_F(EmulatorTimerTest, AHandlerWithoutEoiBlocksFurtherTicks) {
    call(kNoEoi);
    EXPECT_EQ(result(0), 1);
    EXPECT_EQ(result(1), 2) << "after the EOI the held one, then nothing again";
    EXPECT_EQ(m.devices().pic.master.isr, 0x01) << "the last one still in service";
}

// The BIOS's INT 08h calls INT 1Ch through the vector table for every tick.
TEST_F(EmulatorTimerTest, AProgramsUserTickHookSeesEveryTick) {
    EXPECT_EQ(call(kUserTick, {3}), 3);
}

// HLT with IF set sleeps until the next tick, then goes on after the HLT.
TEST_F(EmulatorTimerTest, HaltWithInterruptsOpenResumesAtTheNextTick) {
    const uint16_t before = ticks();
    EXPECT_EQ(call(kHaltWait), uint16_t(before + 1));
    EXPECT_GE(m.clock().now(), timer_tick_ns(1));
    EXPECT_LT(m.clock().now(), timer_tick_ns(1) + 2 * kUs);
}

// Guest code called back by a service still in progress takes no tick, even
// with IF set: the service would be re-entered midway. The held one comes when
// the outer run goes on.
TEST_F(EmulatorTimerTest, NoTickInsideAServiceThatCallsBackIntoGuestCode) {
    m.set_service(0x62, [this](Regs&) { m.far_call(kCodeSegment, kNestedSpin, nullptr, 0); });
    call(kNestedOuter);
    EXPECT_EQ(result(2), result(0)) << "none in the nested run";
    EXPECT_EQ(uint16_t(result(1) - result(0)), 1) << "one after the service";
}

// A BIOS or DOS service that takes simulated time runs with interrupts on, on a
// PC: every tick that fell due meanwhile is counted, not one for all of them.
TEST_F(EmulatorTimerTest, TicksDueWhileAServiceWorkedAreAllCounted) {
    m.set_service(0x62, [this](Regs&) { m.clock().advance(10 * timer_tick_ns(1)); });
    call(kServiceThenSpin);
    const uint16_t after_spin = uint16_t(result(2) - result(0));
    EXPECT_GE(after_spin, 12) << "10 during the service, 2.7 in the spin";
    EXPECT_LE(after_spin, 13);

    // With IRQ 0 masked nothing is owed: the controller would not have passed them.
    m.devices().pic.master.imr |= 0x01;
    call(kServiceThenSpin);
    EXPECT_EQ(result(2), result(0));
}

// A request the processor cannot take now is only held: a far call with IF
// clear leaves it in IRR and takes no tick.
TEST_F(EmulatorTimerTest, NoTickWhileTheCallerHasInterruptsShut) {
    m.cpu().interrupts_enabled = false;
    m.clock().advance(timer_tick_ns(3));
    const uint16_t before = ticks();
    call(kCliSpin);
    EXPECT_EQ(result(1), before);
    EXPECT_EQ(uint16_t(result(2) - before), 1);
}

}  // namespace
}  // namespace pcsim
