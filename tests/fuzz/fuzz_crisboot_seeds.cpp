// Makes the seeds of fuzz_crisboot: diskettes formatted by mkfs.fat and filled by
// mtools, each cut to what the target fuzzes: the parameter block (boot sector
// bytes 11-61), then every sector from 1 up to the first data sector (reserved
// sectors, FATs, root directory).
//
//   fuzz_crisboot_seeds OUTPUT_DIR SCRATCH_DIR
#include <stdio.h>

#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/diskette.h"

namespace {

using diskette::run_tool;

std::string g_scratch;

std::string host_file(const std::string& name, size_t bytes) {
    std::vector<uint8_t> b(bytes);
    for (size_t i = 0; i < bytes; ++i) b[i] = uint8_t(i * 37 + i / 512);
    std::string path = g_scratch + "/" + name;
    diskette::write_file(path, b);
    return path;
}

void put(const std::string& image, const std::string& dos_name, size_t bytes) {
    run_tool({"mcopy", "-i", image, host_file(dos_name, bytes), "::/" + dos_name});
}

void cut(const std::string& image, const std::string& seed) {
    const std::vector<uint8_t> d = diskette::read_file(image);
    auto le16 = [&](size_t o) { return uint32_t(d[o] | d[o + 1] << 8); };
    const uint32_t data = le16(0x0E) + d[0x10] * le16(0x16) + (le16(0x11) + 15) / 16;
    std::vector<uint8_t> out(d.begin() + 11, d.begin() + 62);
    out.insert(out.end(), d.begin() + 512, d.begin() + data * 512);
    diskette::write_file(seed, out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fuzz_crisboot_seeds OUTPUT_DIR SCRATCH_DIR\n");
        return 2;
    }
    const std::string out = argv[1];
    g_scratch = argv[2];
    try {
        std::filesystem::create_directories(out);
        std::filesystem::create_directories(g_scratch);
        const std::string img = g_scratch + "/seed.img";
        struct Plain {
            const char* name;
            int kilobytes;
            size_t bytes;
        };
        // One file in each standard format; files of 267, 268 and 269 sectors,
        // around the most the loader takes (600h-21DFFh).
        for (const Plain& p : {Plain{"fd1440", 1440, 3000}, Plain{"fd1200", 1200, 20000}, Plain{"fd720", 720, 9000},
                               Plain{"fd360", 360, 1024}, Plain{"max-1", 1440, 267 * 512},
                               Plain{"max", 1440, 268 * 512}, Plain{"max+1", 1440, 269 * 512}}) {
            diskette::make_image(img, p.kilobytes, {});
            put(img, "KERNEL.SYS", p.bytes);
            put(img, "COMMAND.COM", 700);
            cut(img, out + "/" + p.name);
        }
        // An empty root directory.
        diskette::make_image(img, 1440, {});
        cut(img, out + "/empty");
        // A volume label, a directory and a deleted file before the first file.
        std::filesystem::remove(img);
        run_tool({"mkfs.fat", "-C", "-n", "CRISIS", img, "720"});
        run_tool({"mmd", "-i", img, "::/DOS"});
        put(img, "OLD.TXT", 1024);
        put(img, "KERNEL.SYS", 6000);
        run_tool({"mdel", "-i", img, "::/OLD.TXT"});
        cut(img, out + "/entries");
        // A first file whose chain is split around another file's cluster: it
        // takes the place (and the cluster) of one deleted before it.
        diskette::make_image(img, 720, {});
        put(img, "OLD.TXT", 1024);
        put(img, "KEEP.TXT", 1024);
        run_tool({"mdel", "-i", img, "::/OLD.TXT"});
        put(img, "KERNEL.SYS", 6000);
        cut(img, out + "/split");
        // Two sectors to a cluster (the 360 KB format's own), a file of many.
        diskette::make_image(img, 360, {});
        put(img, "KERNEL.SYS", 60000);
        cut(img, out + "/clusters");
    } catch (const std::exception& e) {
        fprintf(stderr, "fuzz_crisboot_seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
