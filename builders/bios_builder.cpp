// The BIOS image builder and its own, independent checksums.
#include "builders/bios_builder.h"

#include "builders/json_reading.h"

#include <cctype>
#include <functional>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace biosbuild {

namespace {

using json = nlohmann::json;

constexpr uint32_t kMegabyte = 0x100000;

std::string hex(uint32_t v) {
    std::ostringstream s;
    s << std::hex << std::uppercase << v << "h";
    return s.str();
}

uint16_t base_segment(uint32_t size) { return uint16_t((kMegabyte - size) >> 4); }
uint32_t offset_of_segment(uint16_t segment, uint32_t size) { return (uint32_t(segment) - base_segment(size)) * 16u; }

// ---- reading an image, independently of the utility ---------------------------

uint32_t find(const std::vector<uint8_t>& img, const char* sig) {
    const std::string s(sig);
    for (size_t i = 0; i + s.size() <= img.size(); ++i)
        if (std::equal(s.begin(), s.end(), img.begin() + long(i))) return uint32_t(i);
    return kNone;
}

uint8_t byte_at(const std::vector<uint8_t>& img, uint64_t at) { return at < img.size() ? img[at] : 0; }
uint16_t word_at(const std::vector<uint8_t>& img, uint64_t at) {
    return uint16_t(byte_at(img, at) | byte_at(img, at + 1) << 8);
}

struct Layout {
    uint32_t size = 0;
    uint32_t tail_start = 0;
    uint32_t nvs_start = 0, nvs_length = 0;
    uint32_t std_start = kNone, ext_start = kNone, extd_at = kNone;
    uint32_t post_start = kNone, post_length = 0;
    bool major3 = false;
    bool excluded(uint32_t p) const {
        return (p >= tail_start && p < size) || (p >= nvs_start && uint64_t(p) < uint64_t(nvs_start) + nvs_length);
    }
    bool in_std(uint32_t p) const { return std_start != kNone && p >= std_start && p < size && !excluded(p); }
    // The weight of byte p in the dword sum: the dword that holds it counts when
    // its first byte is not left out.
    uint32_t ext_weight(uint32_t p) const {
        if (ext_start == kNone || p < ext_start || p >= size) return 0;
        const uint32_t first = ext_start + (p - ext_start) / 4 * 4;
        if (excluded(first)) return 0;
        return 1u << (8 * ((p - ext_start) % 4));
    }
    bool in_post(uint32_t p) const {
        return post_start != kNone && p >= post_start && uint64_t(p) < uint64_t(post_start) + post_length;
    }
};

Layout layout_of(const std::vector<uint8_t>& img) {
    Layout l;
    l.size = uint32_t(img.size());
    l.tail_start = l.size;
    if (uint32_t f = find(img, "BCPFCP"); f != kNone) {
        const uint16_t tail = word_at(img, f + 23);
        l.tail_start = tail >= l.size ? 0 : l.size - tail;
    }
    if (uint32_t n = find(img, "BCPNVS"); n != kNone) {
        l.nvs_start = offset_of_segment(word_at(img, n + 20), l.size);
        l.nvs_length = word_at(img, n + 18);
    }
    const uint32_t s = find(img, "BCPSYS");
    if (s == kNone) return l;
    l.std_start = offset_of_segment(word_at(img, s + 51), l.size);
    const uint8_t major = byte_at(img, s + 6), minor = byte_at(img, s + 7);
    l.major3 = major == 3;
    if (major * 100 + minor >= 302) {
        const uint32_t e = offset_of_segment(word_at(img, s + 90), l.size);
        if (uint64_t(e) + 16 <= l.size && std::equal(img.begin() + e, img.begin() + e + 4, "EXTD") &&
            std::equal(img.begin() + e + 12, img.begin() + e + 16, "CKSM")) {
            l.extd_at = e;
            l.ext_start = offset_of_segment(word_at(img, s + 88), l.size);
        }
    }
    if (!l.major3) {
        if (uint32_t p = find(img, "BCPOST"); p != kNone) {
            l.post_start = offset_of_segment(word_at(img, p + 47), l.size);
            l.post_length = uint32_t(word_at(img, p + 49)) * 1024;
        }
    }
    return l;
}

// ---- writing ------------------------------------------------------------------

class Image {
public:
    Image(uint32_t size, uint8_t fill) : bytes(size, fill), owner(size) {}
    void put(uint32_t at, const std::vector<uint8_t>& data, const std::string& who) {
        if (uint64_t(at) + data.size() > bytes.size())
            throw std::runtime_error(who + " at " + hex(at) + " runs past the end of the image");
        for (size_t i = 0; i < data.size(); ++i) {
            std::string& o = owner[at + i];
            if (!o.empty() && o != who) throw std::runtime_error(who + " overlaps " + o + " at " + hex(uint32_t(at + i)));
            o = who;
            bytes[at + i] = data[i];
        }
    }
    void put8(uint32_t at, uint8_t v, const std::string& who) { put(at, {v}, who); }
    void put16(uint32_t at, uint16_t v, const std::string& who) { put(at, {uint8_t(v), uint8_t(v >> 8)}, who); }
    void put_text(uint32_t at, const std::string& text, size_t width, const std::string& who) {
        std::vector<uint8_t> b(width, ' ');
        for (size_t i = 0; i < width && i < text.size(); ++i) b[i] = uint8_t(text[i]);
        put(at, b, who);
    }
    // Takes bytes that nothing writes yet, keeping what they hold: the room a
    // string's later writers need. Room past the image's end is left to them
    // (the utility refuses such a write, and its tests need the image).
    void claim(uint32_t at, uint32_t n, const std::string& who, const std::string& why) {
        for (uint32_t i = 0; i < n && at + i < bytes.size(); ++i) {
            std::string& o = owner[at + i];
            if (!o.empty() && o != who)
                throw std::runtime_error(who + " overlaps " + o + " at " + hex(at + i) + " (" + why + ")");
            o = who;
        }
    }
    bool owned(uint32_t at) const { return at < owner.size() && !owner[at].empty(); }
    std::vector<uint8_t> bytes;

private:
    std::vector<std::string> owner;
};

void put_signature(Image& img, uint32_t at, const char* sig, const std::string& who) {
    img.put(at, std::vector<uint8_t>(sig, sig + 6), who);
}

uint16_t runtime_segment_of(const Description& d) {
    if (d.dmi && d.dmi->runtime_segment) return *d.dmi->runtime_segment;
    if (!d.system || d.system->version.major * 100 + d.system->version.minor < 302) return 0xF000;
    const uint16_t seg = d.system->bios_segment;
    if ((seg & 0xF000) != 0xF000) return seg;
    const uint32_t window = ((d.system->at - d.size) >> 16) & 0xF;
    return window == 0xF ? seg : uint16_t(window * 0x1000);
}

// The 16-bit value that makes the writer's base + value + adjustment (and the
// running BIOS's block segment : value) the string's place.
uint16_t pointer_to(const Description& d, uint32_t target, const std::string& who) {
    const uint32_t window = d.dmi->at & 0xFFFF0000u;
    const uint32_t adj = (uint32_t(runtime_segment_of(d)) * 16u) & 0xFFFF;
    const int64_t w = int64_t(target) - window - adj;
    if (w < 0 || w > 0xFFFF)
        throw std::runtime_error(who + " at " + hex(target) + " cannot be reached from the BCPDMI block's 64 KB window");
    return uint16_t(w);
}

// A string's area: its capacity byte, then room for the longest text it takes,
// its NUL and the adjust byte that a checksum-neutral write puts after the NUL.
void put_dmi_string(Image& img, const Description& d, uint32_t field_at, const DmiString& s, const std::string& who) {
    if (s.at == 0) throw std::runtime_error(who + " needs a place after its capacity byte");
    img.claim(s.at - 1, uint32_t(s.capacity) + 3, who,
              "a string's area is its capacity byte, room for that many characters, the NUL and the adjust byte");
    img.put8(s.at - 1, s.capacity, who);
    std::vector<uint8_t> text(s.text.begin(), s.text.end());
    text.push_back(0);
    img.put(s.at, text, who);
    if (field_at) img.put16(field_at, s.pointer ? *s.pointer : pointer_to(d, s.at, who), "BCPDMI");
}

const std::map<std::string, uint16_t>& dmi_field_offsets() {
    static const std::map<std::string, uint16_t> m = {
        {"m", 10},  {"p", 12},  {"v", 14},  {"s", 16},  {"ms", 22}, {"ps", 24},
        {"vs", 26}, {"ss", 28}, {"mc", 30}, {"vc", 32}, {"sc", 34}, {"pc", 36},
    };
    return m;
}

void write_blocks(Image& img, const Description& d) {
    const uint32_t size = d.size;
    if (d.system) {
        const System& s = *d.system;
        put_signature(img, s.at, "BCPSYS", "BCPSYS");
        img.put8(s.at + 6, s.version.major, "BCPSYS");
        img.put8(s.at + 7, s.version.minor, "BCPSYS");
        img.put_text(s.at + 15, s.date, 8, "BCPSYS");
        img.put_text(s.at + 24, s.time, 8, "BCPSYS");
        img.put16(s.at + 51, s.std_checksum_segment.value_or(base_segment(size)), "BCPSYS");
        img.put_text(s.at + 55, s.part_number, 8, "BCPSYS");
        // The extended range starts a paragraph after the standard range unless
        // told otherwise: the standard sum then has bytes of its own to fix.
        img.put16(s.at + 88, s.ext_checksum_segment.value_or(uint16_t(s.std_checksum_segment.value_or(base_segment(size)) + 1)),
                  "BCPSYS");
        uint16_t extd = d.extd ? segment_of(d.extd->at, size) : 0;
        img.put16(s.at + 90, s.extd_segment.value_or(extd), "BCPSYS");
        img.put16(s.at + 105, s.bios_segment, "BCPSYS");
    }
    if (d.nvs) {
        put_signature(img, d.nvs->at, "BCPNVS", "BCPNVS");
        img.put16(d.nvs->at + 18, d.nvs->size, "BCPNVS");
        img.put16(d.nvs->at + 20, d.nvs->segment.value_or(segment_of(d.nvs->start, size)), "BCPNVS");
    }
    if (d.post) {
        put_signature(img, d.post->at, "BCPOST", "BCPOST");
        img.put16(d.post->at + 47, d.post->segment.value_or(segment_of(d.post->start, size)), "BCPOST");
        img.put16(d.post->at + 49, d.post->size_kb, "BCPOST");
    }
    if (d.fcp) {
        put_signature(img, d.fcp->at, "BCPFCP", "BCPFCP");
        img.put16(d.fcp->at + 23, d.fcp->tail_size, "BCPFCP");
    }
    if (d.extd) {
        if (d.extd->at % 16) throw std::runtime_error("the EXTD record must start on a 16-byte boundary");
        std::vector<uint8_t> rec(16, 0);
        if (d.extd->extd_tag) std::copy_n("EXTD", 4, rec.begin());
        if (d.extd->cksm_tag) std::copy_n("CKSM", 4, rec.begin() + 12);
        img.put(d.extd->at, rec, "EXTD");
    }
    if (d.dmi) {
        const Dmi& m = *d.dmi;
        put_signature(img, m.at, "BCPDMI", "BCPDMI");
        img.put8(m.at + 6, m.version.major, "BCPDMI");
        img.put8(m.at + 7, m.version.minor, "BCPDMI");
        img.put16(m.at + 8, m.length, "BCPDMI");
        for (const auto& [name, s] : m.strings) {
            auto it = dmi_field_offsets().find(name);
            if (it == dmi_field_offsets().end()) throw std::runtime_error("unknown DMI string \"" + name + "\"");
            put_dmi_string(img, d, m.at + it->second, s, "DMI string " + name);
        }
        if (m.uuid_at) {
            std::vector<uint8_t> u = m.uuid;
            if (u.size() != 16 && u.size() != 17) throw std::runtime_error("the UUID needs 16 or 17 bytes");
            if (u.size() == 16) u.push_back(0);
            img.put(*m.uuid_at, u, "UUID");
            img.put16(m.at + 38, m.uuid_pointer.value_or(pointer_to(d, *m.uuid_at, "the UUID")), "BCPDMI");
        }
        img.put16(m.at + 18, m.oem_count.value_or(uint16_t(m.oem.size())), "BCPDMI");
        if (m.oem_table_at) {
            img.put16(m.at + 20, m.oem_table_pointer.value_or(pointer_to(d, *m.oem_table_at, "the OEM table")), "BCPDMI");
            for (size_t i = 0; i < m.oem.size(); ++i) {
                const std::string who = "OEM string " + std::to_string(i);
                put_dmi_string(img, d, 0, m.oem[i], who);
                const DmiString& s = m.oem[i];
                img.put16(uint32_t(*m.oem_table_at + 2 * i), s.pointer ? *s.pointer : pointer_to(d, s.at, who), "OEM table");
            }
        } else if (!m.oem.empty()) {
            throw std::runtime_error("OEM strings need an oem_table_at");
        } else if (m.oem_table_pointer) {
            img.put16(m.at + 20, *m.oem_table_pointer, "BCPDMI");
        }
    }
}

uint8_t std_sum(const std::vector<uint8_t>& img, const Layout& l) {
    uint8_t s = 0;
    if (l.std_start == kNone) return 0;
    for (uint32_t p = l.std_start; p < l.size; ++p)
        if (!l.excluded(p)) s = uint8_t(s + img[p]);
    return s;
}

uint32_t ext_sum(const std::vector<uint8_t>& img, const Layout& l) {
    uint32_t s = 0;
    if (l.ext_start == kNone) return 0;
    for (uint32_t p = l.ext_start; p < l.size; p += 4) {
        if (l.excluded(p)) continue;
        s += uint32_t(byte_at(img, p)) | uint32_t(byte_at(img, uint64_t(p) + 1)) << 8 |
             uint32_t(byte_at(img, uint64_t(p) + 2)) << 16 | uint32_t(byte_at(img, uint64_t(p) + 3)) << 24;
    }
    return s;
}

uint8_t post_sum(const std::vector<uint8_t>& img, const Layout& l) {
    uint8_t s = 0;
    if (l.post_start == kNone) return 0;
    for (uint64_t p = l.post_start; p < uint64_t(l.post_start) + l.post_length; ++p) s = uint8_t(s + byte_at(img, p));
    return s;
}

// Chooses the fix bytes (two for the standard sum, ext_checksum, one for the POST
// sum) so that each sum comes out as asked. Every contribution is linear, so the
// sums are taken once with the fix bytes at 0 and the candidates are tried with
// their weights.
void make_sums(std::vector<uint8_t>& img, const Description& d, const std::function<bool(uint32_t)>& owned) {
    const Layout l = layout_of(img);
    const bool want_std = l.std_start != kNone && d.standard != Sum::Leave;
    const bool want_ext = l.ext_start != kNone && d.extended != Sum::Leave;
    const bool want_post = l.post_start != kNone && d.post_sum != Sum::Leave;
    if (!want_std && !want_ext && !want_post) return;
    // The standard fix byte: the first byte of the standard range when the
    // extended sum does not count it, else BCPSYS + 64 (a byte the utility never
    // reads, past the 64 bytes that the different-version rule compares).
    uint32_t a1 = kNone;
    if (d.standard_fix) a1 = *d.standard_fix;
    else if (want_std && !l.ext_weight(l.std_start) && !l.excluded(l.std_start) && !owned(l.std_start)) a1 = l.std_start;
    else if (d.system) a1 = d.system->at + 64;
    const uint32_t a2 = d.standard_fix2.value_or(kNone);
    const uint32_t e = want_ext ? l.extd_at + 4 : kNone;
    const uint32_t p = want_post ? d.post_fix.value_or(l.post_start + l.post_length - 1) : kNone;
    for (uint32_t q : {a1, a2, e, p})
        if (q != kNone && q >= img.size()) throw std::runtime_error("a checksum fix byte lies outside the image");
    auto zero = [&](uint32_t q, int n) {
        if (q != kNone) for (int i = 0; i < n; ++i) img[q + i] = 0;
    };
    zero(a1, 1);
    zero(a2, 1);
    zero(e, 4);
    zero(p, 1);
    const uint8_t std0 = std_sum(img, l);
    const uint32_t ext0 = ext_sum(img, l);
    const uint8_t post0 = post_sum(img, l);
    auto in_std = [&](uint32_t q) { return q != kNone && l.in_std(q); };
    auto in_post = [&](uint32_t q) { return q != kNone && l.in_post(q); };
    auto ext_w = [&](uint32_t q) { return q == kNone ? 0u : l.ext_weight(q); };
    if (want_ext) {
        // ext_checksum's bytes must all count, in consecutive lanes.
        for (int k = 0; k < 4; ++k)
            if (!ext_w(e + k)) throw std::runtime_error("ext_checksum lies outside the extended range");
        if (want_post && (ext_w(p) || in_post(e) || in_post(e + 3)))
            throw std::runtime_error("the POST fix byte and ext_checksum depend on each other; move one");
    }
    const uint32_t lane = want_ext ? (e - l.ext_start) % 4 : 0;
    const uint32_t ext_target = d.extended == Sum::Wrong ? 1 : 0;
    const uint32_t v2_end = a2 == kNone ? 1 : 256;
    for (uint32_t v1 = 0; v1 < 256; ++v1) {
        for (uint32_t v2 = 0; v2 < v2_end; ++v2) {
            uint32_t ev = 0;
            if (want_ext) {
                const uint32_t need = ext_target - (ext0 + v1 * ext_w(a1) + v2 * ext_w(a2));
                ev = lane ? (need >> (8 * lane) | need << (32 - 8 * lane)) : need;  // undo the lane rotation
            }
            uint8_t ebytes[4] = {uint8_t(ev), uint8_t(ev >> 8), uint8_t(ev >> 16), uint8_t(ev >> 24)};
            uint32_t pv = 0;
            if (want_post) {
                uint32_t rest = post0 + (in_post(a1) ? v1 : 0) + (in_post(a2) ? v2 : 0);
                if (want_ext)
                    for (int k = 0; k < 4; ++k) rest += in_post(e + k) ? ebytes[k] : 0;
                pv = uint8_t((d.post_sum == Sum::Wrong ? 1 : 0) - rest);
            }
            uint32_t s = std0 + (in_std(a1) ? v1 : 0) + (in_std(a2) ? v2 : 0) + (in_std(p) ? pv : 0);
            if (want_ext)
                for (int k = 0; k < 4; ++k) s += in_std(e + k) ? ebytes[k] : 0;
            const bool std_ok = !want_std || ((uint8_t(s) == 0) == (d.standard == Sum::Right));
            if (!std_ok) continue;
            if (a1 != kNone) img[a1] = uint8_t(v1);
            if (a2 != kNone) img[a2] = uint8_t(v2);
            if (want_ext) std::copy(ebytes, ebytes + 4, img.begin() + e);
            if (want_post) img[p] = uint8_t(pv);
            return;
        }
    }
    throw std::runtime_error(
        "no value of the standard fix byte makes the sums come out as asked: give standard_fix a byte of the standard "
        "range that the extended sum does not count");
}

}  // namespace

