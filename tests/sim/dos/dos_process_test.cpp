// pcsim's DOS memory blocks, processes and program loader: the MCB chain as DOS
// keeps it, the PSP and environment that EXEC builds, .COM and .EXE loading with
// relocations and the extra-paragraph limits, and termination.
#include <stdexcept>

#include "tests/sim/sim_fixture.h"

namespace {

using namespace pcsim;
using simtest::write_host_file;

class DosMemory : public simtest::MachineTest {
protected:
    struct Block {
        uint8_t signature;
        uint16_t owner, size;
    };
    Block mcb(uint16_t segment) {
        const uint8_t* p = at(segment);
        return Block{p[0], uint16_t(p[1] | p[2] << 8), uint16_t(p[3] | p[4] << 8)};
    }
    Regs allocate(uint16_t paragraphs) {
        Regs r = ah(dosfn::kAllocate);
        r.bx = paragraphs;
        return call(0x21, r);
    }
    Regs free(uint16_t segment) {
        Regs r = ah(dosfn::kFree);
        r.es = segment;
        return call(0x21, r);
    }
    Regs resize(uint16_t segment, uint16_t paragraphs) {
        Regs r = ah(dosfn::kResize);
        r.es = segment;
        r.bx = paragraphs;
        return call(0x21, r);
    }
    uint16_t largest() {
        Regs r = allocate(0xFFFF);
        EXPECT_TRUE(cf(r));
        EXPECT_EQ(r.ax, doserr::kInsufficientMemory);
        return r.bx;
    }
    // The whole chain, as (segment, signature, owner, size).
    std::vector<std::tuple<uint16_t, char, uint16_t, uint16_t>> chain() {
        std::vector<std::tuple<uint16_t, char, uint16_t, uint16_t>> out;
        for (uint16_t s = kFirstMcbSegment;;) {
            Block b = mcb(s);
            out.emplace_back(s, char(b.signature), b.owner, b.size);
            if (b.signature != 'M') break;
            s = uint16_t(s + b.size + 1);
        }
        return out;
    }
};

TEST_F(DosMemory, ChainCoversConventionalMemoryFromTheFirstBlock) {
    using T = std::tuple<uint16_t, char, uint16_t, uint16_t>;
    EXPECT_EQ(chain(), (std::vector<T>{T{0x0100, 'Z', 0, 0xA000 - 0x0101}}));
    EXPECT_EQ(largest(), 0xA000 - 0x0101);

    Regs a = allocate(0x100), b = allocate(0x200), c = allocate(0x10);
    ASSERT_FALSE(cf(a) || cf(b) || cf(c));
    EXPECT_EQ(a.ax, 0x0101);
    EXPECT_EQ(b.ax, 0x0202);
    EXPECT_EQ(c.ax, 0x0403);
    EXPECT_EQ(chain(), (std::vector<T>{T{0x0100, 'M', 8, 0x100}, T{0x0201, 'M', 8, 0x200}, T{0x0402, 'M', 8, 0x10},
                                       T{0x0413, 'Z', 0, 0xA000 - 0x0414}}));

    // Freed neighbours are joined when the next search passes them; first fit.
    ASSERT_FALSE(cf(free(a.ax)));
    ASSERT_FALSE(cf(free(b.ax)));
    Regs d = allocate(0x280);
    EXPECT_EQ(d.ax, 0x0101);
    EXPECT_EQ(chain(), (std::vector<T>{T{0x0100, 'M', 8, 0x280}, T{0x0381, 'M', 0, 0x80},
                                       T{0x0402, 'M', 8, 0x10}, T{0x0413, 'Z', 0, 0xA000 - 0x0414}}));

    // Freeing something that is not a block is refused.
    for (uint16_t bad : {uint16_t(0x0102), uint16_t(0x0100), uint16_t(0x9000)}) {
        Regs r = free(bad);
        EXPECT_TRUE(cf(r)) << bad;
        EXPECT_EQ(r.ax, doserr::kInvalidBlock) << bad;
    }
}

TEST_F(DosMemory, ResizeShrinksGrowsAndFailsAtTheLargestPossible) {
    uint16_t a = allocate(0x100).ax;
    uint16_t b = allocate(0x100).ax;
    ASSERT_FALSE(cf(free(b)));
    uint16_t total = largest();
    ASSERT_FALSE(cf(resize(a, 0x40)));
    EXPECT_EQ(mcb(uint16_t(a - 1)).size, 0x40);
    EXPECT_EQ(largest(), total + 0x100 - 0x40) << "the released tail joined the free memory";
    ASSERT_FALSE(cf(resize(a, 0x1000)));
    EXPECT_EQ(mcb(uint16_t(a - 1)).size, 0x1000);

    Regs r = resize(a, 0xFFFF);
    ASSERT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kInsufficientMemory);
    EXPECT_EQ(r.bx, 0xA000 - 0x0101);
    EXPECT_EQ(mcb(uint16_t(a - 1)).size, r.bx) << "DOS leaves the block as large as it can be";
    EXPECT_EQ(mcb(uint16_t(a - 1)).signature, 'Z');
    r = allocate(1);
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.bx, 0);
}

