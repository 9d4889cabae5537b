// The real TORVEX.EXE's command line on pcsim boards: the help screen, a response
// file, and DOS 2, where every argument is ignored.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/e2e.h"
#include "tests/support/help_text.h"

namespace {

void write_text(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

TEST(CommandLineOnPcsim, HelpFromTheCommandLineAndFromAResponseFile) {
    const char* tails[] = {"/?", "@HELP.RSP", "@NOFILE"};
    for (const char* tail : tails) {
        pcsim::Board b = e2e::board_for("CommandLineHelp", "TORVEX.EXE");
        write_text(b.dos.directory + "/HELP.RSP", "/S\r\n/H\r\n");
        pcsim::Machine m(b);
        pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE", tail);
        EXPECT_EQ(end.kind, pcsim::EndKind::Exit) << tail << ": " << end.detail;
        EXPECT_EQ(end.status, 255) << tail;
        EXPECT_EQ(m.record().stdout_text, helptext::expected()) << tail;
    }
}

// @CON: the response file is DOS's console, read line by line from the keyboard
// until a line that begins with Ctrl-Z, as on a PC; its options take effect.
TEST(CommandLineOnPcsim, AResponseFileThatIsTheConsoleEndsWithCtrlZ) {
    struct Case {
        const char* name;
        const char* keys;
        int status;
        std::string out;  // standard output
    } cases[] = {
        // Nothing typed: the run goes on to the platform file, which is missing.
        {"an empty file", "Ctrl+Z Enter Y Space", 249, "^Z\r\n"},
        {"a line with /?", "/ ? Enter Ctrl+Z Enter", 255, "/?\r\n" + helptext::expected()},
    };
    for (const Case& c : cases) {
        pcsim::Board b = e2e::board_for("CommandLineCon", "TORVEX.EXE");
        b.keys = c.keys;
        pcsim::Machine m(b);
        pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE", "@CON");
        EXPECT_EQ(end.kind, pcsim::EndKind::Exit) << c.name << ": " << end.detail;
        EXPECT_EQ(end.status, c.status) << c.name;
        EXPECT_EQ(m.record().stdout_text, c.out) << c.name;
    }
}

TEST(CommandLineOnPcsim, UnderDos2EveryArgumentIsIgnored) {
    pcsim::Board b = e2e::board_for("CommandLineDos2", "TORVEX.EXE");
    b.dos.major = 2;
    b.dos.minor = 11;
    b.keys = "Y Space";  // the confirmation and the error window
    pcsim::Machine m(b);
    pcsim::RunEnd end = e2e::run(m, "TORVEX.EXE", "/? /DEV /K @NOFILE");
    EXPECT_EQ(end.kind, pcsim::EndKind::Exit) << end.detail;
    EXPECT_EQ(end.status, 249);  // on to the platform file, which is missing
    EXPECT_EQ(m.record().stdout_text, "");
}

}  // namespace
