// The real TORVEX.EXE's command line in DOSBox: the help screen byte for byte,
// production mode's message file, and response files read through real DOS file
// I/O doing what the same line on the command line does.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/dosbox.h"
#include "tests/support/help_text.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"

namespace {

void write_text(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string staged_dir(const std::string& name) {
    std::string dir = testpaths::scratch_dir(name);
    stage_dos_exe("TORVEX.EXE", dir);
    return dir;
}

// OTHER.BIN: a platform file that passes validation; BIOS.ROM and IMAGE.ROM:
// image files for the machine preparation step to open.
void stage_valid_platform(const std::string& dir) {
    testplat::write_file(dir + "/OTHER.BIN", testplat::build(testplat::valid_v200()));
    testplat::write_file(dir + "/BIOS.ROM", std::vector<uint8_t>(16, 0xFF));
    testplat::write_file(dir + "/IMAGE.ROM", std::vector<uint8_t>(16, 0xFF));
}

TEST(CommandLineInDosbox, HelpScreenByteForByteWithStatus255) {
    struct Case {
        const char* name;
        const char* command;
    } cases[] = {
        {"question", "TORVEX.EXE /?"},
        {"h", "TORVEX.EXE /h"},
        {"unknown", "TORVEX.EXE /S /K"},
        {"unreadable_response_file", "TORVEX.EXE @NOFILE.RSP"},
    };
    for (const Case& c : cases) {
        std::string dir = staged_dir(std::string("DosboxHelp_") + c.name);
        DosboxResult r = run_in_dosbox(dir, c.command);
        ASSERT_TRUE(r.ran) << r.log;
        EXPECT_EQ(r.exit_status, 255) << c.name;
        EXPECT_EQ(r.stdout_text, helptext::expected()) << c.name;
    }
}

TEST(CommandLineInDosbox, ProductionModeShowsTorvexMsg) {
    std::string dir = staged_dir("DosboxProduction");
    write_text(dir + "/TORVEX.MSG", "Production run\r\nline two\n\x1A" "after the end");
    DosboxResult r = run_in_dosbox(dir, "TORVEX.EXE /NOQUERY /P");
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.stdout_text, "Production run\r\nline two\r\n");
    EXPECT_EQ(r.exit_status, 249);  // no PLATFORM.BIN: the run went on after the message
}

// Each line is run once from a response file and once on the command line; exit
// status and output must agree. Each line holds /NOQUERY /P, so that the run
// neither asks nor opens the screen and its output is standard output alone.
// /B= picks a platform file that exists (the run gets through validation, the
// machine preparation and flat mode) or not (-7, status 249).
TEST(CommandLineInDosbox, ResponseFileDoesWhatTheSameCommandLineDoes) {
    struct Case {
        const char* name;
        const char* line;
        int status;
    } cases[] = {
        // A run that gets past the platform file ends at the 16-byte image (-24).
        {"platform", "/NOQUERY /P /S /B=OTHER.BIN /V /EXIT", 232},
        {"missing_platform", "/NOQUERY /P /B=NONE.BIN", 249},
        {"quoted_platform", "/NOQUERY /P /B=\"OTHER.BIN\" IMAGE.ROM /EXIT", 232},
        {"help_after_options", "/NOQUERY /P /S /B=OTHER.BIN /E", 255},
        {"more_options", "/NOQUERY /P /B=OTHER.BIN /R5 /CZ -exit", 232},
    };
    for (const Case& c : cases) {
        std::string dir = staged_dir(std::string("DosboxResponse_") + c.name);
        stage_valid_platform(dir);
        write_text(dir + "/TORVEX.MSG", "message\r\n");
        write_text(dir + "/OPTS.RSP", std::string(c.line) + "\r\n");
        DosboxResult direct = run_in_dosbox(dir, std::string("TORVEX.EXE ") + c.line);
        DosboxResult indirect = run_in_dosbox(dir, "TORVEX.EXE @OPTS.RSP");
        ASSERT_TRUE(direct.ran) << direct.log;
        ASSERT_TRUE(indirect.ran) << indirect.log;
        EXPECT_EQ(direct.exit_status, c.status) << c.name;
        EXPECT_EQ(indirect.exit_status, direct.exit_status) << c.name;
        EXPECT_EQ(indirect.stdout_text, direct.stdout_text) << c.name;
    }
}

// A response file naming another in the middle of a line, and one naming itself:
// the first is read through, the second stops at the nesting bound with help.
TEST(CommandLineInDosbox, NestedAndSelfNamingResponseFiles) {
    std::string dir = staged_dir("DosboxResponseNested");
    stage_valid_platform(dir);
    write_text(dir + "/OUTER.RSP", "/NOQUERY /P /EXIT /B=NONE.BIN @INNER.RSP IMAGE.ROM\r\n");
    write_text(dir + "/INNER.RSP", "/B=OTHER.BIN");
    write_text(dir + "/SELF.RSP", "/S @SELF.RSP\r\n");
    DosboxResult nested = run_in_dosbox(dir, "TORVEX.EXE @OUTER.RSP");
    ASSERT_TRUE(nested.ran) << nested.log;
    // The inner file's /B= came last: the platform file is read and the run
    // goes on to the 16-byte image (-24).
    EXPECT_EQ(nested.exit_status, 232);
    EXPECT_EQ(nested.stdout_text, "");
    DosboxResult self = run_in_dosbox(dir, "TORVEX.EXE @SELF.RSP");
    ASSERT_TRUE(self.ran) << self.log;
    EXPECT_EQ(self.exit_status, 255);
    EXPECT_EQ(self.stdout_text, helptext::expected());
}

}  // namespace
