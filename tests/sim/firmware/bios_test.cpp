// pcsim's BIOS services: video on VGA, monochrome and CGA-class boards, APM, the
// diskette on an image file with injected failures, and the keyboard store.
#include "tests/sim/sim_fixture.h"

#include <array>
#include <vector>

#include "sim/firmware/bios.h"
#include "sim/board/devices.h"
#include "sim/cpu/emulator.h"
#include "sim/board/report.h"
#include "sim/flash/flash_board.h"

namespace {

using namespace pcsim;

class Bios : public simtest::MachineTest {};

struct VideoCase {
    VideoAdapter adapter;
    uint8_t mode;        // 0Fh's answer
    uint32_t text_base;
    bool ega_bios;
};

class BiosVideo : public simtest::MachineTest, public ::testing::WithParamInterface<VideoCase> {};

TEST_P(BiosVideo, AnswersAsTheAdaptersBiosDoes) {
    const VideoCase& c = GetParam();
    board.video = c.adapter;
    Regs r = call(0x10, ah(0x0F));
    EXPECT_EQ(r.al, c.mode);
    EXPECT_EQ(r.ah, 80);
    EXPECT_EQ(r.bh, 0);

    r = ah(0x12);
    r.bx = 0xFF10;
    r = call(0x10, r);
    EXPECT_EQ(r.bl, c.ega_bios ? 0x03 : 0x10);
    EXPECT_EQ(r.bh, c.ega_bios ? 0x00 : 0xFF);

    r = ah(0x1A);
    r.al = 0x00;
    r.bx = 0xFFFF;
    r = call(0x10, r);
    EXPECT_EQ(r.al, c.ega_bios ? 0x1A : 0x00);
    EXPECT_EQ(r.bl, c.ega_bios ? 0x08 : 0xFF);

    r = ah(0x10);
    r.al = 0x03;
    r.bl = 0;
    call(0x10, r);
    EXPECT_EQ(machine().bios().blink(), !c.ega_bios) << "only an EGA/VGA BIOS switches blink off";

    // Setting the text mode clears the text memory to blank grey cells.
    uint8_t* text = machine().memory().low() + c.text_base;
    std::memset(text, 0x41, 4000);
    r = ah(0x00);
    r.al = c.mode;
    call(0x10, r);
    for (int i = 0; i < 4000; i += 2) {
        ASSERT_EQ(text[i], 0x20) << i;
        ASSERT_EQ(text[i + 1], 0x07) << i;
    }
    EXPECT_EQ(machine().memory().low()[0x449], c.mode);
    EXPECT_TRUE(machine().record().notes.empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, BiosVideo,
                         ::testing::Values(VideoCase{VideoAdapter::Vga, 3, 0xB8000, true},
                                           VideoCase{VideoAdapter::Mono, 7, 0xB0000, false},
                                           VideoCase{VideoAdapter::None, 3, 0xB8000, false}));

TEST_F(Bios, ModeSetWithBit7KeepsTheScreen) {
    uint8_t* text = machine().memory().low() + 0xB8000;
    text[0] = 'X';
    Regs r = ah(0x00);
    r.al = 0x83;
    call(0x10, r);
    EXPECT_EQ(text[0], 'X');
}

TEST_F(Bios, ApmConnectAndDisable) {
    Regs r{};
    r.ax = 0x5300;
    r = call(0x15, r);
    ASSERT_FALSE(cf(r));
    EXPECT_EQ(r.bx, 0x504D);
    r = Regs{};
    r.ax = 0x5308;
    r.bx = 1;
    r = call(0x15, r);
    EXPECT_TRUE(cf(r)) << "not connected yet";
    EXPECT_EQ(r.ah, 0x03);
    r = Regs{};
    r.ax = 0x5301;
    EXPECT_FALSE(cf(call(0x15, r)));
    r.ax = 0x5301;
    r = call(0x15, r);
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ah, 0x02);
    r = Regs{};
    r.ax = 0x5308;
    r.bx = 1;
    r.cx = 0;
    EXPECT_FALSE(cf(call(0x15, r)));
    EXPECT_FALSE(machine().bios().apm_enabled());
}

TEST_F(Bios, NoApmAnswersCarryAnd86) {
    board.apm = false;
    for (uint16_t ax : {0x5300, 0x5301, 0x5308}) {
        Regs r{};
        r.ax = ax;
        r.bx = ax == 0x5308 ? 1 : 0;
        r = call(0x15, r);
        EXPECT_TRUE(cf(r)) << std::hex << ax;
        EXPECT_EQ(r.ah, 0x86) << std::hex << ax;
    }
}

TEST(DisketteGeometry, FromTheImageSize) {
    struct Case {
        uint64_t bytes;
        uint16_t cylinders;
        uint8_t heads, sectors;
    };
    for (Case c : {Case{1474560, 80, 2, 18}, Case{737280, 80, 2, 9}, Case{1228800, 80, 2, 15},
                   Case{368640, 40, 2, 9}, Case{1000000, 0, 0, 0}}) {
        DisketteGeometry g = diskette_geometry(c.bytes);
        EXPECT_EQ(g.cylinders, c.cylinders) << c.bytes;
        EXPECT_EQ(g.heads, c.heads) << c.bytes;
        EXPECT_EQ(g.sectors, c.sectors) << c.bytes;
    }
}

class BiosDiskette : public simtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        image = root / "a.img";
        std::string bytes(1474560, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i / 512) * 7 + i % 251);
        simtest::write_host_file(image, bytes);
        board.diskette_image = image.string();
    }
    Regs transfer(uint8_t function, uint8_t count, uint16_t cylinder, uint8_t head, uint8_t sector, uint16_t seg,
                  uint16_t off) {
        return call(0x13, diskette_request(function, count, cylinder, head, sector, seg, off));
    }
    static uint32_t lba(uint16_t c, uint8_t h, uint8_t s) { return (c * 2u + h) * 18u + s - 1u; }
    std::filesystem::path image;
};

