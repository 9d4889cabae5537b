// DMI strings: requests from the command line, from the running BIOS, and the
// checksum-neutral writes into the image.
#include "bios/dmi.h"

#include "bios/checksums.h"
#include "bios/image_blocks.h"
#include "lib/strings.h"
#include "machine/dos.h"
#include "state/errors.h"
#include "state/run_state.h"

DmiField dmi_fields[kDmiFieldCount] = {
    {10, 0, 0}, {12, 1, 0}, {14, 2, 0}, {16, 3, 0},  {22, 4, 0},  {24, 5, 0},  {26, 6, 0},
    {28, 7, 0}, {30, 8, 0}, {36, 11, 0}, {32, 9, 0}, {34, 10, 0}, {38, 12, 0},
};

namespace {
constexpr uint16_t kFirstGroupFields = 10;   // dmi_m: requests 0-3 at 10, 12, 14, 16
constexpr uint16_t kSecondGroupFields = 22;  // dmi_ms: requests 4-11 at 22 ... 36
constexpr uint16_t kOemMax = kOemRequestCount - 1;
constexpr uint16_t kTextMax = kNameSize - 1;  // a request holds at most 255 characters
constexpr uint16_t kClearLength = 256;
constexpr uint8_t kClearByte = 0xFF;
constexpr uint16_t kOldFormatLength = 18;     // a 0.0 block of this length has no OEM strings
constexpr uint32_t kFirstMegabyte = 0x100000;

const char kNeedUuidBlock[] = "Need at least BCPDMI 2.11 present in the bios for the /DUS: switch";

char at(const char* t, uint16_t length, uint16_t i) { return i < length ? t[i] : 0; }
bool digit(char c) { return c >= '0' && c <= '9'; }

uint8_t nibble(char c) { return digit(c) ? uint8_t(c - '0') : uint8_t(char_upper(c) - 55); }

// Requests live in conventional memory: the data record or a DOS block.
FarPtr request(uint8_t index) { return far_of(run_state().dmi_requests[index]); }
uint8_t peek(FarPtr p, uint16_t i) { return mem_read8(p.segment, uint16_t(p.offset + i)); }
void poke(FarPtr p, uint16_t i, uint8_t v) { mem_write8(p.segment, uint16_t(p.offset + i), v); }
uint16_t request_length(FarPtr r) {
    uint16_t n = 0;
    while (n < kClearLength && peek(r, n)) ++n;
    return n;
}

// A value into a request: empty clears, anything else is copied (cut to 255).
void fill_request(FarPtr r, const char* value) {
    if (!value[0]) {
        for (uint16_t i = 0; i < kClearLength; ++i) poke(r, i, kClearByte);
        poke(r, kClearLength, 0);
        return;
    }
    uint16_t i = 0;
    for (; value[i] && i < kTextMax; ++i) poke(r, i, uint8_t(value[i]));
    poke(r, i, 0);
}

// The version tests, on major and minor separately.
bool at_least_211(uint8_t major, uint8_t minor) { return major >= 2 && minor >= 11; }
bool at_least_21(uint8_t major, uint8_t minor) { return major > 2 || (major == 2 && minor >= 1); }

// The running BIOS: reads stay inside the window that was searched.
struct Running {
    FarPtr block;
    uint32_t window_start;
    bool inside(uint32_t linear, uint32_t count) const {
        return linear >= window_start && linear <= kFirstMegabyte && count <= kFirstMegabyte - linear;
    }
    uint8_t byte(uint32_t linear) const {
        return inside(linear, 1) ? mem_read8(uint16_t(linear >> 4), uint16_t(linear & 0xF)) : 0;
    }
    uint16_t field(uint16_t at) const {
        const uint32_t b = far_linear(block) + at;
        return uint16_t(byte(b) | byte(b + 1) << 8);
    }
    uint32_t pointer(uint16_t w) const { return uint32_t(block.segment) * 16u + w; }
};

// A running string into a request, up to its NUL, at most 255 characters; a
// pointer outside the window leaves the request as it is.
void copy_running_string(const Running& sys, uint32_t from, FarPtr to) {
    if (!sys.inside(from, 1)) return;
    uint16_t i = 0;
    for (; i < kTextMax && sys.inside(from + i, 1); ++i) {
        const uint8_t c = sys.byte(from + i);
        if (!c) break;
        poke(to, i, c);
    }
    poke(to, i, 0);
}

void copy_running_uuid(const Running& sys) {
    const uint32_t from = sys.pointer(sys.field(kDmiUuid));
    if (!sys.inside(from, kUuidFieldSize)) return;
    for (uint16_t i = 0; i < kUuidFieldSize; ++i) poke(request(kUuidRequest), i, sys.byte(from + i));
}

void uuid_request_from_option() {
    RunState& rs = run_state();
    for (uint16_t i = 0; i < 16; ++i) poke(request(kUuidRequest), i, rs.uuid_bytes[i]);
    poke(request(kUuidRequest), 16, 0);
}

FarPtr oem_buffer(uint16_t number) {
    FarPtr& slot = run_state().oem_requests[number];
    if (far_is_null(slot)) slot = conv_alloc(kDmiRequestSize);  // a repeated number reuses its buffer
    if (far_is_null(slot)) fatal_error(ERR_DMI_OEM_ALLOC);
    return slot;
}

// The image: destinations are checked against it before anything is read or
// written there.
struct ImageDmi {
    FlatAddress image;
    uint32_t size;
    FlatAddress base;
    uint32_t adj;
    uint32_t block;  // image offset
    bool holds(FlatAddress at, uint32_t count) const {
        const uint32_t offset = at - image;
        return at >= image && offset <= size && count <= size - offset;
    }
    FlatAddress target(uint16_t pointer) const { return base + pointer + adj; }
};

// Text, NUL and an adjust byte that keeps the byte sum of the span unchanged.
void put_dmi_string(const ImageDmi& img, FlatAddress dest, FarPtr r) {
    if (!img.holds(dest - 1, 1)) fatal_error(ERR_DMI_TOO_LARGE);
    const uint8_t cap = flat_read8(dest - 1);
    if (request_length(r) > cap) {
        if (peek(r, 0) != kClearByte) fatal_error(ERR_DMI_TOO_LARGE);
        poke(r, cap, 0);
    }
    const uint16_t n = uint16_t(request_length(r) + 1);
    if (!img.holds(dest, n + 1u)) fatal_error(ERR_DMI_TOO_LARGE);
    uint8_t adjust = flat_read8(dest + n);
    for (uint16_t i = 0; i < n; ++i) adjust = uint8_t(adjust + flat_read8(dest + i) - peek(r, i));
    poke(r, n, adjust);
    flat_copy(dest, far_linear(r), n + 1u);
}

void put_uuid(const ImageDmi& img, FlatAddress dest, bool keep) {
    if (!img.holds(dest, kUuidFieldSize)) fatal_error(ERR_DMI_TOO_LARGE);
    uint8_t* bytes = program_data().image_patch;
    const FarPtr r = request(kUuidRequest);
    uint8_t adjust = flat_read8(dest + 16);
    for (uint16_t i = 0; i < 16; ++i) {
        const uint8_t old = flat_read8(dest + i);
        bytes[i] = keep ? old : peek(r, i);
        adjust = uint8_t(adjust + old - bytes[i]);
    }
    bytes[16] = adjust;
    flat_copy(dest, flat_of(bytes), kUuidFieldSize);
}

bool dmi_mode_3() { return option(OPT_DMI_MODE_3) || run_state().update_mode == '3'; }
}  // namespace

