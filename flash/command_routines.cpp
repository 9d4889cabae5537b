// The command-byte routines: pulse-and-verify parts of the first generation and
// the Macronix pulse set, parts with an embedded program or erase that report on
// bit 7 or by toggling, and status-register parts.
//
// The bit-6 waits of the Macronix pulse routines are bounded by one window of the
// time-out clock each (3 to 4 seconds, far beyond a program pulse or an erase
// issue): a part that keeps toggling fails the call with -34 (program) or -35
// (erase), with the byte in hand or the destination as the failure address.
//
// The status-register and toggle routines end with a read-array command to the
// byte below the current destination, which on success is the last byte
// programmed. After a failure that byte may lie below the part (a failure on the
// range's first byte), so the command then goes to the byte in hand, which is
// always inside the part and returns it to reading its array.
#include "flash/cycles.h"
#include "flash/routines.h"
#include "state/errors.h"

using namespace flash;

namespace {

constexpr uint8_t kPulseAttempts = 25;
constexpr uint16_t kErasePulses = 1000;
constexpr uint8_t kStatusRetries = 4;
constexpr uint8_t kErase4Windows = 4;
constexpr uint8_t kErase0Windows = 3;
// A status poll waits 6 µs and writes a command before its read, so a thousand of
// them take about 8 ms: tested that rarely, the clock would miss most of its 2 ms
// update windows and time out many seconds late. The status routines test it on
// every pass instead.
constexpr bool kStatusClockEveryPass = true;

void reset_twice(FlatAddress at) {
    wr(at, kCmdReadArray);
    wr(at, kCmdReadArray);
}

// One window of the clock for a wait that has none of its own.
bool bit6_settles(FlatAddress at) {
    Timer t{0, 1, true, kTries};
    t.start();
    uint8_t last;
    return poll_toggle(at, kDq6, t, last) == kDone;
}

// Status of a status-register part once bit 7 reports ready; 6 µs before each
// read-status command.
Wait read_status_ready(FlatAddress at, Timer& t, uint8_t& status) {
    for (;;) {
        io_delay(kWait6us);
        wr(at, kCmdReadStatus);
        status = rd(at);
        if (status & kDq7) return kDone;
        if (t.busy()) return kTimedOut;
    }
}

}  // namespace

TORVEX_FLASH_ROUTINE(program_1) {
    reset_twice(destination);
    for (; count; --count, ++destination, source += source_step) {
        const uint8_t want = rd(source);
        uint8_t attempt = 0;
        for (;; ++attempt) {
            if (attempt == kPulseAttempts) return fail(ERR_FLASH_WRITE, destination);
            wr(destination, kCmdSetup);
            wr(destination, want);
            io_delay(kWait12us);
            wr(destination, kCmdProgramVerify);
            io_delay(kWait6us);
            if (rd(destination) == want) break;
        }
    }
    wr(destination - 1, kCmdReadArrayZero);
    return 0;
}

TORVEX_FLASH_ROUTINE(erase_1) {
    (void)source, (void)source_step;
    reset_twice(destination);
    // The pulses are allowed for the whole range: each one erases the whole part,
    // and verifying resumes at the first byte that was not yet erased.
    uint16_t pulses = kErasePulses;
    FlatAddress at = destination;
    for (;;) {
        if (pulses == 0) return fail(ERR_FLASH_ERASE, at);
        --pulses;
        wr(at, kCmdErase);
        wr(at, kCmdErase);
        io_delay(kWait10ms);
        for (;;) {
            wr(at, kCmdEraseVerify);
            io_delay(kWait6us);
            if (rd(at) != 0xFF) break;
            ++at;
            if (--count == 0) {
                wr(at - 1, kCmdReadArrayZero);
                return 0;
            }
        }
    }
}

TORVEX_FLASH_ROUTINE(program_11) {
    for (; count; --count, ++destination, source += source_step) {
        const uint8_t want = rd(source);
        for (uint8_t attempt = 0;; ++attempt) {
            reset_twice(destination);
            if (attempt == kPulseAttempts) return fail(ERR_FLASH_WRITE, destination);
            wr(destination, kCmdSetup);
            wr(destination, want);
            if (!bit6_settles(destination)) return fail(ERR_FLASH_WRITE, destination);
            wr(destination, kCmdReadArrayZero);
            io_delay(kWait6us);
            if (rd(destination) == want) break;
        }
    }
    wr(destination - 1, kCmdReadArrayZero);
    return 0;
}

