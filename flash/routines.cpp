// The unlock-sequence routines: byte program, page write and page zero, erase by
// one command with a blank check, and erase sector by sector. Each family is one
// routine driven by a small description of what its members do differently.
//
// Ranges that are not whole pages: every load is a whole page, the bytes outside
// the range reloaded with what the part holds, since a page-write part rewrites
// its whole page and leaves bytes it was not given undefined. Counts that are not
// a whole number of sectors: the sector routines erase count / sector size sectors,
// rounded up, from the destination (erase_20: from the destination rounded down
// to its 4 KB sector), so a range that starts inside a sector and crosses into
// the next can leave that last sector unerased (erase_20 from FFFFh for 2 bytes
// erases only sector F000h).
#include "flash/cycles.h"
#include "flash/routines.h"
#include "state/errors.h"

using namespace flash;

namespace {

// How a byte-program member knows that its byte is done.
enum Completion : uint8_t { kPollDq5, kPollDq7, kToggle };

enum ProgramFlags : uint8_t {
    kReadBaseFirst = 0x01,  // one read of the command base before each issue
    kStepOne = 0x02,        // the source advances by 1 whatever the step says
    kNoExit = 0x04,         // no exit sequence, on success or failure
    kClockByTries = 0x08,   // the clock is tested every 1000 busy passes only
};

struct ByteProgram {
    Unlock unlock;
    Completion completion;
    DelayCode settle;    // wait after the data byte; 0 for none
    uint8_t windows;     // 3 per call, or 1 per byte
    uint8_t flags;
};

constexpr uint8_t kWindowsPerCall = 3;

int16_t byte_program(const ByteProgram& p, FlatAddress dst, FlatAddress src, uint32_t count, uint32_t step) {
    Timer t{0, p.windows, !(p.flags & kClockByTries), kTries};
    FlatAddress base = command_base(dst);
    int16_t status = 0;
    for (; count; --count, ++dst, src += (p.flags & kStepOne) ? 1 : step) {
        const uint8_t want = rd(src);
        if (p.windows == 1) t.windows = 1;
        t.start();
        for (;;) {
            // Formed for every byte: a range that crosses 64 KB unlocks in the new block.
            base = command_base(dst);
            if (p.flags & kReadBaseFirst) rd(base);
            command(base, p.unlock, kCmdByteProgram);
            wr(dst, want);
            if (p.settle) io_delay(p.settle);
            uint8_t got;
            const Wait w = p.completion == kToggle ? poll_toggle(dst, 0xFF, t, got)
                                                   : poll_dq7(dst, want, p.completion == kPollDq5, t, got);
            if (w == kTimedOut) {
                status = fail(ERR_FLASH_WRITE, dst);
                goto done;
            }
            if (w == kDone && got == want) break;
            // Issued again, the clock running on; a part that keeps answering
            // wrong data fails on the clock like a part that never answers.
            if (t.reissue()) {
                status = fail(ERR_FLASH_WRITE, dst);
                goto done;
            }
        }
    }
done:
    if (!(p.flags & kNoExit)) exit_sequence(base, p.unlock);
    return status;
}

constexpr ByteProgram kProgram2{kUnlockStandard, kPollDq5, 0, kWindowsPerCall, 0};
constexpr ByteProgram kProgram9{kUnlockAlg9, kPollDq5, 0, 1, 0};
constexpr ByteProgram kProgram10{kUnlockAlg10, kPollDq5, 0, 1, 0};
constexpr ByteProgram kProgram15{kUnlockAlg15, kPollDq5, 0, 1, 0};
constexpr ByteProgram kProgram13{kUnlockStandard, kPollDq7, 0, kWindowsPerCall, 0};
constexpr ByteProgram kProgram17{kUnlockStandard, kPollDq7, kWait12us, kWindowsPerCall, 0};
constexpr ByteProgram kProgram20{kUnlockStandard, kToggle, 0, kWindowsPerCall, kReadBaseFirst};
constexpr ByteProgram kProgram23{kUnlockStandard, kPollDq7, kWait100us, 1, kStepOne | kNoExit | kClockByTries};

// A page's bytes, fetched before the load so that the writes follow each other
// with nothing between them.
uint8_t g_page[256];

// The whole page that holds dst: the range's bytes from the source (or 00h), the
// page's other bytes as the part holds them, so that a range that starts or ends
// inside a page changes nothing outside it (a page-write part rewrites its whole
// page). Returns the number of range bytes in the page.
uint32_t fetch_page(uint16_t page, FlatAddress page_start, FlatAddress dst, FlatAddress src, uint32_t count,
                    bool zero) {
    const uint32_t before = dst - page_start;
    const uint32_t n = count < page - before ? count : page - before;
    for (uint16_t i = 0; i < page; ++i) {
        const bool in_range = i >= before && i < before + n;
        g_page[i] = in_range ? (zero ? 0x00 : rd(src + (i - before))) : rd(page_start + i);
    }
    return n;
}

// Page write (A0h after the unlock pair) or page zero (the six-cycle sequence
// ending in 20h), then the page's bytes; the page's last byte is polled with
// tries, one window per page, and no exit command follows.
int16_t page_load(uint16_t page, bool zero, bool settle, bool compare_first, FlatAddress dst, FlatAddress src,
                  uint32_t count) {
    Timer t{0, 1, false, kTries};
    const int16_t error = zero ? ERR_FLASH_ERASE : ERR_FLASH_WRITE;
    while (count) {
        const FlatAddress page_start = dst & ~FlatAddress(page - 1);
        const uint32_t n = fetch_page(page, page_start, dst, src, count, zero);
        t.start();
        for (;;) {
            const FlatAddress base = command_base(page_start);
            if (zero) {
                erase_setup(base, kUnlockStandard);
                wr(base + kUnlockStandard.first, kCmdPageZero);
            } else {
                command(base, kUnlockStandard, kCmdByteProgram);
            }
            for (uint16_t i = 0; i < page; ++i) wr(page_start + i, g_page[i]);
            if (settle) io_delay(kWait1ms);
            uint8_t last;
            if (poll_dq7(page_start + page - 1, g_page[page - 1], false, t, last) == kTimedOut)
                return fail(error, page_start);
            const bool equal = compare_first ? rd(page_start) == g_page[0] : last == g_page[page - 1];
            if (equal) break;
            if (t.reissue()) return fail(error, page_start);
        }
        dst += n;
        src += n;
        count -= n;
    }
    return 0;
}

enum EraseEnd : uint8_t { kEndExit, kEndF0Only, kEndNothing };
enum EraseDone : uint8_t { kReadyDq5, kReadyBit7, kToggleByte };

struct SingleErase {
    Unlock unlock;
    bool chip;          // 10h at base + first offset instead of 30h at the destination
    EraseDone completion;
    uint8_t windows;    // per call
    DelayCode settle;   // after each issue; 0 for none
    EraseEnd end;
};

void erase_end(const SingleErase& p, FlatAddress base) {
    if (p.end == kEndExit) exit_sequence(base, p.unlock);
    if (p.end == kEndF0Only) wr(base + p.unlock.first, kCmdExit);
}

// One erase command for the whole call, issued again until the range is blank;
// the base is formed once, from the destination, and the clock restarts only
// when a window runs out.
int16_t single_erase(const SingleErase& p, FlatAddress dst, uint32_t count) {
    const FlatAddress base = command_base(dst);
    Timer t{0, p.windows, true, kTries};
    t.start();
    for (;;) {
        erase_setup(base, p.unlock);
        if (p.chip)
            wr(base + p.unlock.first, kCmdChipErase);
        else
            wr(dst, kCmdSectorErase);
        if (p.settle) io_delay(p.settle);
        uint8_t last;
        const Wait w = p.completion == kToggleByte ? poll_toggle(dst, 0xFF, t, last)
                                                   : poll_ready(dst, p.completion == kReadyDq5, t, last);
        if (w != kTimedOut && w == kDone && blank(dst, count)) break;
        if (w == kTimedOut || t.reissue()) {
            erase_end(p, base);
            return fail(ERR_FLASH_ERASE, dst);
        }
    }
    erase_end(p, base);
    return 0;
}

constexpr SingleErase kErase2{kUnlockStandard, false, kReadyDq5, 1, 0, kEndExit};
constexpr SingleErase kErase9{kUnlockAlg9, false, kReadyDq5, 1, 0, kEndExit};
constexpr SingleErase kErase10{kUnlockAlg10, false, kReadyDq5, 1, 0, kEndExit};
constexpr SingleErase kErase15{kUnlockAlg15, false, kReadyDq5, 1, 0, kEndExit};
constexpr SingleErase kErase13{kUnlockStandard, true, kToggleByte, kWindowsPerCall, 0, kEndExit};
constexpr SingleErase kErase18{kUnlockStandard, false, kToggleByte, kWindowsPerCall, 0, kEndExit};
constexpr SingleErase kErase25{kUnlockStandard, false, kToggleByte, 1, 0, kEndF0Only};
constexpr SingleErase kErase23{kUnlockStandard, false, kReadyBit7, 1, kWait1s, kEndNothing};

// Sector by sector from the destination (or from the sector holding it), three
// windows per sector, each sector blank-checked whole before the next.
int16_t sector_erase(uint16_t size, uint8_t toggle_mask, bool align, FlatAddress dst, uint32_t count) {
    const FlatAddress base = command_base(dst);
    FlatAddress sector = align ? dst & ~FlatAddress(size - 1) : dst;
    uint32_t sectors = count / size + (count % size != 0);
    Timer t{0, kWindowsPerCall, true, kTries};
    int16_t status = 0;
    for (; sectors; --sectors, sector += size) {
        t.windows = kWindowsPerCall;
        t.start();
        for (;;) {
            erase_setup(base, kUnlockStandard);
            wr(sector, kCmdSectorErase);
            uint8_t last;
            const Wait w = poll_toggle(sector, toggle_mask, t, last);
            if (w == kDone && blank(sector, size)) break;
            if (w == kTimedOut || t.reissue()) {
                status = fail(ERR_FLASH_ERASE, sector);
                goto done;
            }
        }
    }
done:
    exit_sequence(base, kUnlockStandard);
    return status;
}

}  // namespace