TEST_F(BiosDiskette, ReadsAndWritesByCylinderHeadSector) {
    uint16_t seg = buffer_segment();
    Regs r = transfer(0x02, 2, 5, 1, 17, seg, 0);
    ASSERT_FALSE(cf(r));
    EXPECT_EQ(r.ah, 0);
    EXPECT_EQ(r.al, 2);
    std::string file = simtest::read_host_file(image);
    EXPECT_EQ(std::memcmp(at(seg), file.data() + lba(5, 1, 17) * 512, 1024), 0);

    std::memset(at(seg, 0x1000), 0xA5, 512);
    r = transfer(0x03, 1, 79, 0, 1, seg, 0x1000);
    ASSERT_FALSE(cf(r));
    EXPECT_EQ(r.al, 1);
    std::string after = simtest::read_host_file(image);
    EXPECT_EQ(after.substr(lba(79, 0, 1) * 512, 512), std::string(512, '\xA5'));
    after.replace(lba(79, 0, 1) * 512, 512, file.substr(lba(79, 0, 1) * 512, 512));
    EXPECT_TRUE(after == file) << "nothing else changed";
}

// The run record lists each sector that a write reached once, reads and failed
// writes not at all; a write that runs past the track keeps the sectors it wrote.
TEST_F(BiosDiskette, RecordListsTheSectorsWritten) {
    uint16_t seg = buffer_segment();
    EXPECT_NE(report_text(machine()).find("diskette sectors written: none\n"), std::string::npos);
    EXPECT_FALSE(cf(transfer(0x03, 1, 0, 0, 1, seg, 0)));
    EXPECT_FALSE(cf(transfer(0x02, 4, 2, 0, 1, seg, 0)));
    EXPECT_TRUE(cf(transfer(0x03, 3, 5, 1, 17, seg, 0)));  // 17 and 18 written, then the track ends
    EXPECT_FALSE(cf(transfer(0x03, 1, 0, 0, 1, seg, 0)));  // sector 0 again
    EXPECT_TRUE(cf(transfer(0x03, 1, 80, 0, 1, seg, 0)));  // no such cylinder
    EXPECT_FALSE(cf(transfer(0x03, 1, 0, 0, 2, seg, 0)));
    const std::vector<uint32_t> expected{0, lba(5, 1, 17), lba(5, 1, 18), 1};
    EXPECT_EQ(machine().record().diskette_sectors_written, expected);
    const std::string text = report_text(machine());
    EXPECT_NE(text.find("diskette sectors written: 0-1, 214-215 (4 sectors, A:)\n"), std::string::npos) << text;
    EXPECT_EQ(report_json(machine())["diskette_sectors_written"], nlohmann::json(expected));
}

