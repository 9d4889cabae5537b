// The host tools' command lines: --help explains every option, a usage error
// names the argument it is about, and output files go where -o says, the
// missing folders above them made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/host_tool.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

struct CliCase {
    const char* name;
    std::vector<std::string> args;  // after the tool's path; "@" stands for the scratch folder
    int status;
    std::vector<std::string> out;   // each found on standard output
    std::vector<std::string> err;   // each found on standard error
};

void run_cases(const std::string& tool, const std::string& dir, const std::vector<CliCase>& cases) {
    for (const CliCase& c : cases) {
        std::vector<std::string> argv = {hosttool::path_of(tool)};
        for (std::string a : c.args) {
            if (const size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, dir);
            argv.push_back(a);
        }
        const hosttool::Result r = hosttool::run(argv, dir);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << r.err;
        for (const std::string& s : c.out) EXPECT_NE(r.out.find(s), std::string::npos) << c.name << ": " << s << "\n" << r.out;
        for (const std::string& s : c.err) EXPECT_NE(r.err.find(s), std::string::npos) << c.name << ": " << s << "\n" << r.err;
        if (c.status != 0) {
            EXPECT_TRUE(r.out.empty()) << c.name << ": " << r.out;
        }
    }
}

const std::string kDemoPlatform = testpaths::source_dir() + "/tools/examples/demo-platform.json";

TEST(ToolCli, MkplatformHelpAndUsageErrors) {
    const std::string dir = testpaths::scratch_dir("ToolCli_Mkplatform");
    std::ofstream(dir + "/a-file") << "x";
    run_cases("mkplatform", dir,
              {{"help", {"--help"}, 0,
                {"Usage: mkplatform [OPTIONS] DESCRIPTION", "-o,--output FILE", "missing folders are made",
                 "-I,--include DIR", "%include", "--nasm PATH", "Exit status:", "2  a usage error"}, {}},
               {"short help", {"-h"}, 0, {"Usage: mkplatform"}, {}},
               {"unknown option before a missing one", {"--outptu", "x.json", kDemoPlatform}, 2, {},
                {"mkplatform: unknown option --outptu", "Run 'mkplatform --help'"}},
               {"no -o", {kDemoPlatform}, 2, {}, {"mkplatform: --output is required"}},
               {"no description", {"-o", "@/P.BIN"}, 2, {}, {"mkplatform: DESCRIPTION is required"}},
               {"-o without its file", {kDemoPlatform, "-o"}, 2, {}, {"--output: 1 required FILE missing"}},
               {"two descriptions", {kDemoPlatform, "b.json", "-o", "@/P.BIN"}, 2, {}, {"unexpected argument b.json"}},
               {"unreadable description", {"@/none.json", "-o", "@/P.BIN"}, 1, {}, {"cannot read"}},
               {"a file where a folder is to be made", {kDemoPlatform, "-o", "@/a-file/P.BIN"}, 1, {},
                {"cannot make the folder", "a-file"}}});
    EXPECT_FALSE(fs::exists(dir + "/PLATFORM.BIN"));  // no default name is written without -o
    EXPECT_FALSE(fs::exists(dir + "/P.BIN"));
}

TEST(ToolCli, MkplatformMakesMissingOutputFolders) {
    const std::string dir = testpaths::scratch_dir("ToolCli_MkplatformFolders");
    run_cases("mkplatform", dir, {{"new folders", {kDemoPlatform, "--output", "@/new/deeper/P.BIN"}, 0, {}, {}}});
    EXPECT_EQ(fs::file_size(dir + "/new/deeper/P.BIN"), 8192u);
}

const std::string kDemoBios = testpaths::source_dir() + "/tools/examples/demo-bios.json";

TEST(ToolCli, MkbiosAndBiosviewHelpAndUsageErrors) {
    const std::string dir = testpaths::scratch_dir("ToolCli_Mkbios");
    std::ofstream(dir + "/a-file") << "x";
    run_cases("mkbios", dir,
              {{"help", {"--help"}, 0, {"Usage: mkbios [OPTIONS] DESCRIPTION", "-o,--output FILE", "Exit status:"}, {}},
               {"unknown option", {kDemoBios, "-x", "-o", "@/B.ROM"}, 2, {}, {"mkbios: unknown option -x"}},
               {"no -o", {kDemoBios}, 2, {}, {"mkbios: --output is required"}},
               {"a file where a folder is to be made", {kDemoBios, "-o", "@/a-file/B.ROM"}, 1, {},
                {"cannot make the folder"}},
               {"new folders", {kDemoBios, "-o", "@/made/B.ROM"}, 0, {"B.ROM: 131072 bytes; standard sum"}, {}}});
    EXPECT_TRUE(fs::exists(dir + "/made/B.ROM"));
    std::ofstream(dir + "/empty.rom").close();
    run_cases("biosview", dir,
              {{"help", {"--help"}, 0, {"Usage: biosview [OPTIONS] IMAGE", "checksum verification (/CS)"}, {}},
               {"the help named as a file in the old days", {"--hlep"}, 2, {}, {"biosview: unknown option --hlep"}},
               {"no image", {}, 2, {}, {"biosview: IMAGE is required"}},
               {"two images", {"@/made/B.ROM", "@/made/B.ROM"}, 2, {}, {"unexpected argument"}},
               {"an image", {"@/made/B.ROM"}, 0, {"131072 bytes, base segment"}, {}},
               {"a folder", {"@"}, 1, {}, {"biosview: cannot read"}},
               {"an empty file", {"@/empty.rom"}, 1, {}, {"an image holds 1 byte to 1 MB"}}});
}

}  // namespace