TORVEX_FLASH_ROUTINE(erase_11) {
    (void)source, (void)source_step;
    reset_twice(destination);
    uint16_t issues = kErasePulses;
    for (;;) {
        if (issues == 0) return fail(ERR_FLASH_ERASE, destination);
        --issues;
        wr(destination, kCmdErase);
        wr(destination, kCmdConfirm);
        io_delay(kWait1ms);
        if (!bit6_settles(destination)) return fail(ERR_FLASH_ERASE, destination);
        if (!(rd(destination) & kDq7)) continue;
        uint32_t i = 0;
        for (; i < count; ++i) {
            wr(destination + i, kCmdReadArrayZero);
            io_delay(kWait6us);
            if (rd(destination + i) != 0xFF) break;
        }
        if (i == count) return 0;
    }
}

TORVEX_FLASH_ROUTINE(program_0) {
    Timer t{0, 1, false, kTries};
    for (; count; --count, ++destination, source += source_step) {
        const uint8_t want = rd(source);
        t.start();
        for (;;) {
            wr(destination, kCmdProgramEmbedded);
            wr(destination, want);
            uint8_t got;
            const Wait w = poll_dq7(destination, want, true, t, got);
            if (w == kDone && got == want) break;
            if (w == kTimedOut || t.reissue()) return fail(ERR_FLASH_WRITE, destination);
        }
    }
    return 0;
}

TORVEX_FLASH_ROUTINE(erase_0) {
    (void)source, (void)source_step;
    Timer t{0, kErase0Windows, true, kTries};
    t.start();
    for (;;) {
        wr(destination, kCmdSectorErase);
        wr(destination, kCmdSectorErase);
        uint8_t last;
        const Wait w = poll_ready(destination, true, t, last);
        if (w == kDone && blank(destination, count)) return 0;
        if (w == kTimedOut || t.reissue()) return fail(ERR_FLASH_ERASE, destination);
    }
}

TORVEX_FLASH_ROUTINE(program_6) {
    (void)source_step;  // the source advances by 1
    Timer t{0, 1, false, kTries};
    for (; count; --count, ++destination, ++source) {
        const uint8_t want = rd(source);
        wr(destination, kCmdProgramEmbedded);
        wr(destination, want);
        t.start();
        uint8_t got;
        if (poll_dq7(destination, want, false, t, got) == kTimedOut) return fail(ERR_FLASH_WRITE, destination);
    }
    return 0;
}

TORVEX_FLASH_ROUTINE(erase_6) {
    (void)source, (void)source_step;
    constexpr uint16_t kSector = 256;
    Timer t{0, 1, false, kTries};
    for (;;) {
        t.start();
        for (;;) {
            wr(destination, kCmdErase);
            wr(destination, kCmdConfirm);
            uint8_t last;
            const Wait w = poll_ready(destination, false, t, last);
            if (w == kDone && last == 0xFF) break;
            if (w == kTimedOut || t.reissue()) return fail(ERR_FLASH_ERASE, destination);
        }
        if (count <= kSector) return 0;
        count -= kSector;
        destination += kSector;
    }
}

TORVEX_FLASH_ROUTINE(program_19) {
    Timer t{0, 1, false, kTries};
    wr(destination, kCmdReadArray);
    int16_t status = 0;
    for (; count; --count, ++destination, source += source_step) {
        const uint8_t want = rd(source);
        wr(destination, kCmdProgramEmbedded);
        wr(destination, want);
        t.start();
        uint8_t got;
        if (poll_toggle(destination, 0xFF, t, got) == kTimedOut || got != want) {
            status = fail(ERR_FLASH_WRITE, destination);
            wr(destination, kCmdReadArray);
            return status;
        }
    }
    wr(destination - 1, kCmdReadArray);
    return 0;
}

TORVEX_FLASH_ROUTINE(program_4) {
    Timer t{0, 1, kStatusClockEveryPass, kTries};
    uint8_t retries = kStatusRetries;  // shared by every byte of the call
    wr(destination, kCmdReadArray);
    wr(destination, kCmdClearStatus);
    for (; count; --count, ++destination, source += source_step) {
        const uint8_t want = rd(source);
        for (;;) {
            wr(destination, kCmdSetup);
            wr(destination, want);
            t.start();
            uint8_t status;
            if (read_status_ready(destination, t, status) == kTimedOut) {
                wr(destination, kCmdReadArray);
                return fail(ERR_FLASH_WRITE, destination);
            }
            if (!(status & (kSr3 | kSr4))) break;
            if (--retries == 0) {
                wr(destination, kCmdReadArray);
                return fail(status & kSr3 ? ERR_VPP : ERR_FLASH_WRITE, destination);
            }
            wr(destination, kCmdClearStatus);
        }
    }
    wr(destination - 1, kCmdReadArray);
    return 0;
}

