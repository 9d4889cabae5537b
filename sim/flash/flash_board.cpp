// Flash chips placed on the machine, the chipset's BIOS write enable, and the
// host-test API over them.
#include "sim/flash/flash_board.h"

#include <stdexcept>

#include "sim/board/devices.h"
#include "sim/board/machine.h"

namespace pcsim {

namespace {

constexpr uint64_t k4G = 0x100000000ull;

uint32_t all_ones(int size) { return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

std::string field(size_t i, const std::string& name) { return "chips[" + std::to_string(i) + "]." + name; }

}  // namespace

// The write-enable bit, mapped over the ports that hold it. Every access is
// passed on to the device that answered the port before (the PCI log keeps its
// record); reads of the register itself answer with its value.
class FlashBoard::Gate : public PortDevice {
public:
    Gate(Machine& m, const WriteEnableConfig& c) : m_(m), c_(c) {
        value_ = uint8_t((c.initial_value & ~(1u << c.bit)) | (c.initially_on ? 1u << c.bit : 0));
        PortBus& bus = m.ports();
        if (c.kind == WriteEnableKind::Pci) {
            for (uint16_t p = kPortPciAddress; p <= kPortPciLast; ++p) inner_[p - kPortPciAddress] = bus.device_at(p);
            bus.map(kPortPciAddress, kPortPciLast, this);
        } else if (c.kind == WriteEnableKind::Port) {
            inner_[0] = bus.device_at(c.port);
            bus.map(c.port, c.port, this);
        }
    }

    bool on() const { return c_.kind == WriteEnableKind::None || (value_ >> c_.bit & 1); }
    void set(bool on) { value_ = uint8_t(on ? value_ | 1u << c_.bit : value_ & ~(1u << c_.bit)); }

    uint32_t in(uint16_t port, int size) override {
        PortDevice* inner = inner_of(port);
        uint32_t v = inner ? inner->in(port, size) : all_ones(size);
        if (c_.kind == WriteEnableKind::Port) return size == 1 ? value_ : (v & ~0xFFu) | value_;
        if (port >= kPortPciData && addressed()) {
            // The bytes of the addressed dword that this access covers.
            for (int i = 0; i < size; ++i)
                if (port - kPortPciData + i == (c_.reg & 3)) v = (v & ~(0xFFu << (8 * i))) | uint32_t(value_) << (8 * i);
        }
        return v;
    }

    void out(uint16_t port, uint32_t value, int size) override {
        if (PortDevice* inner = inner_of(port)) inner->out(port, value, size);
        if (c_.kind == WriteEnableKind::Port) {
            value_ = uint8_t(value);
            return;
        }
        if (port == kPortPciAddress && size == 4) {
            address_ = value;
            return;
        }
        if (port >= kPortPciData && addressed()) {
            for (int i = 0; i < size; ++i)
                if (port - kPortPciData + i == (c_.reg & 3)) value_ = uint8_t(value >> (8 * i));
        }
    }

private:
    PortDevice* inner_of(uint16_t port) {
        return c_.kind == WriteEnableKind::Pci ? inner_[port - kPortPciAddress] : inner_[0];
    }
    bool addressed() const {
        uint32_t want = 0x80000000u | uint32_t(c_.bus) << 16 | uint32_t(c_.device & 0x1F) << 11 |
                        uint32_t(c_.function & 7) << 8 | (c_.reg & 0xFCu);
        return (address_ & 0xFFFFFFFCu) == want;
    }