TEST_F(DosMemory, ChainEndsAtTheBoardsConventionalMemory) {
    board.conventional_kb = 512;
    EXPECT_EQ(largest(), 0x8000 - 0x0101);
}

TEST_F(DosMemory, BrokenChainIsReported) {
    uint16_t a = allocate(0x10).ax;
    *at(uint16_t(a - 1)) = 'X';
    Regs r = allocate(0x10);
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kMcbDestroyed);
}

class DosProcess : public DosMemory {
protected:
    std::string environment(uint16_t psp, std::string* path) {
        uint16_t env = uint16_t(at(psp)[0x2C] | at(psp)[0x2D] << 8);
        const char* p = reinterpret_cast<const char*>(at(env));
        std::string strings;
        while (*p) {
            strings += p;
            strings += ';';
            p += std::strlen(p) + 1;
        }
        ++p;  // the empty string
        uint16_t count = uint16_t(uint8_t(p[0]) | uint8_t(p[1]) << 8);
        if (path) *path = count == 1 ? std::string(p + 2) : std::string();
        return strings;
    }
    uint16_t word(uint16_t seg, uint16_t off) { return uint16_t(at(seg, off)[0] | at(seg, off)[1] << 8); }
};

TEST_F(DosProcess, CreateProcessBuildsThePspAndEnvironment) {
    machine().set_vector(0x24, 0x1234, 0x5678);
    uint16_t psp = machine().dos().create_process("c:\\torvex.exe", " /P IMAGE.ROM", 0x1010);
    EXPECT_EQ(machine().dos().current_psp(), psp);
    EXPECT_EQ(call(0x21, ah(dosfn::kGetPsp)).bx, psp);
    EXPECT_EQ(at(psp)[0], 0xCD);
    EXPECT_EQ(at(psp)[1], 0x20);
    EXPECT_EQ(word(psp, 2), psp + 0x1010) << "memory top";
    EXPECT_EQ(word(psp, 0x12), 0x5678);
    EXPECT_EQ(word(psp, 0x14), 0x1234);
    EXPECT_EQ(uint32_t(word(psp, 0x0C)) << 16 | word(psp, 0x0A), machine().vector(0x22));
    EXPECT_EQ(uint32_t(word(psp, 0x10)) << 16 | word(psp, 0x0E), machine().vector(0x23));
    EXPECT_EQ(at(psp)[0x80], 13);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(psp, 0x81)), 14), " /P IMAGE.ROM\r");
    EXPECT_EQ(word(psp, 0x32), 20);
    EXPECT_EQ(word(psp, 0x34), 0x18);
    EXPECT_EQ(word(psp, 0x36), psp);
    const uint8_t jft[6] = {0, 0, 0, 1, 2, 0xFF};
    EXPECT_EQ(std::memcmp(at(psp, 0x18), jft, 6), 0) << "CON, CON, CON, AUX, PRN";

    std::string path;
    EXPECT_EQ(environment(psp, &path), "COMSPEC=C:\\COMMAND.COM;PATH=C:\\;");
    EXPECT_EQ(path, "C:\\TORVEX.EXE") << "the full path follows the strings";
    uint16_t env = word(psp, 0x2C);
    EXPECT_EQ(mcb(uint16_t(env - 1)).owner, psp);
    EXPECT_EQ(mcb(uint16_t(psp - 1)).owner, psp);
    EXPECT_EQ(mcb(uint16_t(psp - 1)).size, 0x1010);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(uint16_t(psp - 1), 8)), 6), "TORVEX");
    // The process owns what it allocates.
    EXPECT_EQ(mcb(uint16_t(allocate(1).ax - 1)).owner, psp);
}