TORVEX_FLASH_ROUTINE(program_21) {
    (void)source_step;  // words: both addresses advance by 2
    Timer t{0, 1, kStatusClockEveryPass, kTries};
    wr(destination, kCmdReadArray);
    wr(destination, kCmdClearStatus);
    while (count) {
        // An odd last byte goes out as a word whose high byte is FFh, which leaves
        // the byte above the range as it is.
        const uint16_t word = count >= 2 ? flat_read16(source) : uint16_t(0xFF00 | rd(source));
        wr(destination, kCmdSetup);
        flat_word_write(destination, word);
        t.start();
        uint8_t status;
        int16_t error = 0;
        if (read_status_ready(destination, t, status) == kTimedOut)
            error = ERR_FLASH_WRITE;
        else if (status & kSr3)
            error = ERR_VPP;
        else if (status & kSr4)
            error = ERR_FLASH_WRITE;
        if (error) {
            wr(destination, kCmdReadArray);
            return fail(error, destination);
        }
        destination += 2;
        source += 2;
        count -= count >= 2 ? 2 : count;
    }
    wr(destination - 2, kCmdReadArray);
    return 0;
}

TORVEX_FLASH_ROUTINE(erase_4) {
    (void)source, (void)source_step, (void)count;
    wr(destination, kCmdReadArray);
    wr(destination, kCmdClearStatus);
    wr(destination, kCmdErase);
    wr(destination, kCmdConfirm);
    Timer t{0, kErase4Windows, true, kTries};
    t.start();
    int16_t error = 0;
    for (;;) {
        if (rtc_timeout_expired(t.mark) && t.lapse()) {
            error = ERR_FLASH_ERASE;
            break;
        }
        io_delay(kWait1ms);
        wr(destination, kCmdReadStatus);
        const uint8_t status = rd(destination);
        if (!(status & kDq7)) continue;
        if (status & kSr3) {
            error = ERR_VPP;
            break;
        }
        if ((status & (kDq5 | kSr4)) == (kDq5 | kSr4)) {
            error = ERR_ERASE_SEQUENCE;
            break;
        }
        if (!(status & kDq5)) break;  // erased, whatever bit 4 says
        // An erase error alone counts as a window run out; the command is not
        // issued again.
        if (t.lapse()) {
            error = ERR_FLASH_ERASE;
            break;
        }
    }
    wr(destination, kCmdReadArray);
    return error ? fail(error, destination) : 0;
}

TORVEX_FLASH_ROUTINE(erase_14) {
    (void)source, (void)source_step, (void)count;
    const FlatAddress second = destination | 0xFF;
    Timer t{0, 1, true, kTries};
    wr(destination, kCmdReadArray);
    t.start();
    // The clock is tested on every pass, also when the part is ready at once, so
    // that steps repeated for a lasting erase error end with it.
    auto ready = [&](uint8_t& status) {
        wr(destination, kCmdReadStatus);
        for (;;) {
            if (rtc_timeout_expired(t.mark)) return false;
            status = rd(destination);
            if (status & kDq7) return true;
        }
    };
    int16_t error = 0;
    for (;;) {
        uint8_t status;
        if (!ready(status)) {
            error = ERR_FLASH_ERASE;
            break;
        }
        wr(destination, kCmdEraseAll);
        wr(second, kCmdConfirm);
        if (!ready(status)) {
            error = ERR_FLASH_ERASE;
            break;
        }
        wr(destination, kCmdErase);
        wr(destination, kCmdConfirm);
        if (!ready(status)) {
            error = ERR_FLASH_ERASE;
            break;
        }
        if (status & kSr3) {
            error = ERR_VPP;
            break;
        }
        if (!(status & kDq5)) break;  // bits 5-4 of 11b or 10b: the three steps again
    }
    wr(destination, kCmdReadArray);
    return error ? fail(error, destination) : 0;
}
