// pcsim's command line: its exit status tells how the DOS program's run ended,
// --help explains every option, usage errors name what is wrong, and --demo
// runs on the demo board with its flash chip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "tests/support/host_tool.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

hosttool::Result pcsim(std::vector<std::string> args) {
    args.insert(args.begin(), hosttool::path_of("pcsim"));
    return hosttool::run(args);
}

// Small programs of a few instructions, each ending its run one way.
struct Ending {
    const char* name;
    std::string program;               // a .COM file's bytes, or empty for EXITCODE.EXE
    std::vector<std::string> args;     // the program's arguments
    int status;                        // pcsim's exit status
    int zero_status;                   // with --zero-status
    const char* kind;                  // the run record's end kind
};

TEST(PcsimCli, ExitStatusTellsHowTheRunEnded) {
    const std::string dir = testpaths::scratch_dir("PcsimCli_Status");
    fs::copy_file(testpaths::dos_exe("EXITCODE.EXE"), dir + "/EXITCODE.EXE");
    write_file(dir + "/board.json", R"({"time_limit_ms": 300, "dos": {"directory": "."}})");
    const Ending cases[] = {
        {"exit 0", "", {}, 0, 0, "exit"},
        {"exit 7", "", {"7"}, 7, 0, "exit"},
        {"exit 255", "", {"255"}, 255, 0, "exit"},
        {"INT 20h", "\xCD\x20", {}, 0, 0, "exit"},
        {"INT 19h", "\xCD\x19", {}, 121, 0, "reset"},
        {"CLI HLT", "\xFA\xF4", {}, 122, 0, "halt"},
        {"UD2", "\x0F\x0B", {}, 123, 1, "fault"},
        {"JMP $", "\xEB\xFE", {}, 124, 0, "time limit"},
    };
    for (const Ending& c : cases) {
        std::string program = dir + "/EXITCODE.EXE";
        if (!c.program.empty()) write_file(program = dir + "/T.COM", c.program);
        std::vector<std::string> args = {"run", dir + "/board.json", "--json", "--", program};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const hosttool::Result r = pcsim(args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        ASSERT_FALSE(r.out.empty()) << c.name << "\n" << r.err;
        EXPECT_EQ(nlohmann::json::parse(r.out)["end"]["kind"], c.kind) << c.name;
        args.insert(args.begin() + 1, "--zero-status");
        EXPECT_EQ(pcsim(args).status, c.zero_status) << c.name << " with --zero-status";
    }
}

// The demo board's flash part losing its power as the second operation starts:
// TORVEX.EXE's first erase goes through, the program after it ends the run.
TEST(PcsimCli, PowerLossHasItsOwnStatus) {
    const std::string dir = testpaths::scratch_dir("PcsimCli_PowerLoss");
    fs::copy_file(testpaths::dos_exe("TORVEX.EXE"), dir + "/TORVEX.EXE");
    const hosttool::Result built = hosttool::run({hosttool::path_of("mkplatform"),
                                                  testpaths::source_dir() + "/tools/examples/demo-platform.json", "-o",
                                                  dir + "/PLATFORM.BIN"});
    ASSERT_EQ(built.status, 0) << built.err;
    write_file(dir + "/BIOS.ROM", std::string(128 * 1024, 'N'));
    write_file(dir + "/board.json", R"({"chips": [{"part": "AM29F010", "label": "bios",
                                          "faults": {"power_loss_after": 1}}],
                                        "keys": "wait:1500 Y", "time_limit_ms": 20000})");
    const hosttool::Result r = pcsim({"run", dir + "/board.json", "--dir", dir, "--", dir + "/TORVEX.EXE"});
    EXPECT_EQ(r.status, 125) << r.out << r.err;
    EXPECT_NE(r.out.find("ended: power loss"), std::string::npos) << r.out;
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the scratch folder
    int status;
    const char* message;            // on standard error
};