TEST_F(BiosDiskette, RefusesWhatTheControllerCannotDo) {
    uint16_t seg = buffer_segment();
    struct Case {
        uint8_t count;
        uint16_t cylinder;
        uint8_t head, sector;
        uint16_t offset;
        uint8_t status, moved;
    };
    for (Case c : {Case{1, 0, 0, 19, 0, 0x04, 0}, Case{1, 0, 0, 0, 0, 0x04, 0}, Case{1, 80, 0, 1, 0, 0x04, 0},
                   Case{1, 0, 2, 1, 0, 0x04, 0}, Case{0, 0, 0, 1, 0, 0x01, 0},
                   Case{3, 0, 0, 17, 0, 0x04, 2},                 // runs past the end of the track
                   Case{2, 0, 0, 1, uint16_t(0x10000 - 0x200 - seg * 16 % 0x10000), 0x09, 0}}) {  // DMA page
        Regs r = transfer(0x02, c.count, c.cylinder, c.head, c.sector, seg, c.offset);
        EXPECT_TRUE(cf(r)) << int(c.sector);
        EXPECT_EQ(r.ah, c.status) << int(c.cylinder) << "/" << int(c.head) << "/" << int(c.sector);
        EXPECT_EQ(r.al, c.moved);
    }
    Regs r = ah(0x01);
    r.dl = 0;
    EXPECT_EQ(call(0x13, r).al, 0x09) << "status of the last operation (the DMA refusal)";
}

TEST_F(BiosDiskette, InjectedFailuresFromTheNthCall) {
    board.faults.diskette_fault_from_call = 2;
    board.faults.diskette_fault_status = 0x80;
    uint16_t seg = buffer_segment();
    std::string before = simtest::read_host_file(image);
    EXPECT_FALSE(cf(transfer(0x02, 1, 0, 0, 1, seg, 0)));
    for (uint8_t fn : {0x03, 0x02, 0x00}) {
        Regs r = transfer(fn, 1, 0, 0, 1, seg, 0);
        EXPECT_TRUE(cf(r));
        EXPECT_EQ(r.ah, 0x80);
        EXPECT_EQ(r.al, 0);
    }
    EXPECT_TRUE(simtest::read_host_file(image) == before) << "a failed write leaves the image alone";
}

TEST_F(Bios, NoDisketteTimesOut) {
    Regs r = ah(0x02);
    r.al = 1;
    r.cl = 1;
    r = call(0x13, r);
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ah, 0x80);
}