FlatAddress dmi_image_target(FlatAddress block, uint16_t pointer) {
    return (block & 0xFFFF0000u) + pointer + ((uint32_t(run_state().runtime_segment) * 16u) & 0xFFFFu);
}

void uuid_from_text(const char* text, uint8_t* bytes) {
    mem_fill(bytes, 0, 16);
    uint16_t length = str_len(text);
    if (length > 32) {
        text += length - 32;
        length = 32;
    }
    int16_t b = 15;
    uint16_t i = length;
    for (; i >= 2; i = uint16_t(i - 2)) bytes[b--] = uint8_t(nibble(text[i - 2]) << 4 | nibble(text[i - 1]));
    if (i == 1) bytes[b] = nibble(text[0]);
}

int16_t parse_dmi_option(const char* t) {
    RunState& rs = run_state();
    const uint16_t length = str_len(t);
    if (at(t, length, 3) != ':' && at(t, length, 4) != ':' && at(t, length, 5) != ':') return 0;
    const char letter = char_upper(at(t, length, 2));
    FarPtr target;
    uint16_t value_at;
    bool uuid = false;
    if (letter == 'M' || letter == 'P' || letter == 'S' || letter == 'V') {
        // M, P, V, S in the first and system groups; M, V, S, P in the chassis group.
        const uint8_t first = letter == 'M' ? 0 : letter == 'P' ? 1 : letter == 'V' ? 2 : 3;
        uint8_t index;
        if (at(t, length, 3) == ':') {
            index = first;
            value_at = 4;
        } else if (at(t, length, 4) == ':') {
            const char group = char_upper(t[3]);
            if (group == 'M') {
                index = first;
            } else if (group == 'S') {
                index = uint8_t(4 + first);
                rs.sys_chassis_given = 1;
            } else if (group == 'C') {
                index = letter == 'M' ? 8 : letter == 'V' ? 9 : letter == 'S' ? 10 : 11;
                rs.sys_chassis_given = 1;
            } else {
                return 0;
            }
            value_at = 5;
        } else {
            return 0;
        }
        target = request(index);
    } else if (letter == 'U') {
        rs.dus_given = 0;
        if (char_upper(at(t, length, 3)) != 'S' || at(t, length, 4) != ':') return 0;
        rs.dus_given = 1;
        target = request(kUuidRequest);
        value_at = 5;
        uuid = true;
    } else if (letter == 'O') {
        uint16_t number;
        if (digit(at(t, length, 3)) && at(t, length, 4) == ':') {
            number = uint16_t(t[3] - '0');
            value_at = 5;
        } else if (digit(at(t, length, 3)) && digit(at(t, length, 4)) && at(t, length, 5) == ':') {
            number = uint16_t((t[3] - '0') * 10 + (t[4] - '0'));
            value_at = 6;
        } else {
            return 0;
        }
        if (number > kOemMax) fatal_error(ERR_DMI_OEM_SPACE);
        target = oem_buffer(number);
    } else {
        return 0;
    }
    fill_request(target, t + value_at);
    // An empty value is a clear request and converts to nothing: a later /DUS:
    // still may give the UUID.
    if (uuid && rs.uuid_pending && t[value_at]) {
        uuid_from_text(t + value_at, rs.uuid_bytes);
        rs.uuid_pending = 0;
    }
    return -1;
}