uint16_t segment_of(uint32_t offset, uint32_t size) { return uint16_t(base_segment(size) + offset / 16); }

Sums sums_of(const std::vector<uint8_t>& image) {
    const Layout l = layout_of(image);
    Sums s;
    s.std_start = l.std_start;
    s.standard = std_sum(image, l);
    s.ext_start = l.ext_start;
    s.extended = ext_sum(image, l);
    s.post_start = l.post_start;
    s.post_length = l.post_length;
    s.post = post_sum(image, l);
    return s;
}

std::vector<uint8_t> build(const Description& d) {
    if (d.size == 0 || d.size > kMegabyte) throw std::runtime_error("the image size must be from 1 byte to 1 MB");
    Image img(d.size, d.fill);
    write_blocks(img, d);
    for (const Patch& p : d.patches) img.put(p.at, p.bytes, "patch at " + hex(p.at));
    std::vector<uint8_t> out = img.bytes;
    make_sums(out, d, [&](uint32_t at) { return img.owned(at); });
    const Layout l = layout_of(out);
    const Sums got = sums_of(out);
    auto check = [](bool present, Sum want, bool zero, const char* name) {
        if (present && want != Sum::Leave && zero != (want == Sum::Right))
            throw std::runtime_error(std::string("the ") + name + " sum did not come out as asked");
    };
    check(l.std_start != kNone, d.standard, got.standard == 0, "standard");
    check(l.ext_start != kNone, d.extended, got.extended == 0, "extended");
    check(l.post_start != kNone, d.post_sum, got.post == 0, "POST");
    for (const Patch& p : d.patches_after) {
        if (uint64_t(p.at) + p.bytes.size() > out.size()) throw std::runtime_error("a late patch runs past the image");
        std::copy(p.bytes.begin(), p.bytes.end(), out.begin() + p.at);
    }
    return out;
}