TEST_F(DosProcess, VersionTwoBoardAnswersTwoAndGivesNoProgramPath) {
    board.dos.major = 2;
    board.dos.minor = 11;
    Regs r = call(0x21, ah(dosfn::kVersion));
    EXPECT_EQ(r.al, 2);
    EXPECT_EQ(r.ah, 11);
    uint16_t psp = machine().dos().create_process("C:\\TORVEX.EXE", "", 0x100);
    std::string path = "unset";
    environment(psp, &path);
    EXPECT_EQ(path, "") << "the program path in the environment came with DOS 3.0";
}

TEST_F(DosProcess, ExitSnapshotsVectorsRestoresThemAndFreesMemory) {
    uint16_t free_before = largest();
    uint32_t default24 = machine().vector(0x24);
    uint16_t psp = machine().dos().create_process("C:\\T.EXE", "", 0x100);
    allocate(0x50);
    write_host_file(dir / "F.TXT", "f");
    EXPECT_EQ(open("F.TXT").ax, 5);
    Regs r = ah(dosfn::kSetVector);
    r.al = 0x24;
    r.ds = 0x2222;
    r.dx = 0x0010;
    call(0x21, r);
    r = ah(dosfn::kGetVector);
    r.al = 0x24;
    r = call(0x21, r);
    EXPECT_EQ(r.es, 0x2222);
    EXPECT_EQ(r.bx, 0x0010);

    r = ah(dosfn::kTerminate);
    r.al = 7;
    try {
        call(0x21, r);
        FAIL() << "function 4Ch returned";
    } catch (const RunEndSignal& s) {
        EXPECT_EQ(s.end.kind, EndKind::Exit);
        EXPECT_EQ(s.end.status, 7);
    }
    const auto& v = machine().record().vectors_at_exit;
    ASSERT_EQ(v.size(), 256u);
    EXPECT_EQ(v[0x24], 0x22220010u) << "as the program left it";
    EXPECT_EQ(machine().vector(0x24), default24) << "put back from the PSP";
    EXPECT_EQ(largest(), free_before) << "environment, program block and allocations freed";
    EXPECT_EQ(machine().dos().current_psp(), 0);
    (void)psp;
}

// Program files made byte by byte.
std::string com_program() { return std::string("\xB4\x4C\xCD\x21", 4); }  // MOV AH,4C / INT 21h

// An .EXE with a 32-byte header, `code` as its image, one relocation at image
// offset 4 and the given extra-paragraph limits.
std::string exe_program(uint16_t min_extra, uint16_t max_extra, std::string image = std::string(0x30, '\x90')) {
    auto put = [](std::string& s, size_t o, uint16_t v) {
        s[o] = char(v & 0xFF);
        s[o + 1] = char(v >> 8);
    };
    put(image, 4, 0x0002);  // a segment word: image paragraph 2
    std::string h(32, '\0');
    uint32_t total = 32 + uint32_t(image.size());
    put(h, 0, 0x5A4D);
    put(h, 2, uint16_t(total % 512));
    put(h, 4, uint16_t((total + 511) / 512));
    put(h, 6, 1);      // relocations
    put(h, 8, 2);      // header paragraphs
    put(h, 10, min_extra);
    put(h, 12, max_extra);
    put(h, 14, 0x0003);  // SS
    put(h, 16, 0x0200);  // SP
    put(h, 20, 0x0010);  // IP
    put(h, 22, 0x0001);  // CS
    put(h, 24, 0x1C);    // relocation table
    put(h, 0x1C, 0x0004);
    put(h, 0x1E, 0x0000);
    return h + image;
}

