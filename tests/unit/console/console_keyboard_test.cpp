// Key waits in their three modes and the confirmation prompt, on pcsim's keyboard
// controller and BIOS with scripted keys.
#include <gtest/gtest.h>

#include "state/checkpoints.h"
#include "console/keyboard.h"
#include "console/screen.h"
#include "console/windows.h"
#include "state/run_state.h"
#include "sim/board/devices.h"
#include "tests/unit/console/console_cells.h"
#include "tests/unit/harness.h"

namespace {

using cells::TextScreen;
using pcsim::EndKind;

pcsim::Board keys_board(const std::string& keys) {
    pcsim::Board b = harness::quiet_board();
    b.keys = keys;
    return b;
}

// Direct mode returns the scan code only once the key is released: a key held
// for 800 ms keeps it waiting.
TEST(KeyWait, DirectModeReturnsAfterPressAndRelease) {
    struct Case {
        uint32_t flags;
        int hold_ms;
    } cases[] = {{platform_initialized, 800}, {dos2_environment, 800}, {platform_initialized, 50}};
    for (const Case& c : cases) {
        pcsim::Machine m(keys_board("wait:100 hold:" + std::to_string(c.hold_ms) + " Y"));
        uint16_t key = 0;
        uint64_t returned = 0;
        harness::run_to_completion(m, [&] {
            set_run_flag(c.flags);
            key = key_wait();
            returned = m.clock().now();
        });
        EXPECT_EQ(key, 0x15);  // Y's scan code
        EXPECT_GE(returned, uint64_t(100 + c.hold_ms) * pcsim::kMs) << c.hold_ms;
        EXPECT_LT(returned, uint64_t(100 + c.hold_ms + 50) * pcsim::kMs) << c.hold_ms;
    }
}

TEST(KeyWait, BiosModeReturnsTheCharacterOrTheExtendedKey) {
    struct Case {
        std::string key;
        uint32_t flags;
        RunOptions options;
        uint16_t value;
    } cases[] = {
        {"y", 0, 0, 'y'},
        {"F1", 0, 0, 0x3B00},
        {"Enter", 0, 0, 0x0D},
        {"y", platform_initialized, OPT_REMOTE, 'y'},  // /REMOTE keeps the BIOS after masking
    };
    for (const Case& c : cases) {
        pcsim::Machine m(keys_board(c.key));
        uint16_t key = 0;
        harness::run_to_completion(m, [&] {
            set_run_flag(c.flags);
            run_state().options |= c.options;
            key = key_wait();
        });
        EXPECT_EQ(key, c.value) << c.key;
    }
}

TEST(ConfirmPrompt, ReturnsOnYesAndIgnoresOtherKeys) {
    for (const char* keys : {"Y", "y", "Enter Esc x 1 Space Y", "Esc y"}) {
        pcsim::Machine m(keys_board(keys));
        harness::run_to_completion(m, [] {
            ASSERT_TRUE(screen_open());
            confirm_update_prompt();
        });
        EXPECT_TRUE(m.record().pci_log.empty()) << keys;
        // The question stays on the screen until the list is redrawn.
        TextScreen got = cells::capture(m);
        EXPECT_EQ(got.ch(12, 20), ' ');
        EXPECT_EQ(got.ch(12, 22), 'D') << keys;
        EXPECT_EQ(got.attr(12, 22), 0x2F) << keys;
    }
}

// N shows the restart prompt and waits for a key; nothing is written before it.
TEST(ConfirmPrompt, NoShowsTheRestartPromptAndWaits) {
    pcsim::Machine m(keys_board("N"));
    pcsim::RunEnd end = harness::run_on(m, [] {
        ASSERT_TRUE(screen_open());
        confirm_update_prompt();
    });
    EXPECT_EQ(end.kind, EndKind::TimeLimit) << end.detail;
    EXPECT_TRUE(m.record().pci_log.empty());
    TextScreen want = cells::opened_screen();
    cells::frame(want, 18, 10, 59, 14, 0x2F, cells::kSingle);
    cells::text(want, 32, 10, 0x2F, " Confirmation ");
    cells::text(want, 20, 12, 0x2F, "  Do you want to Update BIOS?[Y/N]");
    cells::shadow(want, 18, 10, 59, 14);
    // The restart prompt, 50 x 5 centred: interior from (14,10), frame (13,9)-(64,15).
    cells::frame(want, 13, 9, 64, 15, 0x2F, cells::kSingle);
    cells::text(want, 15, 11, 0x2F, "       PRESS ANY KEY TO RESTART THE SYSTEM");
    cells::text(want, 15, 12, 0x2F, "          If the system does not restart");
    cells::text(want, 15, 13, 0x2F, "           TURN THE POWER OFF, THEN ON");
    cells::shadow(want, 13, 9, 64, 15);
    EXPECT_TRUE(cells::same_cells(want, cells::capture(m)));
}

// Without /REBO the key is followed by the power-management writes, then the
// question again.
TEST(ConfirmPrompt, NoWithoutRebootSendsThePowerCommandAndAsksAgain) {
    for (const char* keys : {"N Space Y", "n x n Esc y"}) {
        pcsim::Machine m(keys_board(keys));
        harness::run_to_completion(m, [] {
            ASSERT_TRUE(screen_open());
            confirm_update_prompt();
        });
        struct W {
            uint16_t port;
            uint32_t value;
            int size;
        } want[] = {{0xCF8, 0x3C48, 2}, {0xCFA, 0x8000, 2}, {0xCFC, 0x8000, 2}, {0xCF8, 0x3C04, 2},
                    {0xCFA, 0x8000, 2}, {0xCFC, 0x0001, 2}, {0x8005, 0x28, 1}};
        const auto& log = m.record().pci_log;
        const size_t rounds = std::string(keys) == "N Space Y" ? 1 : 2;
        ASSERT_EQ(log.size(), 7 * rounds) << keys;
        for (size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i].port, want[i % 7].port) << keys << " " << i;
            EXPECT_EQ(log[i].value, want[i % 7].value) << keys << " " << i;
            EXPECT_EQ(log[i].size, want[i % 7].size) << keys << " " << i;
        }
        // The question was drawn again over the restart prompt.
        TextScreen got = cells::capture(m);
        EXPECT_EQ(got.ch(10, 18), 0xDA) << keys;
        EXPECT_EQ(got.ch(12, 22), 'D') << keys;
    }
}

TEST(ConfirmPrompt, NoWithRebootPostsClearsTheScreenAndResets) {
    pcsim::Machine m(keys_board("N Space"));
    size_t posts_before = 0;
    pcsim::RunEnd end = harness::run_on(m, [&] {
        ASSERT_TRUE(screen_open());
        run_state().reboot_mode = 1;
        posts_before = m.record().post_codes.size();
        confirm_update_prompt();
    });
    EXPECT_EQ(end.kind, EndKind::Reset) << end.detail;
    EXPECT_NE(end.detail.find("FE"), std::string::npos) << end.detail;
    const auto codes = m.record().post_values();
    EXPECT_EQ(std::vector<uint8_t>(codes.begin() + long(posts_before), codes.end()),
              (std::vector<uint8_t>{0x1E, 0x1E, 0xFF, 0xFF}));
    EXPECT_TRUE(m.record().pci_log.empty());
    TextScreen plain;
    cells::fill(plain, 0, 0, 79, 24, 0x07);
    EXPECT_TRUE(cells::same_cells(plain, cells::capture(m)));
}

}  // namespace