// With /DUS: the running BIOS must hold a 2.11 block in every mode: without one
// the option's text would otherwise reach the image as UUID bytes.
void collect_system_dmi() {
    RunState& rs = run_state();
    const uint32_t size = image_size();
    Running sys{far_search(FarPtr{0, image_base_segment(size)}, size, kSigDmi, kSignatureLength),
                uint32_t(image_base_segment(size)) * 16u};
    const bool found = !far_is_null(sys.block);
    const uint32_t b = far_linear(sys.block);
    const uint8_t major = found ? sys.byte(b + 6) : 0, minor = found ? sys.byte(b + 7) : 0;
    const bool has_uuid = found && at_least_211(major, minor);
    if (rs.dus_given && !has_uuid) fatal_error(ERR_NO_BCPDMI, kNeedUuidBlock);
    if (dmi_mode_3()) {
        if (rs.dus_given)
            uuid_request_from_option();
        else if (has_uuid)
            copy_running_uuid(sys);
        return;
    }
    if (!found) {
        if (rs.update_mode == '0')
            for (auto& r : rs.dmi_requests) r[0] = 0;
        for (auto& oem : rs.oem_requests) oem = FarPtr{0, 0};
        return;
    }
    if (major == 2 && minor == 0) return;
    const bool replace = rs.update_mode == '0';
    const uint8_t last = major >= 2 ? 11 : 3;
    for (uint8_t r = 0; r <= last; ++r) {
        if (!replace && rs.dmi_requests[r][0]) continue;
        const uint16_t field = r < 4 ? uint16_t(kFirstGroupFields + 2 * r) : uint16_t(kSecondGroupFields + 2 * (r - 4));
        copy_running_string(sys, sys.pointer(sys.field(field)), request(r));
    }
    if (has_uuid) {
        if (rs.dus_given)
            uuid_request_from_option();
        else
            copy_running_uuid(sys);
    }
    uint16_t count = (major == 0 && minor == 0 && sys.field(kDmiLength) == kOldFormatLength) ? 0 : sys.field(kDmiOemCount);
    if (count > kOemRequestCount) count = kOemRequestCount;
    const uint16_t table = sys.field(kDmiOemTable);
    for (uint16_t i = 0; i < count; ++i) {
        if (!replace && !far_is_null(rs.oem_requests[i])) continue;
        const FarPtr to = oem_buffer(i);
        poke(to, 0, 0);
        const uint32_t entry = uint32_t(sys.block.segment) * 16u + uint16_t(table + 2 * i);
        const uint16_t w = uint16_t(sys.byte(entry) | sys.byte(entry + 1) << 8);
        copy_running_string(sys, sys.pointer(w), to);
    }
    for (uint16_t i = count; i < kOemRequestCount; ++i) {
        if (!far_is_null(rs.oem_requests[i])) fatal_error(ERR_DMI_OEM_SPACE);
        rs.oem_requests[i] = FarPtr{0, 0};
    }
}