// ---- JSON ---------------------------------------------------------------------

namespace {

using jsonread::Object;

const std::vector<std::string> kTopKeys = {"size",  "fill",          "system", "nvs",          "post",
                                           "fcp",   "extd",          "dmi",    "patches",      "patches_after",
                                           "sums",  "standard_fix", "standard_fix2", "post_fix", "notes"};
const std::vector<std::string> kSystemKeys = {"at", "version", "date", "time", "part_number", "std_checksum_segment",
                                              "ext_checksum_segment", "extd_segment", "bios_segment"};
const std::vector<std::string> kNvsKeys = {"at", "start", "size", "segment"};
const std::vector<std::string> kPostKeys = {"at", "start", "size_kb", "segment"};
const std::vector<std::string> kFcpKeys = {"at", "tail_size"};
const std::vector<std::string> kExtdKeys = {"at", "extd_tag", "cksm_tag"};
const std::vector<std::string> kDmiKeys = {"at",           "version",           "length",    "strings",
                                           "uuid_at",      "uuid",              "uuid_pointer", "oem_table_at",
                                           "oem_table_pointer", "oem_count",    "oem",       "runtime_segment"};
const std::vector<std::string> kStringKeys = {"at", "capacity", "text", "pointer"};
const std::vector<std::string> kPatchKeys = {"at", "hex", "text"};
const std::vector<std::string> kSumsKeys = {"standard", "extended", "post"};
// The DMI strings by field name: the first group, the system's, the chassis's.
const std::vector<std::string> kDmiStringNames = {"m", "p", "v", "s", "ms", "ps", "vs", "ss", "mc", "vc", "sc", "pc"};

template <typename T>
T small(const json& v, const std::string& path) {
    return T(jsonread::number(v, path, uint32_t(T(~T(0)))));
}

Version version_of(const json& v, const std::string& path) {
    const std::string s = jsonread::text(v, path);
    const size_t dot = s.find('.');
    const std::string expected = "a version is written major.minor, as \"3.02\", not \"" + s + "\"";
    if (dot == std::string::npos || dot == 0 || dot + 1 == s.size() ||
        s.find_first_not_of("0123456789.") != std::string::npos || s.find('.', dot + 1) != std::string::npos)
        jsonread::refuse(path, expected);
    Version r;
    r.major = small<uint8_t>(json(s.substr(0, dot)), path);
    r.minor = small<uint8_t>(json(s.substr(dot + 1)), path);
    return r;
}

Sum sum_of(const json& v, const std::string& path) {
    const std::string s = jsonread::text(v, path);
    if (s == "right") return Sum::Right;
    if (s == "wrong") return Sum::Wrong;
    if (s == "leave") return Sum::Leave;
    jsonread::refuse(path, "expected \"right\", \"wrong\" or \"leave\", not \"" + s + "\"");
}

DmiString dmi_string(const json& v, const std::string& path) {
    const Object o(v, path, kStringKeys);
    DmiString s;
    s.at = jsonread::number(o.need("at"), o.path("at"));
    s.capacity = small<uint8_t>(o.need("capacity"), o.path("capacity"));
    if (const json* x = o.get("text")) s.text = jsonread::text(*x, o.path("text"));
    if (const json* x = o.get("pointer")) s.pointer = small<uint16_t>(*x, o.path("pointer"));
    return s;
}

std::vector<Patch> patches(const json& v, const std::string& path) {
    std::vector<Patch> out;
    const json& list = jsonread::list(v, path);
    for (size_t i = 0; i < list.size(); ++i) {
        const Object p(list[i], jsonread::at(path, i), kPatchKeys);
        Patch r;
        r.at = jsonread::number(p.need("at"), p.path("at"));
        if (const json* x = p.get("hex")) r.bytes = jsonread::hex_bytes(*x, p.path("hex"));
        if (const json* x = p.get("text")) {
            const std::string t = jsonread::text(*x, p.path("text"));
            r.bytes.insert(r.bytes.end(), t.begin(), t.end());
        }
        out.push_back(r);
    }
    return out;
}

}  // namespace

