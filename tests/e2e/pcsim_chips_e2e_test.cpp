// `pcsim run` on a board with a flash chip: the run record names the chip and its
// log, and --flash-out leaves the chip's contents after the run in a file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

std::string run_command(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

TEST(PcsimChips, RunRecordAndContentsFileOfAChip) {
    std::string dir = testpaths::scratch_dir("PcsimChips.RunRecord");
    fs::copy_file(testpaths::dos_exe("EXITCODE.EXE"), dir + "/EXITCODE.EXE");
    std::string image(256 * 1024, '\0');
    for (size_t i = 0; i < image.size(); ++i) image[i] = char(i * 7);
    std::ofstream(dir + "/bios.rom", std::ios::binary) << image;
    std::ofstream(dir + "/board.json") << R"({"chips": [{"part": "SST39SF020A", "label": "bios", "contents": "bios.rom"}],
                                            "dos": {"directory": "."}})";
    int status = -1;
    std::string out = run_command(testpaths::build_dir() + "/pcsim run " + dir + "/board.json --json --flash-out " + dir +
                                      "/out -- " + dir + "/EXITCODE.EXE 7",
                                  &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    ASSERT_EQ(WEXITSTATUS(status), 7) << out;  // the program's own status
    nlohmann::json j = nlohmann::json::parse(out);
    EXPECT_EQ(j["end"]["status"], 7);
    ASSERT_EQ(j["flash_chips"].size(), 1u);
    EXPECT_EQ(j["flash_chips"][0]["label"], "bios");
    EXPECT_EQ(j["flash_chips"][0]["part"], "SST39SF020A");
    EXPECT_EQ(j["flash_chips"][0]["base"], 0xFFFC0000u);
    EXPECT_EQ(j["flash_chips"][0]["operations"], 0);
    EXPECT_TRUE(j["flash_chips"][0]["log"].empty());
    std::string file = j["flash_chips"][0]["contents_file"];
    EXPECT_EQ(file, dir + "/out/bios.bin");
    std::ifstream in(file, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(after, image);
}

}  // namespace