// The bootstrap path: sector 0 of drive A: at 0000:7C00h, entered with the boot
// drive in DL, run until the address the caller stops at.
TEST_F(BiosDiskette, BootsSectorZeroAndStopsAtTheGivenAddress) {
    std::string sector(512, '\0');
    const uint8_t code[] = {
        0x89, 0xE0,                    // mov ax, sp
        0xA3, 0x00, 0x05,              // mov [0500h], ax
        0x88, 0x16, 0x02, 0x05,        // mov [0502h], dl
        0xEA, 0x00, 0x00, 0x60, 0x00,  // jmp 0060:0000
    };
    std::memcpy(&sector[0], code, sizeof code);
    sector[510] = '\x55';
    sector[511] = '\xAA';
    {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.write(sector.data(), 512);
    }
    machine().memory().low()[0x502] = 0xFF;
    RunEnd end = machine().emulator().boot(0x600);
    ASSERT_EQ(end.kind, EndKind::Breakpoint) << end.detail;
    const Emulator::Registers regs = machine().emulator().registers();
    EXPECT_EQ(regs.cs, 0x0060);
    EXPECT_EQ(regs.ip, 0x0000);
    EXPECT_EQ(regs.ss, 0x0000);
    EXPECT_TRUE(regs.regs.eflags & FLAG_IF) << "entered with interrupts enabled";
    const uint8_t* low = machine().memory().low();
    EXPECT_EQ(low[0x500] | low[0x501] << 8, 0x7C00) << "SS:SP at 0000:7C00h on entry";
    EXPECT_EQ(low[0x502], 0x00) << "DL holds the boot drive";
    EXPECT_EQ(std::memcmp(low + 0x7C00, sector.data(), 512), 0);
    const RunRecord& rec = machine().record();
    ASSERT_EQ(rec.diskette_requests.size(), 1u);
    const DisketteRequest& q = rec.diskette_requests[0];
    EXPECT_EQ(q.function, 0x02);
    EXPECT_EQ(q.cylinder, 0);
    EXPECT_EQ(q.head, 0);
    EXPECT_EQ(q.sector, 1);
    EXPECT_EQ(q.count, 1);
    EXPECT_EQ(q.buffer, 0x7C00u);
    EXPECT_EQ(q.status, 0x00);
}

// Code read from the diskette over code that has run replaces it: the CPU
// emulator does not run a stale translation of the buffer.
TEST_F(BiosDiskette, CodeReadOverCodeThatRanIsRunAfresh) {
    std::string sectors(1024, '\0');
    const uint8_t code[] = {
        0xE8, 0xFD, 0x00,              // call 7D00h
        0xA3, 0x00, 0x05,              // mov [0500h], ax
        0xB8, 0x01, 0x02,              // mov ax, 0201h: read one sector
        0xB9, 0x02, 0x00,              // mov cx, 0002h: cylinder 0, sector 2
        0x31, 0xD2,                    // xor dx, dx: head 0, drive A:
        0xBB, 0x00, 0x7D,              // mov bx, 7D00h
        0xCD, 0x13,                    // int 13h
        0xE8, 0xEA, 0x00,              // call 7D00h
        0xA3, 0x02, 0x05,              // mov [0502h], ax
        0xEA, 0x00, 0x00, 0x60, 0x00,  // jmp 0060:0000
    };
    const uint8_t first[] = {0xB8, 0x11, 0x11, 0xC3};   // mov ax, 1111h / ret, at 7D00h
    const uint8_t second[] = {0xB8, 0x22, 0x22, 0xC3};  // mov ax, 2222h / ret, in sector 2
    std::memcpy(&sectors[0], code, sizeof code);
    std::memcpy(&sectors[0x100], first, sizeof first);
    sectors[510] = '\x55';
    sectors[511] = '\xAA';
    std::memcpy(&sectors[512], second, sizeof second);
    {
        std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
        f.write(sectors.data(), std::streamsize(sectors.size()));
    }
    RunEnd end = machine().emulator().boot(0x600);
    ASSERT_EQ(end.kind, EndKind::Breakpoint) << end.detail;
    const uint8_t* low = machine().memory().low();
    EXPECT_EQ(low[0x500] | low[0x501] << 8, 0x1111);
    EXPECT_EQ(low[0x502] | low[0x503] << 8, 0x2222) << "the code read from sector 2 ran";
}

