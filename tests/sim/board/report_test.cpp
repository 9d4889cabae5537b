// The printed run record: what happened, in the order and form a person or a
// script reads it.
#include <gtest/gtest.h>

#include "sim/board/devices.h"
#include "sim/board/machine.h"
#include "sim/board/report.h"

using namespace pcsim;

namespace {

TEST(Report, TextAndJsonCarryTheRecord) {
    Machine m(demo_board());
    PortBus& bus = m.ports();
    bus.out8(0x80, 0x12);
    bus.out8(0x80, 0xF0);
    bus.out8(0x70, 0x0F);
    bus.out8(0x71, 0x0A);
    bus.out8(0x43, 0xB6);
    bus.out8(0x42, uint8_t(1193));
    bus.out8(0x42, uint8_t(1193 >> 8));
    bus.out8(0x61, 0x03);
    m.clock().advance(250 * kMs);
    bus.out(0xCF8, 0x80003C48, 4);
    std::vector<uint8_t> flash(64 * 1024, 0xFF);
    flash[0] = 0x55;
    m.memory().map_device(0xFFFF0000, 64 * 1024, std::make_shared<SimpleMemoryDevice>(flash, false), "flash0");
    m.record().stdout_text = "Done\r\n\xC4\xC4\r\n";
    m.record().files_written.push_back("C:\\BACKUP.BIN");
    m.finish(RunEnd{EndKind::Exit, 3, ""});

    std::string text = report_text(m);
    EXPECT_NE(text.find("ended: exit, status 3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("post codes: 12 F0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("tones: 1000 Hz 250.000 ms\n"), std::string::npos) << text;
    EXPECT_NE(text.find("cmos changed: 0Fh 00h->0Ah\n"), std::string::npos) << text;
    EXPECT_NE(text.find("pci writes: 0CF8h<-80003C48h\n"), std::string::npos) << text;
    EXPECT_NE(text.find("flash windows: flash0 at FFFF0000h, 64 KB, crc32 "), std::string::npos) << text;
    EXPECT_NE(text.find("files written: C:\\BACKUP.BIN\n"), std::string::npos) << text;
    EXPECT_NE(text.find("standard output:\nDone\n──\n"), std::string::npos) << text;

    nlohmann::json j = report_json(m);
    EXPECT_EQ(j["end"]["kind"], "exit");
    EXPECT_EQ(j["end"]["status"], 3);
    EXPECT_EQ(j["post_codes"].size(), 2u);
    EXPECT_EQ(j["post_codes"][1]["value"], 0xF0);
    EXPECT_EQ(j["tones"][0]["frequency_hz"], 1000);
    EXPECT_EQ(j["cmos_changed"][0]["index"], 0x0F);
    EXPECT_EQ(j["cmos_changed"][0]["after"], 0x0A);
    EXPECT_EQ(j["flash_windows"][0]["base"], 0xFFFF0000u);
    EXPECT_EQ(j["duration_ns"], m.clock().now());
    EXPECT_EQ(j["stdout"], "Done\r\n──\r\n");
}

TEST(Report, FlashDigestSeesTheDevicesContents) {
    auto digest = [](uint8_t first) {
        Machine m(demo_board());
        std::vector<uint8_t> flash(4096, 0xFF);
        flash[4095] = first;
        m.memory().map_device(0xFFFFF000, 4096, std::make_shared<SimpleMemoryDevice>(flash, false), "boot");
        return window_summaries(m).at(0).crc32;
    };
    EXPECT_NE(digest(0x00), digest(0x01));
    EXPECT_EQ(digest(0xFF), 0xF154670Au) << "CRC-32 of 4096 FFh bytes";
}

TEST(Report, ResetAndTimeLimitNameTheReason) {
    Machine m(demo_board());
    try {
        m.ports().out8(0x64, 0xFE);
        m.settle_before_halt();  // the processor halts; the controller takes the command
    } catch (const RunEndSignal& e) {
        m.finish(e.end);
    }
    EXPECT_NE(report_text(m).find("ended: reset (keyboard controller command FEh)\n"), std::string::npos)
        << report_text(m);
}

}  // namespace