std::vector<std::string> description_keys() {
    std::vector<std::string> keys;
    auto add = [&](const std::string& prefix, const std::vector<std::string>& names) {
        for (const std::string& n : names) keys.push_back(prefix + n);
    };
    add("", kTopKeys);
    add("system.", kSystemKeys);
    add("nvs.", kNvsKeys);
    add("post.", kPostKeys);
    add("fcp.", kFcpKeys);
    add("extd.", kExtdKeys);
    add("dmi.", kDmiKeys);
    add("dmi.strings.NAME.", kStringKeys);  // NAME: one of kDmiStringNames
    add("dmi.oem[].", kStringKeys);
    add("patches[].", kPatchKeys);
    add("patches_after[].", kPatchKeys);
    add("sums.", kSumsKeys);
    return keys;
}

Description parse_json(const std::string& text) {
    const json j = jsonread::parse(text);
    const Object top(j, "", kTopKeys);
    Description d;
    if (const json* v = top.get("size")) d.size = jsonread::number(*v, "size");
    if (const json* v = top.get("fill")) d.fill = small<uint8_t>(*v, "fill");
    auto opt16 = [](const Object& o, const char* key, std::optional<uint16_t>& out) {
        if (const json* v = o.get(key)) out = small<uint16_t>(*v, o.path(key));
    };
    auto str = [](const Object& o, const char* key, std::string& out) {
        if (const json* v = o.get(key)) out = jsonread::text(*v, o.path(key));
    };
    if (const json* v = top.get("system")) {
        const Object s(*v, "system", kSystemKeys);
        System r;
        r.at = jsonread::number(s.need("at"), "system.at");
        if (const json* x = s.get("version")) r.version = version_of(*x, "system.version");
        str(s, "date", r.date);
        str(s, "time", r.time);
        str(s, "part_number", r.part_number);
        opt16(s, "std_checksum_segment", r.std_checksum_segment);
        opt16(s, "ext_checksum_segment", r.ext_checksum_segment);
        opt16(s, "extd_segment", r.extd_segment);
        if (const json* x = s.get("bios_segment")) r.bios_segment = small<uint16_t>(*x, "system.bios_segment");
        d.system = r;
    }
    if (const json* v = top.get("nvs")) {
        const Object s(*v, "nvs", kNvsKeys);
        Nvs r;
        r.at = jsonread::number(s.need("at"), "nvs.at");
        if (const json* x = s.get("start")) r.start = jsonread::number(*x, "nvs.start");
        r.size = small<uint16_t>(s.need("size"), "nvs.size");
        opt16(s, "segment", r.segment);
        d.nvs = r;
    }
    if (const json* v = top.get("post")) {
        const Object s(*v, "post", kPostKeys);
        Post r;
        r.at = jsonread::number(s.need("at"), "post.at");
        if (const json* x = s.get("start")) r.start = jsonread::number(*x, "post.start");
        r.size_kb = small<uint16_t>(s.need("size_kb"), "post.size_kb");
        opt16(s, "segment", r.segment);
        d.post = r;
    }
    if (const json* v = top.get("fcp")) {
        const Object s(*v, "fcp", kFcpKeys);
        Fcp r;
        r.at = jsonread::number(s.need("at"), "fcp.at");
        if (const json* x = s.get("tail_size")) r.tail_size = small<uint16_t>(*x, "fcp.tail_size");
        d.fcp = r;
    }
    if (const json* v = top.get("extd")) {
        const Object s(*v, "extd", kExtdKeys);
        Extd r;
        r.at = jsonread::number(s.need("at"), "extd.at");
        if (const json* x = s.get("extd_tag")) r.extd_tag = jsonread::boolean(*x, "extd.extd_tag");
        if (const json* x = s.get("cksm_tag")) r.cksm_tag = jsonread::boolean(*x, "extd.cksm_tag");
        d.extd = r;
    }
    if (const json* v = top.get("dmi")) {
        const Object s(*v, "dmi", kDmiKeys);
        Dmi r;
        r.at = jsonread::number(s.need("at"), "dmi.at");
        if (const json* x = s.get("version")) r.version = version_of(*x, "dmi.version");
        if (const json* x = s.get("length")) r.length = small<uint16_t>(*x, "dmi.length");
        if (const json* x = s.get("strings")) {
            const Object strings(*x, "dmi.strings", kDmiStringNames);
            for (const std::string& name : kDmiStringNames)
                if (const json* e = strings.get(name)) r.strings[name] = dmi_string(*e, strings.path(name));
        }
        if (const json* x = s.get("uuid_at")) r.uuid_at = jsonread::number(*x, "dmi.uuid_at");
        if (const json* x = s.get("uuid")) r.uuid = jsonread::hex_bytes(*x, "dmi.uuid");
        opt16(s, "uuid_pointer", r.uuid_pointer);
        if (const json* x = s.get("oem_table_at")) r.oem_table_at = jsonread::number(*x, "dmi.oem_table_at");
        opt16(s, "oem_table_pointer", r.oem_table_pointer);
        opt16(s, "oem_count", r.oem_count);
        opt16(s, "runtime_segment", r.runtime_segment);
        if (const json* x = s.get("oem")) {
            const json& list = jsonread::list(*x, "dmi.oem");
            for (size_t i = 0; i < list.size(); ++i) r.oem.push_back(dmi_string(list[i], jsonread::at("dmi.oem", i)));
        }
        d.dmi = r;
    }
    if (const json* v = top.get("patches")) d.patches = patches(*v, "patches");
    if (const json* v = top.get("patches_after")) d.patches_after = patches(*v, "patches_after");
    if (const json* v = top.get("sums")) {
        const Object s(*v, "sums", kSumsKeys);
        if (const json* x = s.get("standard")) d.standard = sum_of(*x, "sums.standard");
        if (const json* x = s.get("extended")) d.extended = sum_of(*x, "sums.extended");
        if (const json* x = s.get("post")) d.post_sum = sum_of(*x, "sums.post");
    }
    if (const json* v = top.get("standard_fix")) d.standard_fix = jsonread::number(*v, "standard_fix");
    if (const json* v = top.get("standard_fix2")) d.standard_fix2 = jsonread::number(*v, "standard_fix2");
    if (const json* v = top.get("post_fix")) d.post_fix = jsonread::number(*v, "post_fix");
    return d;
}

}  // namespace biosbuild
