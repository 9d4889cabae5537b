// Whole DOS programs under the CPU emulator: each way a run can end, with what the
// run record keeps.
#include <gtest/gtest.h>

#include "sim/cpu/emulator.h"
#include "sim/board/machine.h"
#include "tests/sim/sim_fixture.h"

namespace {

using pcsim::EndKind;

// .COM programs, written out byte by byte (org 100h).
template <size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);  // embedded zero bytes included
}
const std::string kHello = bytes(
    "\xB4\x09"              // mov ah, 09h
    "\xBA\x0C\x01"          // mov dx, 010Ch (the text below)
    "\xCD\x21"              // int 21h
    "\xB8\x03\x4C"          // mov ax, 4C03h
    "\xCD\x21"              // int 21h
    "hello$");              // 010Ch
const std::string kPostThenHalt = bytes("\xB0\x42\xE6\x80\xFA\xF4");  // mov al,42h; out 80h,al; cli; hlt
const std::string kPostThenLoop = bytes("\xB0\x43\xE6\x80\xEB\xFE");  // mov al,43h; out 80h,al; jmp $
const std::string kReset = bytes("\xB0\xFE\xE6\x64\xEB\xFE");         // mov al,0FEh; out 64h,al; jmp $
const std::string kTail = bytes(
    "\xB4\x40\xBB\x01\x00"      // mov ah, 40h; mov bx, 1
    "\x8A\x0E\x80\x00\x32\xED"  // mov cl, [0080h]; xor ch, ch: the tail's length
    "\xBA\x81\x00\xCD\x21"      // mov dx, 0081h; int 21h: write the tail
    "\xB8\x00\x4C\xCD\x21");    // mov ax, 4C00h; int 21h

struct Case {
    const char* name;
    const std::string* program;
    const char* tail;
    EndKind kind;
    int status;
    const char* output;
    std::vector<uint8_t> post;
};

TEST(RunProgram, EachWayARunEnds) {
    const Case cases[] = {
        {"exit", &kHello, "", EndKind::Exit, 3, "hello", {}},
        {"halt", &kPostThenHalt, "", EndKind::Halt, 0, "", {0x42}},
        {"time limit", &kPostThenLoop, "", EndKind::TimeLimit, 0, "", {0x42 + 1}},
        {"reset", &kReset, "", EndKind::Reset, 0, "", {}},
        {"command tail", &kTail, " /A b", EndKind::Exit, 0, " /A b", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pcsim::Board b = pcsim::demo_board();
        b.keys = "";
        b.time_limit_ms = 200;
        b.dos.directory = testpaths::scratch_dir("RunProgram");
        simtest::write_host_file(std::filesystem::path(b.dos.directory) / "PROG.COM", *c.program);
        pcsim::Machine m(b);
        pcsim::RunEnd end = m.emulator().run_program("C:\\PROG.COM", c.tail);
        EXPECT_EQ(end.kind, c.kind) << end.detail;
        EXPECT_EQ(end.status, c.status);
        EXPECT_EQ(m.record().stdout_text, c.output);
        EXPECT_EQ(m.record().post_values(), c.post);
        EXPECT_TRUE(m.record().ended);
        EXPECT_EQ(m.record().end.kind, c.kind);
    }
}

}  // namespace