void setup_dmi_fields(FlatAddress block) {
    for (auto& f : dmi_fields) f.enabled = 0;
    for (uint16_t i = 0; i < 4; ++i) dmi_fields[i].enabled = 1;
    const uint8_t major = flat_read8(block + 6), minor = flat_read8(block + 7);
    if (at_least_21(major, minor)) {
        for (uint16_t i = 4; i < 12; ++i) dmi_fields[i].enabled = 1;
        if (minor >= 11) dmi_fields[12].enabled = 1;
    } else if (run_state().sys_chassis_given) {
        fatal_error(ERR_DMI_SYSTEM_VERSION);
    }
}

void write_dmi_strings(FlatAddress image_address, uint32_t rom_size) {
    RunState& rs = run_state();
    const FlatAddress block = find_image_block(kSigDmi);
    if (!block) {
        if (run_flag(dmi_requested)) fatal_error(ERR_NO_BCPDMI);
        return;
    }
    const ImageDmi img{image_address, rom_size, block & 0xFFFF0000u, (uint32_t(rs.runtime_segment) * 16u) & 0xFFFFu,
                       block - image_address};
    setup_dmi_fields(block);
    for (const DmiField& f : dmi_fields) {
        if (!f.enabled) continue;
        const FlatAddress dest = img.target(image_word(img.block + f.field));
        if (f.field == kDmiUuid)
            put_uuid(img, dest, dmi_mode_3() && !rs.dus_given);
        else if (rs.dmi_requests[f.request][0])
            put_dmi_string(img, dest, request(f.request));
    }
    bool any_oem = false;
    for (const FarPtr& oem : rs.oem_requests) any_oem = any_oem || !far_is_null(oem);
    if (any_oem) {
        const uint8_t major = image_byte(img.block + 6), minor = image_byte(img.block + 7);
        if (major == 0 && minor == 0 && image_word(img.block + kDmiLength) == kOldFormatLength)
            fatal_error(ERR_DMI_OEM_VERSION);
        uint16_t count = image_word(img.block + kDmiOemCount);
        if (count > kOemRequestCount) count = kOemRequestCount;
        for (uint16_t i = count; i < kOemRequestCount; ++i)
            if (!far_is_null(rs.oem_requests[i])) fatal_error(ERR_DMI_OEM_SPACE);
        const uint16_t table = image_word(img.block + kDmiOemTable);
        for (uint16_t i = 0; i < count; ++i) {
            if (far_is_null(rs.oem_requests[i])) continue;
            const FlatAddress entry = img.base + table + 2u * i + img.adj;
            if (!img.holds(entry, 2)) fatal_error(ERR_DMI_OEM_SPACE);
            put_dmi_string(img, img.target(flat_read16(entry)), rs.oem_requests[i]);
        }
    }
    update_extended_checksum();
    verify_image_checksums();
}