TEST(PcsimCli, UsageAndBoardErrorsNameTheirCause) {
    const std::string dir = testpaths::scratch_dir("PcsimCli_Usage");
    fs::copy_file(testpaths::dos_exe("EXITCODE.EXE"), dir + "/EXITCODE.EXE");
    write_file(dir + "/bad.json", R"({"chips": [{"part": "AM29F010", "base": {"at": 1}}]})");
    write_file(dir + "/a-file", "x");
    const std::string exe = dir + "/EXITCODE.EXE";
    const UsageCase cases[] = {
        {"no command", {}, 64, "pcsim: expected a command (run)"},
        {"another command", {"walk"}, 64, "pcsim: unexpected argument walk"},
        {"unknown option", {"run", "--demo", "--jsno", "--", exe}, 64, "pcsim: unknown option --jsno\nRun 'pcsim run --help'"},
        {"unknown option before the board", {"run", "--fast", "@/bad.json", "--", exe}, 64, "unknown option --fast"},
        {"option without its value", {"run", "--demo", "--dir"}, 64, "--dir: 1 required DIR missing"},
        {"no program", {"run", "--demo"}, 64, "no program given after --"},
        {"nothing after --", {"run", "--demo", "--"}, 64, "no program given after --"},
        {"a board and --demo", {"run", "@/bad.json", "--demo", "--", exe}, 64, "not both or neither"},
        {"neither", {"run", "--", exe}, 64, "not both or neither"},
        {"two boards", {"run", "@/a.json", "@/b.json", "--", exe}, 64, "unexpected argument"},
        {"bad --screen", {"run", "--demo", "--screen", "html", "--", exe}, 64, "--screen: takes text, ansi or png:FILE"},
        {"bad --frame", {"run", "--demo", "--frame", "soon:x.png", "--", exe}, 64, "--frame: takes MS:FILE"},
        {"bad --keys", {"run", "--demo", "--keys", "Y Retrun", "--", exe}, 64, "--keys: key script: unknown key \"Retrun\""},
        {"no such program", {"run", "--demo", "--", "@/NONE.EXE"}, 64, "NONE.EXE: no such program"},
        {"program outside the DOS folder", {"run", "--demo", "--dir", "/tmp", "--", exe}, 64, "does not lie in the DOS directory"},
        {"bad board", {"run", "@/bad.json", "--", exe}, 65, "bad.json: chips[0].base: expected a whole number"},
        {"missing board", {"run", "@/none.json", "--", exe}, 65, "cannot read the board file"},
        {"bad board, old statuses", {"run", "--zero-status", "@/bad.json", "--", exe}, 2, "chips[0].base"},
        {"usage, old statuses", {"run", "--zero-status", "--demo"}, 2, "no program given"},
        {"a file where a folder is to be made", {"run", "--demo", "--png", "@/a-file/x.png", "--", exe}, 70,
         "cannot make the folder"},
    };
    for (const UsageCase& c : cases) {
        std::vector<std::string> args;
        for (std::string a : c.args) {
            if (const size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir);
            args.push_back(a);
        }
        const hosttool::Result r = pcsim(args);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << c.name << "\n" << r.out;
    }
}

TEST(PcsimCli, HelpExplainsEveryOptionAndTheStatuses) {
    const hosttool::Result top = pcsim({"--help"});
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("run a DOS program on a virtual board"), std::string::npos) << top.out;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"run", "--help"}, {"run", "-h"},
                                                 {"run", "--demo", "--help", "--", "X.EXE"}}) {
        const hosttool::Result r = pcsim(args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const char* text :
             {"Usage: pcsim run BOARD|--demo [OPTIONS] -- PROGRAM [ARGS...]", "docs/board-file.md", "--demo",
              "AM29F010", "--dir DIR", "--keys KEYS", "Enter, Esc (Escape), Space, Tab, Backspace, F1-F10", "wait:MS",
              "hold:MS", "--json", "--screen text|ansi|png:FILE", "--png FILE", "--frame MS:FILE", "--flash-out DIR",
              "DIR/LABEL.bin", "--zero-status", "0-255  the program ended with this exit status", "121", "122",
              "123", "124    the time limit", "125", "64     a usage error", "65", "70"})
            EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
}

// The README's first example: TORVEX.EXE with the demo's platform file and an
// image updates the demo board's chip (erased at the start, so the kept sector
// stays erased); the flash and PNG files land in folders made for them.
TEST(PcsimCli, DemoBoardHasTheDemoFlashChip) {
    const std::string dir = testpaths::scratch_dir("PcsimCli_Demo");
    fs::copy_file(testpaths::dos_exe("TORVEX.EXE"), dir + "/TORVEX.EXE");
    const hosttool::Result built = hosttool::run({hosttool::path_of("mkplatform"),
                                                  testpaths::source_dir() + "/tools/examples/demo-platform.json", "-o",
                                                  dir + "/PLATFORM.BIN"});
    ASSERT_EQ(built.status, 0) << built.err;
    std::string image;
    for (int i = 0; image.size() < 128 * 1024; ++i) image += char('A' + i % 26);
    image.resize(128 * 1024);
    write_file(dir + "/BIOS.ROM", image);
    const hosttool::Result r = pcsim({"run", "--demo", "--dir", dir, "--json", "--flash-out", dir + "/out/flash",
                                      "--png", dir + "/out/pictures/final.png", "--", dir + "/TORVEX.EXE"});
    ASSERT_FALSE(r.out.empty()) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["end"]["kind"], "reset") << r.out;  // TORVEX.EXE restarts the machine after an update
    EXPECT_EQ(r.status, 121);
    ASSERT_EQ(j["flash_chips"].size(), 1u);
    EXPECT_EQ(j["flash_chips"][0]["part"], "AM29F010");
    EXPECT_EQ(j["flash_chips"][0]["label"], "bios");
    EXPECT_EQ(j["flash_chips"][0]["base"], 0xFFFE0000u);
    std::string expected = image;
    std::fill(expected.begin() + 0x18000, expected.begin() + 0x1C000, '\xFF');
    EXPECT_TRUE(read_file(dir + "/out/flash/bios.bin") == expected);
    EXPECT_TRUE(fs::is_regular_file(dir + "/out/pictures/final.png"));
}

}  // namespace