TORVEX_FLASH_ROUTINE(program_2) { return byte_program(kProgram2, destination, source, count, source_step); }
TORVEX_FLASH_ROUTINE(program_9) { return byte_program(kProgram9, destination, source, count, source_step); }
TORVEX_FLASH_ROUTINE(program_10) { return byte_program(kProgram10, destination, source, count, source_step); }
TORVEX_FLASH_ROUTINE(program_13) { return byte_program(kProgram13, destination, source, count, source_step); }
TORVEX_FLASH_ROUTINE(program_15) { return byte_program(kProgram15, destination, source, count, source_step); }
TORVEX_FLASH_ROUTINE(program_17) { return byte_program(kProgram17, destination, source, count, source_step); }
TORVEX_FLASH_ROUTINE(program_20) { return byte_program(kProgram20, destination, source, count, source_step); }
TORVEX_FLASH_ROUTINE(program_23) { return byte_program(kProgram23, destination, source, count, source_step); }

TORVEX_FLASH_ROUTINE(program_3) { return (void)source_step, page_load(128, false, false, false, destination, source, count); }
TORVEX_FLASH_ROUTINE(program_5) { return (void)source_step, page_load(128, false, true, true, destination, source, count); }
TORVEX_FLASH_ROUTINE(program_8) { return (void)source_step, page_load(256, false, false, false, destination, source, count); }
TORVEX_FLASH_ROUTINE(zero_3) { return (void)source_step, page_load(128, true, false, false, destination, source, count); }
TORVEX_FLASH_ROUTINE(zero_8) { return (void)source_step, page_load(256, true, false, false, destination, source, count); }

#define TORVEX_SINGLE_ERASE(name, desc) \
    TORVEX_FLASH_ROUTINE(name) { return (void)source, (void)source_step, single_erase(desc, destination, count); }
TORVEX_SINGLE_ERASE(erase_2, kErase2)
TORVEX_SINGLE_ERASE(erase_9, kErase9)
TORVEX_SINGLE_ERASE(erase_10, kErase10)
TORVEX_SINGLE_ERASE(erase_13, kErase13)
TORVEX_SINGLE_ERASE(erase_15, kErase15)
TORVEX_SINGLE_ERASE(erase_18, kErase18)
TORVEX_SINGLE_ERASE(erase_23, kErase23)
TORVEX_SINGLE_ERASE(erase_25, kErase25)

TORVEX_FLASH_ROUTINE(erase_17) { return (void)source, (void)source_step, sector_erase(512, kDq6, false, destination, count); }
TORVEX_FLASH_ROUTINE(erase_22) { return (void)source, (void)source_step, sector_erase(1024, 0xFF, false, destination, count); }
TORVEX_FLASH_ROUTINE(erase_20) { return (void)source, (void)source_step, sector_erase(4096, 0xFF, true, destination, count); }