    Machine& m_;
    WriteEnableConfig c_;
    PortDevice* inner_[8] = {};
    uint32_t address_ = 0;
    uint8_t value_ = 0;
};

FlashBoard::FlashBoard(Machine& m) : m_(m) {
    const Board& b = m.board();
    gate_ = std::make_unique<Gate>(m, b.write_enable);
    for (size_t i = 0; i < b.chips.size(); ++i) {
        const ChipConfig& cfg = b.chips[i];
        const ChipPart* part = find_chip_part(cfg.part);
        if (!part) throw BoardError(field(i, "part") + ": unknown part " + cfg.part);
        std::shared_ptr<FlashChip> chip;
        try {
            chip = make_chip(*part, cfg, m.clock());
        } catch (const std::invalid_argument& e) {
            throw BoardError("chips[" + std::to_string(i) + "]: " + e.what());
        }
        Gate* gate = gate_.get();
        chip->set_write_gate([gate] { return gate->on(); });
        uint32_t size = cfg.decoded_size ? cfg.decoded_size : part->size();
        uint32_t base = cfg.base_set ? cfg.base : uint32_t(k4G - size);
        m.memory().map_device(base, size, chip, chip->label());
        if (chip->has_registers())
            m.memory().map_device(base - kFwhRegisterDistance, size, std::make_shared<ChipRegisterWindow>(*chip),
                                  chip->label() + " registers");
        chips_.push_back(chip);
        bases_.push_back(base);
        sizes_.push_back(size);
    }
}

FlashBoard::~FlashBoard() = default;

FlashChip* FlashBoard::find(const std::string& label) {
    for (auto& c : chips_)
        if (c->label() == label) return c.get();
    return nullptr;
}

bool FlashBoard::write_enable() const { return gate_->on(); }
void FlashBoard::set_write_enable(bool on) { gate_->set(on); }

ChipConfig chip_entry(const std::string& part, uint32_t base) {
    ChipConfig c;
    c.part = part;
    if (base) {
        c.base_set = true;
        c.base = base;
    }
    return c;
}

void check_flash_board(const Board& b) {
    if (b.chips.size() > kBoardMaxChips) throw BoardError("chips: at most " + std::to_string(kBoardMaxChips) + " chips");
    struct Range {
        uint64_t first, end;
        std::string what;
    };
    std::vector<Range> ranges;
    uint64_t ram_end = 0x100000ull + uint64_t(b.extended_kb) * 1024;
    for (size_t i = 0; i < b.chips.size(); ++i) {
        const ChipConfig& c = b.chips[i];
        const ChipPart* part = find_chip_part(c.part);
        if (!part) throw BoardError(field(i, "part") + ": unknown part \"" + c.part + "\"");
        uint64_t size = c.decoded_size ? c.decoded_size : part->size();
        if (size < part->size() || size % part->size())
            throw BoardError(field(i, "decoded_size") + ": must be a multiple of the chip's " +
                             std::to_string(part->size()) + " bytes");
        uint64_t base = c.base_set ? c.base : k4G - size;
        if (base + size > k4G) throw BoardError(field(i, "base") + ": the window ends beyond 4 GB");
        if (base < ram_end) throw BoardError(field(i, "base") + ": the window overlaps RAM");
        if (c.width && c.width != 8 && c.width != 16) throw BoardError(field(i, "width") + ": expected 8 or 16");
        if (c.width == 16 && !(part->flags & (kWordOnly | kByteWord)))
            throw BoardError(field(i, "width") + ": " + part->name + " has an 8-bit data bus only");
        if (c.width == 8 && (part->flags & kWordOnly))
            throw BoardError(field(i, "width") + ": " + part->name + " has a 16-bit data bus only");
        if (!c.contents.empty() && c.contents.size() != part->size())
            throw BoardError(field(i, "contents") + ": " + std::to_string(c.contents.size()) + " bytes for a chip of " +
                             std::to_string(part->size()));
        ranges.push_back(Range{base, base + size, "chips[" + std::to_string(i) + "]"});
        if (part->flags & kFwh) {
            if (base < kFwhRegisterDistance + ram_end)
                throw BoardError(field(i, "base") + ": no room for the register window 4 MB below");
            ranges.push_back(Range{base - kFwhRegisterDistance, base - kFwhRegisterDistance + size,
                                   "chips[" + std::to_string(i) + "] registers"});
        }
    }
    for (size_t i = 0; i < ranges.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (ranges[i].first < ranges[j].end && ranges[j].first < ranges[i].end)
                throw BoardError(ranges[i].what + ": window overlaps " + ranges[j].what);
}

Board& add_chip(Board& board, ChipConfig chip) {
    board.chips.push_back(std::move(chip));
    try {
        check_flash_board(board);
    } catch (...) {
        board.chips.pop_back();
        throw;
    }
    return board;
}

Board chip_test_board(const std::string& part) {
    Board b = demo_board();
    b.write_enable.initially_on = true;
    add_chip(b, chip_entry(part));
    return b;
}

FlashBoard& flash_board(Machine& m) { return m.flash(); }
FlashChip& chip(Machine& m, size_t index) { return m.flash().chip(index); }
FlashChip& chip(Machine& m, const std::string& label) {
    FlashChip* c = m.flash().find(label);
    if (!c) throw std::out_of_range("no chip labelled " + label);
    return *c;
}

}  // namespace pcsim