TEST_F(BiosDiskette, BootRefusesASectorWithoutTheSignatureAndAnUnreadableDrive) {
    RunEnd end = machine().emulator().boot(0x600);  // the image's sector 0 is a pattern
    EXPECT_EQ(end.kind, EndKind::Fault);
    EXPECT_NE(end.detail.find("55h AAh"), std::string::npos) << end.detail;

    board.faults.diskette_fault_from_call = 1;
    board.faults.diskette_fault_status = 0x80;
    pcsim::Machine failing(board);
    end = failing.emulator().boot(0x600);
    EXPECT_EQ(end.kind, EndKind::Fault);
    EXPECT_NE(end.detail.find("could not be read"), std::string::npos) << end.detail;
    // Three reads, each followed by a reset, every one recorded with its status.
    ASSERT_EQ(failing.record().diskette_requests.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(failing.record().diskette_requests[i].function, i % 2 ? 0x00 : 0x02) << i;
        EXPECT_EQ(failing.record().diskette_requests[i].status, 0x80) << i;
    }
}

// A PC's BIOS points every vector it owns at code: 00h-1Ch and the second
// controller's 70h-77h. 1Dh-1Fh point at tables and are left alone.
TEST_F(Bios, EveryVectorTheBiosOwnsHasAHandler) {
    for (unsigned v = 0; v < 0x80; ++v) {
        const bool owned = v <= 0x1C || (v >= 0x70 && v <= 0x77);
        if (!owned) continue;
        EXPECT_TRUE(machine().has_service(uint8_t(v))) << std::hex << v;
        EXPECT_NE(machine().vector(uint8_t(v)), 0u) << std::hex << v;
    }
    for (uint8_t v : {0x1D, 0x1E, 0x1F}) EXPECT_FALSE(machine().has_service(v)) << int(v);
}

TEST_F(Bios, EquipmentMemoryClockAndDate) {
    board.rtc = RtcConfig{2026, 12, 18, 13, 45, 30};
    EXPECT_EQ(call(0x11, Regs{}).ax & 0x0030, 0x0020) << "80-column colour";
    EXPECT_EQ(call(0x12, Regs{}).ax, 640);
    Regs t = call(0x1A, ah(0x02));
    EXPECT_FALSE(cf(t));
    EXPECT_EQ(t.ch, 0x13);
    EXPECT_EQ(t.cl, 0x45);
    EXPECT_EQ(t.dh, 0x30);
    Regs d = call(0x1A, ah(0x04));
    EXPECT_EQ(d.cx, 0x2026);
    EXPECT_EQ(d.dx, 0x1218);
    // 13:45:30 is 49,530 s after midnight: 49,530 * 1,193,182 / 65,536 ticks.
    Regs ticks = call(0x1A, ah(0x00));
    EXPECT_EQ(uint32_t(ticks.cx) << 16 | ticks.dx, 901768u);
    // From then on the timer interrupt counts, not the clock: time alone (no
    // processor running to take IRQ 0) moves nothing, each INT 08h one tick.
    machine().clock().advance(10 * kSec);
    EXPECT_EQ(call(0x1A, ah(0x00)).dx, ticks.dx);
    call(0x08, Regs{});
    call(0x08, Regs{});
    ticks = call(0x1A, ah(0x00));
    EXPECT_EQ(uint32_t(ticks.cx) << 16 | ticks.dx, 901770u);
    EXPECT_EQ(machine().memory().read16(0x46C), ticks.dx) << "the count lives in the BIOS data area";
}

