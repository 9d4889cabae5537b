// Helpers shared by the pcsim service tests: a machine over a scratch directory,
// register records for service calls, and buffers in simulated memory.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/dos/dos.h"
#include "sim/board/machine.h"
#include "tests/support/paths.h"

namespace simtest {

inline std::string test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string n = std::string(info->test_suite_name()) + "_" + info->name();
    for (auto& c : n)
        if (c == '/') c = '_';
    return n;
}

inline void write_host_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_host_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A machine whose drive C: is a fresh scratch directory; `dir` is that directory.
class MachineTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = testpaths::scratch_dir(test_name());
        dir = root / "drive";
        std::filesystem::create_directories(dir);
        board.dos.directory = dir.string();
    }
    pcsim::Machine& machine() {
        if (!m_) m_ = std::make_unique<pcsim::Machine>(board);
        return *m_;
    }
    Regs call(uint8_t vector, Regs r) {
        machine().interrupt(vector, r);
        return r;
    }
    static Regs ah(uint8_t function) {
        Regs r{};
        r.ah = function;
        return r;
    }
    static bool cf(const Regs& r) { return r.eflags & FLAG_CF; }
    // An INT 13h request for drive A: count sectors from cylinder, head, sector
    // (cylinder bits 8-9 in CL's top bits), the buffer at seg:off.
    static Regs diskette_request(uint8_t function, uint8_t count, uint16_t cylinder, uint8_t head, uint8_t sector,
                                 uint16_t seg, uint16_t off) {
        Regs r = ah(function);
        r.al = count;
        r.ch = uint8_t(cylinder);
        r.cl = uint8_t(sector | (cylinder >> 2 & 0xC0));
        r.dh = head;
        r.dl = 0;
        r.es = seg;
        r.bx = off;
        return r;
    }

    // A scratch buffer in conventional memory, allocated from DOS.
    uint16_t buffer_segment() {
        if (!buffer_) {
            Regs r = ah(pcsim::dosfn::kAllocate);
            r.bx = 0x1000;  // 64 KB
            r = call(0x21, r);
            EXPECT_FALSE(cf(r));
            buffer_ = r.ax;
        }
        return buffer_;
    }
    uint8_t* at(uint16_t segment, uint16_t offset = 0) { return machine().memory().low() + segment * 16u + offset; }
    // Places an ASCIIZ string in the buffer and points DS:DX at it.
    Regs with_name(Regs r, const std::string& name) {
        uint16_t seg = buffer_segment();
        std::memcpy(at(seg, 0xF000), name.c_str(), name.size() + 1);
        r.ds = seg;
        r.dx = 0xF000;
        return r;
    }
    // DOS calls on names and handles.
    Regs open(const std::string& name, uint8_t access = 0) {
        Regs r = with_name(ah(pcsim::dosfn::kOpen), name);
        r.al = access;
        return call(0x21, r);
    }
    Regs create(const std::string& name) { return call(0x21, with_name(ah(pcsim::dosfn::kCreate), name)); }
    Regs remove(const std::string& name) { return call(0x21, with_name(ah(pcsim::dosfn::kDelete), name)); }
    Regs close(uint16_t handle) {
        Regs r = ah(pcsim::dosfn::kClose);
        r.bx = handle;
        return call(0x21, r);
    }
    Regs write(uint16_t handle, const std::string& bytes) {
        uint16_t seg = buffer_segment();
        std::memcpy(at(seg), bytes.data(), bytes.size());
        Regs r = ah(pcsim::dosfn::kWrite);
        r.bx = handle;
        r.cx = uint16_t(bytes.size());
        r.ds = seg;
        r.dx = 0;
        return call(0x21, r);
    }
    // Reads up to `count` bytes into the buffer; `out` gets what was read.
    Regs read(uint16_t handle, uint16_t count, std::string* out) {
        uint16_t seg = buffer_segment();
        std::memset(at(seg), 0xEE, count);
        Regs r = ah(pcsim::dosfn::kRead);
        r.bx = handle;
        r.cx = count;
        r.ds = seg;
        r.dx = 0;
        r = call(0x21, r);
        if (out) out->assign(reinterpret_cast<const char*>(at(seg)), cf(r) ? 0 : r.ax);
        return r;
    }
    Regs seek(uint16_t handle, uint8_t origin, int32_t offset) {
        Regs r = ah(pcsim::dosfn::kSeek);
        r.al = origin;
        r.bx = handle;
        r.cx = uint16_t(uint32_t(offset) >> 16);
        r.dx = uint16_t(offset);
        return call(0x21, r);
    }

    pcsim::Board board;
    std::filesystem::path root, dir;

private:
    std::unique_ptr<pcsim::Machine> m_;
    uint16_t buffer_ = 0;
};

}  // namespace simtest