TEST_F(DosProcess, LoadsAComProgramAtPsp100WithTheWholeBlock) {
    write_host_file(dir / "TINY.COM", com_program());
    auto p = machine().dos().load_program("tiny.com", " X");
    EXPECT_EQ(p.cs, p.psp);
    EXPECT_EQ(p.ss, p.psp);
    EXPECT_EQ(p.ip, 0x100);
    EXPECT_EQ(p.sp, 0xFFFE);
    EXPECT_EQ(std::memcmp(at(p.psp, 0x100), com_program().data(), 4), 0);
    EXPECT_EQ(at(p.psp, 0xFFFE)[0] | at(p.psp, 0xFFFF)[0], 0) << "RET lands on the INT 20h at PSP:0";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(at(p.psp, 0x81)), 3), " X\r");
    EXPECT_EQ(largest(), 0) << "a .COM program gets all of the largest block";
    std::string path;
    environment(p.psp, &path);
    EXPECT_EQ(path, "C:\\TINY.COM");
}

TEST_F(DosProcess, LoadsAnExeWithRelocationAndRelativeEntry) {
    write_host_file(dir / "PROG.EXE", exe_program(0x20, 0x20));
    auto p = machine().dos().load_program("C:\\PROG.EXE", "");
    uint16_t load = uint16_t(p.psp + 0x10);
    EXPECT_EQ(p.cs, load + 1);
    EXPECT_EQ(p.ip, 0x10);
    EXPECT_EQ(p.ss, load + 3);
    EXPECT_EQ(p.sp, 0x200);
    EXPECT_EQ(word(load, 4), load + 2) << "relocation applied";
    EXPECT_EQ(at(load)[0], 0x90);
    // Minimum equals maximum: exactly PSP + image (3 paragraphs) + 20h, and the rest
    // of conventional memory stays free.
    EXPECT_EQ(mcb(uint16_t(p.psp - 1)).size, 0x10 + 3 + 0x20);
    EXPECT_EQ(word(p.psp, 2), p.psp + 0x10 + 3 + 0x20);
    EXPECT_GT(largest(), 0x9000);
}

TEST_F(DosProcess, ExeMaximumTakesWhatIsFreeAndMinimumMustFit) {
    write_host_file(dir / "BIG.EXE", exe_program(0x20, 0xFFFF));
    auto p = machine().dos().load_program("BIG.EXE", "");
    EXPECT_EQ(largest(), 0) << "maximum FFFFh: all of the largest block";
    EXPECT_GT(mcb(uint16_t(p.psp - 1)).size, 0x9000);

    write_host_file(dir / "HUGE.EXE", exe_program(0xA000, 0xFFFF));
    EXPECT_THROW(machine().dos().load_program("HUGE.EXE", ""), std::runtime_error);
}

TEST_F(DosProcess, RefusesMissingAndMalformedPrograms) {
    std::string good = exe_program(0x10, 0x10);
    auto with = [&](size_t offset, uint16_t v) {
        std::string s = good;
        s[offset] = char(v & 0xFF);
        s[offset + 1] = char(v >> 8);
        return s;
    };
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"SHORT.EXE", good.substr(0, 20)},
        {"CUT.EXE", good.substr(0, good.size() - 8)},          // image beyond the file
        {"HDR.EXE", with(8, 0x40)},                             // header beyond the image
        {"PAGE.EXE", with(2, 600)},                             // bytes in last page > 511
        {"RELTAB.EXE", with(24, 0x7FF0)},                       // relocation table beyond the file
        {"RELOC.EXE", with(0x1E, 0x9000)},                      // relocation outside the program
        {"EMPTY.COM", ""},
        {"LARGE.COM", std::string(0xFF00, '\x90')},
    };
    for (const auto& c : cases) {
        write_host_file(dir / c.name, c.bytes);
        try {
            machine().dos().load_program(c.name, "");
            ADD_FAILURE() << c.name << " was loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
        EXPECT_EQ(machine().dos().current_psp(), 0) << c.name << " left a process behind";
    }
    EXPECT_THROW(machine().dos().load_program("NOSUCH.EXE", ""), std::runtime_error);
    EXPECT_THROW(machine().dos().load_program("..\\PROG.EXE", ""), std::runtime_error);
    EXPECT_EQ(largest(), 0xA000 - 0x0101) << "a refused program leaves nothing allocated";
}

}  // namespace
