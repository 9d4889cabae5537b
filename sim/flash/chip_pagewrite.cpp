// The page-write state machine.
//
// Command cycles: AAh at the first unlock address, 55h at the second, then at the
// first: A0h (software data protection on, and the bytes that follow load a
// page), 90h (identification), F0h (back to the array), or 80h, AAh, 55h and
// 20h (protection off), 60h (identification) or 10h (chip erase, on the parts
// that have it). The bytes of a sequence are never loaded. With protection off,
// a write that is not part of a sequence loads the page buffer; with protection
// on it changes nothing but starts the write cycle all the same (the part is busy
// for tWC). Each byte of a load must come within the load window of the one
// before; when the window passes, the write cycle starts: the page is erased and
// programmed, bytes not loaded are left erased (FFh) or, on the parts whose
// datasheet says so, indeterminate. The page address is latched from the first
// byte of a load. During the cycle reads return polling data: DQ7 the complement
// of the last byte loaded, DQ6 toggling.
#include "sim/flash/chip_pagewrite.h"

#include <cstdio>

#include "sim/board/clock.h"

namespace pcsim {

namespace {

using namespace pagewrite;

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", v);
    return buf;
}

class PageWriteChip : public FlashChip {
public:
    PageWriteChip(const ChipPart& part, const ChipConfig& config, Clock& clock) : FlashChip(part, config, clock) {
        sdp_ = config.sdp < 0 ? (part.flags & kSdpDefault) != 0 : config.sdp != 0;
        buffer_.assign(part.page, 0xFF);
        loaded_.assign(part.page, false);
    }

    bool sdp() const { return sdp_; }

protected:
    uint16_t bus_read(uint32_t c) override {
        settle();
        if (loading_ || busy_) {
            uint8_t s = toggle();
            return uint8_t(s | (~last_loaded_ & kDq7));
        }
        if (id_mode_) return id_read(c);
        return cell(c);
    }

    void bus_write(uint32_t c, uint16_t value) override {
        settle();
        uint8_t b = uint8_t(value);
        if (busy_) return;  // the write cycle takes nothing
        if (loading_) return load(c, b);
        if (armed_) {  // the first byte after the protection prefix
            armed_ = false;
            return load(c, b);
        }
        // A possible command cycle.
        pending_.push_back({c, b});
        switch (seq_) {
            case 0: if (b == kUnlock1 && command_address(c, part_.unlock1)) { seq_ = 1; return; } break;
            case 1: if (b == kUnlock2 && command_address(c, part_.unlock2)) { seq_ = 2; return; } break;
            case 2:
                if (command_address(c, part_.unlock1)) {
                    if (b == kSdpWrite) return command_done(Cmd::SdpWrite, c);
                    if (b == kReadId && !(part_.flags & kSixByteIdOnly)) return command_done(Cmd::Id, c);
                    if (b == kExitId) return command_done(Cmd::ExitId, c);
                    if (b == kSixByte) { seq_ = 3; return; }
                }
                break;
            case 3: if (b == kUnlock1 && command_address(c, part_.unlock1)) { seq_ = 4; return; } break;
            case 4: if (b == kUnlock2 && command_address(c, part_.unlock2)) { seq_ = 5; return; } break;
            case 5:
                if (command_address(c, part_.unlock1)) {
                    if (b == kSdpDisable) return command_done(Cmd::SdpOff, c);
                    if (b == kSixByteId && (part_.flags & (kAlsoSixByteId | kSixByteIdOnly))) return command_done(Cmd::Id, c);
                    if (b == kChipErase && (part_.flags & kChipErase6)) return command_done(Cmd::ChipErase, c);
                }
                break;
        }
        // Not a command: the cycles so far were data writes.
        seq_ = 0;
        std::vector<Cycle> cycles;
        cycles.swap(pending_);
        for (const Cycle& w : cycles) {
            if (busy_) break;
            if (loading_) {
                load(w.c, w.b);
            } else if (sdp_) {
                // Protected: nothing changes, but the part is busy for a write cycle.
                log("ignored", w.c, 1, part_.times.page_write_ns, "write without the protection prefix");
                last_loaded_ = w.b;
                busy_ = true;
                busy_until_ = now() + part_.times.page_write_ns;
            } else {
                load(w.c, w.b);
            }
        }
    }

private:
    enum class Cmd { SdpWrite, Id, ExitId, SdpOff, ChipErase };
    struct Cycle {
        uint32_t c;
        uint8_t b;
    };

