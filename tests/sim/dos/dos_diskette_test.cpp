// pcsim's drive A: over the board's diskette image: files of the root directory
// read through the image's own parameter block and FAT (a fragmented chain, deleted
// entries passed over), reading only, and nothing to find behind a parameter block
// DOS could not use. The images are made by mkfs.fat and mtools.
#include "tests/sim/sim_fixture.h"
#include "tests/support/diskette.h"

namespace {

using namespace pcsim;

std::string bytes(size_t n, uint8_t seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(seed + i * 13 + (i >> 9));
    return s;
}

class DosDiskette : public simtest::MachineTest {
protected:
    // KEEP.BIN in one run of clusters, FRAG.BIN split around PLUG.BIN, GONE.TXT deleted.
    void make_image() {
        image = (root / "a.img").string();
        auto host = [&](const std::string& name, const std::string& content) {
            std::string p = (root / name).string();
            simtest::write_host_file(p, content);
            return p;
        };
        diskette::make_image(image, 1440,
                             {{"KEEP.BIN", host("keep", keep)}, {"GONE.TXT", host("gone", "old")},
                              {"HOLE.BIN", host("hole", bytes(1024, 3))}, {"PLUG.BIN", host("plug", "plug")}});
        diskette::run_tool({"mdel", "-i", image, "::/HOLE.BIN", "::/GONE.TXT"});
        diskette::run_tool({"mcopy", "-i", image, host("frag", frag), "::/FRAG.BIN"});
        board.diskette_image = image;
    }
    std::string read_all(const std::string& name) {
        Regs r = open(name);
        EXPECT_FALSE(cf(r)) << name << ": error " << r.ax;
        if (cf(r)) return {};
        uint16_t h = r.ax;
        std::string all, piece;
        do {
            read(h, 700, &piece);
            all += piece;
        } while (!piece.empty());
        close(h);
        return all;
    }
    std::string image;
    std::string keep = bytes(1300, 0x41);
    std::string frag = bytes(3000, 0x77);
};

TEST_F(DosDiskette, RootFilesReadAsTheFatChainsSay) {
    make_image();
    EXPECT_EQ(read_all("A:\\KEEP.BIN"), keep);
    EXPECT_EQ(read_all("a:keep.bin"), keep);
    EXPECT_EQ(read_all("A:\\FRAG.BIN"), frag);
    Regs r = open("A:\\KEEP.BIN");
    ASSERT_FALSE(cf(r));
    EXPECT_EQ(seek(r.ax, 2, 0).ax, keep.size());
}

TEST_F(DosDiskette, OnlyReadingIsServedAndDeletedFilesAreGone) {
    make_image();
    const struct {
        const char* what;
        Regs result;
        uint16_t error;
    } cases[] = {
        {"deleted", open("A:\\GONE.TXT"), doserr::kFileNotFound},
        {"missing", open("A:\\NONE.BIN"), doserr::kFileNotFound},
        {"open for writing", open("A:\\KEEP.BIN", 1), doserr::kAccessDenied},
        {"create", create("A:\\NEW.BIN"), doserr::kAccessDenied},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(cf(c.result)) << c.what;
        EXPECT_EQ(c.result.ax, c.error) << c.what;
    }
    EXPECT_EQ(diskette::read_file(image).size(), 1474560u);
}

TEST_F(DosDiskette, UnusableParameterBlockLeavesNothingToFind) {
    make_image();
    diskette::patch(image, 0x0D, {0x00});  // no sectors per cluster
    Regs r = open("A:\\KEEP.BIN");
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kFileNotFound);
}

}  // namespace
