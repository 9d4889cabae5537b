// The references of the description formats in docs/ list exactly the keys the
// readers take: a key the reader reads but the page leaves out, or one the page
// lists but the reader refuses, fails here. A key is the first cell of a table
// row, written `path` ("blocks.descriptors[].size").
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "sim/board/board.h"
#include "tests/support/paths.h"
#include "tests/support/platform_image.h"
#include "builders/bios_builder.h"
#include "builders/platform_builder.h"

namespace {

std::set<std::string> keys_of_page(const std::string& name) {
    std::ifstream in(testpaths::source_dir() + "/docs/" + name);
    EXPECT_TRUE(in) << name;
    std::set<std::string> keys;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| `", 0) != 0) continue;
        const size_t end = line.find('`', 3);
        if (end != std::string::npos) keys.insert(line.substr(3, end - 3));
    }
    return keys;
}

void expect_same(const std::string& page, const std::vector<std::string>& reader) {
    const std::set<std::string> listed = keys_of_page(page);
    const std::set<std::string> read(reader.begin(), reader.end());
    for (const std::string& k : read) EXPECT_TRUE(listed.count(k)) << page << " leaves out " << k;
    for (const std::string& k : listed) EXPECT_TRUE(read.count(k)) << page << " lists " << k << ", which the reader refuses";
}

TEST(DescriptionDocs, EachReferenceListsTheKeysItsReaderTakes) {
    expect_same("platform-description.md", platbuild::description_keys());
    expect_same("bios-description.md", biosbuild::description_keys());
    expect_same("board-file.md", pcsim::board_file_keys());
}

// The lists the pages are checked against are the readers' own: a key that one
// of them names is taken, and a key next to it that it does not name is refused.
TEST(DescriptionDocs, TheReadersTakeTheKeysTheyList) {
    platbuild::Environment env;
    EXPECT_NO_THROW(platbuild::parse_json(R"({"devices": {"rows": [{"mfg_id": 1, "part_id": 2, "algorithm": 2,
        "size_kb": 64, "name": "x", "support": "beta"}]}})", "", env));
    EXPECT_THROW(platbuild::parse_json(R"({"devices": {"rows": [{"mfg_id": 1, "part_id": 2, "algorithm": 2,
        "size_kb": 64, "name": "x", "supported": 1}]}})", "", env), std::runtime_error);
    EXPECT_NO_THROW(biosbuild::parse_json(R"({"dmi": {"at": 0, "strings": {"pc": {"at": 16, "capacity": 4}}}})"));
    EXPECT_THROW(biosbuild::parse_json(R"({"dmi": {"at": 0, "strings": {"pd": {"at": 16, "capacity": 4}}}})"), std::runtime_error);
    EXPECT_NO_THROW(pcsim::board_from_json(R"({"chips": [{"part": "AM29F010", "faults": {"fail_first": 1}}]})"));
    EXPECT_THROW(pcsim::board_from_json(R"({"chips": [{"part": "AM29F010", "faults": {"fail_last": 1}}]})"), pcsim::BoardError);
}

// The last JSON example of a page, the whole description it ends with.
std::string example_of(const std::string& page) {
    std::ifstream in(testpaths::source_dir() + "/docs/" + page);
    std::string example, block;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (!inside && line == "```json") inside = true, block.clear();
        else if (inside && line == "```") inside = false, example = block;
        else if (inside) block += line + "\n";
    }
    return example;
}

TEST(DescriptionDocs, TheExamplesBuild) {
    platbuild::Environment env = testplat::environment();
    const std::vector<uint8_t> platform =
        platbuild::build(platbuild::parse_json(example_of("platform-description.md"), "", env), env);
    EXPECT_EQ(platform.size(), 8192u);
    EXPECT_EQ(platform[0x1000], 0xBF);  // the SST39SF040's row
    EXPECT_EQ(biosbuild::build(biosbuild::parse_json(example_of("bios-description.md"))).size(), 128u * 1024);
    const std::string dir = testpaths::scratch_dir("DescriptionDocs_Board");
    std::ofstream(dir + "/OLD.ROM", std::ios::binary) << std::string(512 * 1024, '\xFF');
    const pcsim::Board b = pcsim::board_from_json(example_of("board-file.md"), dir);
    ASSERT_EQ(b.chips.size(), 1u);
    EXPECT_EQ(b.chips[0].base, 0xFFF80000u);
}

}  // namespace