    void command_done(Cmd cmd, uint32_t c) {
        seq_ = 0;
        pending_.clear();
        switch (cmd) {
            case Cmd::SdpWrite:
                if (!sdp_) log("command", c, 0, 0, "software data protection on");
                sdp_ = true;
                armed_ = true;
                return;
            case Cmd::Id: id_mode_ = true; log("command", c, 0, 0, "enter identification"); return;
            case Cmd::ExitId:
                if (id_mode_) log("command", c, 0, 0, "exit identification");
                id_mode_ = false;
                return;
            case Cmd::SdpOff:
                sdp_ = false;
                log("command", c, 0, 0, "software data protection off");
                return;
            case Cmd::ChipErase: {
                if (boot_locked_by_software()) {
                    log("ignored", 0, size(), 0, "chip erase with the boot block locked");
                    return;
                }
                begin_operation("chip erase", 0);
                bool ok = true;
                for (const EraseUnit& u : units())
                    if (!erase_unit(u)) ok = false;
                log("erase", 0, size(), part_.times.chip_erase_ns, ok ? "chip" : "chip (fails)");
                busy_ = true;
                last_loaded_ = 0xFF;
                busy_until_ = now() + duration(part_.times.chip_erase_ns);
                return;
            }
        }
    }

    void load(uint32_t c, uint8_t b) {
        uint32_t page = c / part_.page;
        if (!loading_) {
            loading_ = true;
            page_ = page;
            std::fill(loaded_.begin(), loaded_.end(), false);
        } else if (page != page_) {
            log("fault", c, 1, 0, "page address changed during a load (latched page " + hex(page_ * part_.page) + "h)");
        }
        buffer_[c % part_.page] = b;
        loaded_[c % part_.page] = true;
        last_loaded_ = b;
        last_load_ = now();
    }

    void settle() {
        if (loading_ && now() - last_load_ > part_.times.load_window_ns) {
            loading_ = false;
            write_page(last_load_ + part_.times.load_window_ns);
        }
        if (busy_ && now() >= busy_until_) busy_ = false;
    }

    void write_page(uint64_t start) {
        uint32_t first = page_ * part_.page;
        if (protected_at(first)) {
            log("ignored", first, part_.page, 0, "page load into the locked boot block");
            return;
        }
        begin_operation("page write", first);
        if (operation_failing()) {
            // The page is left as it was; polling ends as usual.
            busy_ = true;
            busy_until_ = start + duration(part_.times.page_write_ns);
            return;
        }
        bool unerasable = false;
        for (uint32_t off : config_.faults.unerasable)
            if (off / part_.page == page_) unerasable = true;
        if (unerasable) log("fault", first, part_.page, 0, "page does not erase: old data kept under the new");
        int n = 0;
        for (uint32_t i = 0; i < part_.page; ++i) {
            uint8_t v = loaded_[i] ? buffer_[i] : unloaded(first + i);
            n += loaded_[i];
            // A page that will not erase can only lose bits.
            store_cell(first + i, unerasable ? uint8_t(cell(first + i) & v) : v);
        }
        uint64_t t = duration(part_.times.page_write_ns);
        log("page", first, part_.page, t, std::to_string(n) + " bytes loaded");
        busy_ = true;
        busy_until_ = start + t;
    }

    uint8_t unloaded(uint32_t off) const {
        if (part_.flags & kUndefinedUnloaded) return uint8_t(off * 0x3B + 0x5A);
        return 0xFF;
    }

    uint16_t id_read(uint32_t c) {
        uint32_t low = c & 0xFF;
        if (part_.flags & kLockStatusAt2) {
            // The lockout of the first boot block at 00002h, of the last at 14 bytes
            // below the top; the lockout setting stands for the first.
            if (c == 2) return boot_locked_by_software() ? 0xFF : 0xFE;
            if (c == size() - 0xE) return 0xFE;
        }
        if (low == 0) return part_.mfg;
        if (low == 1) return part_.dev;
        return 0x00;
    }

    bool sdp_ = false, armed_ = false, loading_ = false, busy_ = false, id_mode_ = false;
    int seq_ = 0;
    std::vector<Cycle> pending_;
    std::vector<uint8_t> buffer_;
    std::vector<bool> loaded_;
    uint32_t page_ = 0;
    uint8_t last_loaded_ = 0;
    uint64_t last_load_ = 0, busy_until_ = 0;
};

}  // namespace

std::unique_ptr<FlashChip> make_pagewrite_chip(const ChipPart& part, const ChipConfig& config, Clock& clock) {
    return std::make_unique<PageWriteChip>(part, config, clock);
}

}  // namespace pcsim