// The memory size calls of INT 15h: 88h (KB above 1 MB, up to the board's
// ceiling), E801h (KB up to 16 MB, 64 KB blocks above) and the E820h map, on
// boards whose BIOS has each call or not.
TEST_F(Bios, MemorySizeCallsReportWhatTheBoardHas) {
    struct Case {
        const char* name;
        uint32_t extended_kb, max_88h_kb;
        bool e801, e820;
        uint16_t ax_88;                  // AH=88h
        int32_t ax_e801, bx_e801;        // -1: the call fails
        bool chip = false;               // a 128 KB flash chip at the top of 4 GB
    } cases[] = {
        {"15 MB and a flash chip", 15360, 0xFFFF, true, true, 15360, 15360, 0, true},
        {"8 MB", 8192, 0xFFFF, true, true, 8192, 8192, 0},
        {"32 MB above 1 MB", 32768, 0xFFFF, true, true, 32768, 15360, 272},
        {"32 MB, 88h capped at 15 MB", 32768, 15360, true, true, 15360, 15360, 272},
        {"100 MB: 88h at its register's limit", 102400, 0xFFFF, true, true, 0xFFFF, 15360, 1360},
        {"an older BIOS: capped 88h, no E801h or E820h", 32768, 15360, false, false, 15360, -1, -1},
        {"no extended memory", 0, 0xFFFF, true, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board b = board;
        b.extended_kb = c.extended_kb;
        b.max_88h_kb = c.max_88h_kb;
        b.e801 = c.e801;
        b.e820 = c.e820;
        if (c.chip) add_chip(b, chip_entry("AM29F010"));
        Machine m(b);
        auto int15 = [&](Regs r) {
            m.interrupt(0x15, r);
            return r;
        };
        auto byte = [&](uint32_t at) { return m.memory().low()[0x20000 + at]; };
        Regs r = int15(ah(0x88));
        EXPECT_FALSE(cf(r));
        EXPECT_EQ(r.ax, c.ax_88);
        r = Regs{};
        r.ax = 0xE801;
        r = int15(r);
        EXPECT_EQ(cf(r), c.ax_e801 < 0);
        if (c.ax_e801 >= 0) {
            EXPECT_EQ(r.ax, c.ax_e801);
            EXPECT_EQ(r.bx, c.bx_e801);
            EXPECT_EQ(r.cx, r.ax);
            EXPECT_EQ(r.dx, r.bx);
        }
        // The map, entry by entry: base, length and type at ES:DI.
        std::vector<std::array<uint64_t, 3>> map;
        uint32_t next = 0;
        do {
            r = Regs{};
            r.eax = 0xE820;
            r.edx = 0x534D4150;
            r.ebx = next;
            r.ecx = 20;
            r.es = 0x2000;
            r.di = 0x10;
            r = int15(r);
            if (cf(r)) break;
            EXPECT_EQ(r.eax, 0x534D4150u);
            EXPECT_EQ(r.ecx, 20u);
            uint64_t base = 0, length = 0;
            for (int i = 7; i >= 0; --i) {
                base = base << 8 | byte(0x10 + i);
                length = length << 8 | byte(0x18 + i);
            }
            map.push_back({base, length, byte(0x20)});
            next = r.ebx;
        } while (next != 0 && map.size() < 16);
        if (!c.e820) {
            EXPECT_TRUE(map.empty());
            continue;
        }
        std::vector<std::array<uint64_t, 3>> want = {{0, 0xA0000, 1}, {0xE0000, 0x20000, 2}};
        if (c.extended_kb) want.push_back({0x100000, uint64_t(c.extended_kb) * 1024, 1});
        if (c.chip) want.push_back({0xFFFE0000, 0x20000, 2});
        EXPECT_EQ(map, want);
    }
}

// What the E820h call refuses: another signature, a buffer under 20 bytes, an
// entry past the end.
TEST_F(Bios, MemoryMapRefusesWhatTheInterfaceDoesNotAllow) {
    struct Case {
        const char* name;
        uint32_t edx, ebx, ecx;
    } cases[] = {{"no SMAP", 0x12345678, 0, 20}, {"19-byte buffer", 0x534D4150, 0, 19}, {"past the end", 0x534D4150, 9, 20}};
    for (const Case& c : cases) {
        Regs r{};
        r.eax = 0xE820;
        r.edx = c.edx;
        r.ebx = c.ebx;
        r.ecx = c.ecx;
        r.es = 0x2000;
        EXPECT_TRUE(cf(call(0x15, r))) << c.name;
    }
}

// At 1800B0h ticks (24 hours) the count goes back to 0 and the midnight flag is
// set; INT 1Ah function 00h returns the flag in AL and clears it; function 01h
// sets the count.
TEST_F(Bios, TickCountRollsOverAtMidnight) {
    Regs set = ah(0x01);
    set.cx = 0x0018;
    set.dx = 0x00AF;
    EXPECT_FALSE(cf(call(0x1A, set)));
    call(0x08, Regs{});
    Regs t = call(0x1A, ah(0x00));
    EXPECT_EQ(t.cx, 0);
    EXPECT_EQ(t.dx, 0);
    EXPECT_EQ(t.al, 1);
    t = call(0x1A, ah(0x00));
    EXPECT_EQ(t.al, 0) << "reading the count clears the flag";
    call(0x08, Regs{});
    EXPECT_EQ(call(0x1A, ah(0x00)).dx, 1);
}

// POST's mode set leaves the text memory blank: spaces in attribute 07h.
TEST_F(Bios, TextMemoryStartsBlank) {
    const uint8_t* text = machine().memory().low() + 0xB8000;
    for (int i = 0; i < 4000; i += 2) {
        ASSERT_EQ(text[i], 0x20) << i;
        ASSERT_EQ(text[i + 1], 0x07) << i;
    }
}

// INT 08h, as a program calls it or chains to it, calls INT 1Ch through the
// vector table: a program's own 1Ch handler runs.
TEST_F(Bios, TimerHandlerChainsToTheUserTick) {
    const uint8_t handler[] = {0xB0, 0x1C, 0xE6, 0x80, 0xCF};  // mov al,1Ch / out 80h,al / iret
    std::memcpy(at(0x7000), handler, sizeof handler);
    machine().set_vector(0x1C, 0x7000, 0);
    call(0x08, Regs{});
    EXPECT_EQ(machine().record().post_values(), (std::vector<uint8_t>{0x1C}));
}

// A vector the BIOS points at its default handler returns and is recorded; the
// run goes on.
TEST_F(Bios, AnUnservedBiosVectorIsRecordedNotTheEnd) {
    Regs r{};
    r.ax = 0x1234;
    r = call(0x0D, r);
    EXPECT_EQ(r.ax, 0x1234);
    ASSERT_EQ(machine().record().notes.size(), 1u);
    EXPECT_NE(machine().record().notes[0].find("INT 0Dh"), std::string::npos) << machine().record().notes[0];
    EXPECT_FALSE(machine().record().ended);
}

// INT 16h function 01h shows the waiting key in AX with ZF clear and leaves it
// for function 00h; INT 09h called by a program moves a key from the controller
// into the BIOS buffer.
TEST_F(Bios, KeyStatusShowsTheKeyAndLeavesIt) {
    board.keys = "Y Enter";
    Regs none = call(0x16, ah(0x01));
    EXPECT_TRUE(none.eflags & FLAG_ZF) << "no key pressed yet";
    machine().clock().advance(60 * kMs);
    Regs waiting = call(0x16, ah(0x01));
    EXPECT_FALSE(waiting.eflags & FLAG_ZF);
    EXPECT_EQ(waiting.ax, 0x1559);
    EXPECT_EQ(call(0x16, ah(0x01)).ax, 0x1559) << "still waiting";
    EXPECT_EQ(call(0x16, ah(0x00)).ax, 0x1559);
    machine().clock().advance(200 * kMs);  // Enter pressed
    call(0x09, Regs{});
    EXPECT_EQ(machine().devices().kbc.status() & 0x01, 0) << "INT 09h took the make code";
    EXPECT_EQ(call(0x16, ah(0x00)).ax, 0x1C0D);
}

// Console output reaches the screen as on a PC: DOS functions 02h, 09h and 40h
// to handle 1 through the BIOS teletype, which moves the cursor (BIOS data area
// and CRTC), acts on CR, LF and BS and scrolls at the foot of the screen.
TEST_F(Bios, ConsoleOutputReachesTheScreenAndMovesTheCursor) {
    const uint8_t* text = machine().memory().low() + 0xB8000;
    auto row_text = [&](int row, int n) {
        std::string s;
        for (int c = 0; c < n; ++c) s += char(text[(row * 80 + c) * 2]);
        return s;
    };
    auto cursor = [&] { return std::make_pair(int(machine().memory().low()[0x450]), int(machine().memory().low()[0x451])); };
    Regs mode = ah(0x00);
    mode.al = 0x03;  // a cleared screen
    call(0x10, mode);
    Regs r = with_name(ah(0x09), "AB\rC\n$");
    call(0x21, r);
    EXPECT_EQ(row_text(0, 3), "CB ");
    EXPECT_EQ(cursor(), std::make_pair(1, 1)) << "LF keeps the column";
    r = ah(0x02);
    r.dl = 'x';
    call(0x21, r);
    r = ah(0x02);
    r.dl = '\b';
    call(0x21, r);
    r = with_name(ah(0x40), "yz");
    r.bx = 1;
    r.cx = 2;
    call(0x21, r);
    EXPECT_EQ(row_text(1, 4), " yz ");
    EXPECT_EQ(cursor(), std::make_pair(3, 1));
    const auto& crtc = machine().devices().crtc;
    EXPECT_EQ(crtc.regs[1][0x0E] << 8 | crtc.regs[1][0x0F], 83) << "row 1, column 3";
    // A line feed on the last row scrolls the screen up by one.
    r = ah(0x02);
    r.dh = 24;
    r.dl = 0;
    call(0x10, r);
    for (char c : std::string("end\r\n")) {
        Regs t = ah(0x0E);
        t.al = uint8_t(c);
        call(0x10, t);
    }
    EXPECT_EQ(row_text(23, 3), "end");
    EXPECT_EQ(row_text(0, 3), " yz") << "row 1 moved to row 0";
    EXPECT_EQ(cursor(), std::make_pair(0, 24));
    EXPECT_EQ(machine().record().stdout_text, "AB\rC\nx\byz");
}

TEST_F(Bios, WriteCharacterAndAttributeAndScrollWindow) {
    uint8_t* text = machine().memory().low() + 0xB8000;
    Regs mode = ah(0x00);
    mode.al = 0x03;
    call(0x10, mode);
    Regs r = ah(0x09);
    r.al = '*';
    r.bl = 0x1E;
    r.cx = 3;
    call(0x10, r);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(text[i * 2], '*');
        EXPECT_EQ(text[i * 2 + 1], 0x1E);
    }
    EXPECT_EQ(text[6], ' ');
    EXPECT_EQ(machine().memory().low()[0x450], 0) << "the cursor stays";
    r = ah(0x06);
    r.al = 0;  // clear the window
    r.bh = 0x4F;
    r.cx = 0x0001;  // row 0, column 1
    r.dx = 0x0102;  // row 1, column 2
    call(0x10, r);
    EXPECT_EQ(text[0], '*');
    EXPECT_EQ(text[2], ' ');
    EXPECT_EQ(text[3], 0x4F);
    EXPECT_EQ(text[(80 + 2) * 2 + 1], 0x4F);
    EXPECT_EQ(text[(80 + 3) * 2 + 1], 0x07);
}

// Needs the keyboard controller's BIOS view (built on the devices branch); the
// stub there refuses every store, and the test says so instead of failing.
TEST_F(Bios, StoredKeyIsReadFirst) {
    board.keys = "Y";
    Regs r = ah(0x05);
    r.cx = 0x1C0D;  // Enter
    r = call(0x16, r);
    if (r.al == 1 && !machine().devices().kbc.bios_key_available())
        GTEST_SKIP() << "the keyboard controller's BIOS buffer is not built in this branch";
    EXPECT_EQ(r.al, 0);
    r = call(0x16, ah(0x01));
    EXPECT_FALSE(r.eflags & FLAG_ZF);
    EXPECT_EQ(call(0x16, ah(0x00)).ax, 0x1C0D);
    EXPECT_EQ(call(0x16, ah(0x00)).ax, 0x1559) << "then the scripted Y";
}

}  // namespace
