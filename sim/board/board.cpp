// Board descriptions read from JSON, refused field by field with the field's path
// in the message, and the built-in demo board.
#include "sim/board/board.h"

#include <filesystem>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "sim/board/devices.h"
#include "sim/flash/flash_board.h"
#include "builders/bios_builder.h"

namespace pcsim {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

[[noreturn]] void refuse(const std::string& path, const std::string& why) { throw BoardError(path + ": " + why); }

// ", got an object": what a value of the wrong kind is.
std::string got(const json& v) {
    const char* kind = v.is_object() ? "an object" : v.is_array() ? "a list" : v.is_string() ? "a string"
                       : v.is_boolean() ? "true or false" : v.is_number_integer() ? "a whole number"
                       : v.is_number() ? "a number with a fraction" : "null";
    return std::string(", got ") + kind;
}

// While board_file_keys runs: every field path the reader asks for.
thread_local std::set<std::string>* asked_fields = nullptr;

// One JSON object being read: remembers which fields were asked for, so that the
// rest can be refused as unknown. A wrapper the reader makes itself (a list
// element read as a field) is no object of the file and is not listed.
class Fields {
public:
    Fields(const json& object, std::string path, bool of_the_file = true)
        : object_(object), path_(std::move(path)), of_the_file_(of_the_file) {
        if (!object_.is_object()) refuse(path_.empty() ? "board" : path_, "expected an object" + got(object_));
    }
    std::string path(const std::string& name) const {
        const std::string shown = name.empty() ? "\"\"" : name;  // an empty key is still named
        return path_.empty() ? shown : path_ + "." + shown;
    }
    const json* get(const std::string& name) {
        known_.insert(name);
        if (asked_fields && of_the_file_) asked_fields->insert(path(name));
        auto it = object_.find(name);
        return it == object_.end() ? nullptr : &*it;
    }
    void finish() const {
        for (auto it = object_.begin(); it != object_.end(); ++it)
            if (!known_.count(it.key())) refuse(path(it.key()), "unknown field");
    }

private:
    const json& object_;
    std::string path_;
    bool of_the_file_;
    std::set<std::string> known_;
};

bool read_string(Fields& f, const std::string& name, std::string* out, const char* expected = "expected a string") {
    const json* v = f.get(name);
    if (!v) return false;
    if (!v->is_string()) refuse(f.path(name), expected + got(*v));
    *out = v->get<std::string>();
    return true;
}

void read_bool(Fields& f, const std::string& name, bool* out) {
    const json* v = f.get(name);
    if (!v) return;
    if (!v->is_boolean()) refuse(f.path(name), "expected true or false" + got(*v));
    *out = v->get<bool>();
}

template <typename T>
void read_uint(Fields& f, const std::string& name, uint64_t min, uint64_t max, T* out) {
    const json* v = f.get(name);
    if (!v) return;
    std::string range = "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max);
    if (!v->is_number_integer()) refuse(f.path(name), range + got(*v));
    if (v->is_number_unsigned() ? v->get<uint64_t>() > max || v->get<uint64_t>() < min
                                : v->get<int64_t>() < int64_t(min) || uint64_t(v->get<int64_t>()) > max)
        refuse(f.path(name), range);
    *out = T(v->get<uint64_t>());
}

// Runs body on the sub-object named name, when present.
template <typename Body>
void read_object(Fields& f, const std::string& name, Body body) {
    const json* v = f.get(name);
    if (!v) return;
    Fields sub(*v, f.path(name));
    body(sub);
    sub.finish();
}

std::string resolve(const std::string& base_dir, const std::string& file) {
    fs::path p(file);
    if (p.is_relative() && !base_dir.empty()) p = fs::path(base_dir) / p;
    return p.lexically_normal().string();
}

bool digits(const std::string& s, size_t at, size_t n, int* out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

int days_in_month(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

constexpr int kRtcFirstYear = 1980, kRtcLastYear = 2099;  // what PC firmware keeps

void parse_rtc_start(const std::string& path, const std::string& s, RtcConfig* rtc) {
    const char* expected = "expected a string like 2026-12-18T12:00:00";
    int y, mo, d, h, mi, se;
    if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
        !digits(s, 0, 4, &y) || !digits(s, 5, 2, &mo) || !digits(s, 8, 2, &d) || !digits(s, 11, 2, &h) ||
        !digits(s, 14, 2, &mi) || !digits(s, 17, 2, &se))
        refuse(path, expected);
    if (y < kRtcFirstYear || y > kRtcLastYear) refuse(path, "the year must be from 1980 to 2099");
    if (mo < 1 || mo > 12 || d < 1 || d > days_in_month(y, mo) || h > 23 || mi > 59 || se > 59)
        refuse(path, "\"" + s + "\" is not a valid date and time");
    rtc->year = y, rtc->month = mo, rtc->day = d, rtc->hour = h, rtc->minute = mi, rtc->second = se;
}

constexpr int kDosMinMajor = 2, kDosMaxMajor = 7;

void parse_dos_version(const std::string& path, const std::string& s, DosConfig* dos) {
    int major, minor;
    if (s.size() != 4 || s[1] != '.' || !digits(s, 0, 1, &major) || !digits(s, 2, 2, &minor))
        refuse(path, "expected a string like \"6.22\" (major version, two-digit minor)");
    if (major < kDosMinMajor || major > kDosMaxMajor) refuse(path, "the major version must be from 2 to 7");
    dos->major = major;
    dos->minor = minor;
}

std::vector<uint8_t> read_host_file(const std::string& path, const std::string& file, size_t max) {
    std::ifstream in(file, std::ios::binary);
    if (!in) refuse(path, "cannot read " + file);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() > max) refuse(path, file + " is larger than " + std::to_string(max / 1024) + " KB");
    return bytes;
}


// A number given as a JSON integer or as a hexadecimal string ("0xFFFC0000").
bool read_number(Fields& f, const std::string& name, uint64_t min, uint64_t max, uint64_t* out) {
    const json* v = f.get(name);
    if (!v) return false;
    std::string range = "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max) +
                        " (or a string like \"0x1F\")";
    uint64_t n = 0;
    if (v->is_number_unsigned()) {
        n = v->get<uint64_t>();
    } else if (v->is_string()) {
        std::string t = v->get<std::string>();
        if (t.size() < 3 || t.size() > 10 || t[0] != '0' || (t[1] != 'x' && t[1] != 'X')) refuse(f.path(name), range);
        for (size_t i = 2; i < t.size(); ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(t[i]))) refuse(f.path(name), range);
            n = n * 16 + uint64_t(std::isdigit(static_cast<unsigned char>(t[i])) ? t[i] - '0'
                                                                                  : std::toupper(t[i]) - 'A' + 10);
        }
    } else {
        refuse(f.path(name), range + got(*v));
    }
    if (n < min || n > max) refuse(f.path(name), range);
    *out = n;
    return true;
}

// "low" or "high" for a pin; true when high.
void read_level(Fields& f, const std::string& name, bool* high) {
    std::string v;
    if (!read_string(f, name, &v, "expected \"low\" or \"high\"")) return;
    if (v != "low" && v != "high") refuse(f.path(name), "expected \"low\" or \"high\"");
    *high = v == "high";
}

std::vector<uint32_t> read_offsets(Fields& f, const std::string& name) {
    std::vector<uint32_t> out;
    const json* v = f.get(name);
    if (!v) return out;
    if (!v->is_array()) refuse(f.path(name), "expected a list of chip offsets" + got(*v));
    for (size_t i = 0; i < v->size(); ++i) {
        json wrap = {{"offset", (*v)[i]}};
        Fields item(wrap, f.path(name) + "[" + std::to_string(i) + "]", false);
        uint64_t n = 0;
        if (!read_number(item, "offset", 0, 0xFFFFFFFF, &n)) refuse(item.path("offset"), "missing");
        out.push_back(uint32_t(n));
    }
    return out;
}

void read_chip(Fields& f, const std::string& base_dir, ChipConfig* c) {
    if (!read_string(f, "part", &c->part)) refuse(f.path("part"), "missing: a part name or codes like \"01/B0\"");
    read_string(f, "label", &c->label);
    uint64_t n;
    if (read_number(f, "base", 0x100000, 0xFFFFFFFF, &n)) c->base_set = true, c->base = uint32_t(n);
    if (read_number(f, "decoded_size", 1, 0x80000000, &n)) c->decoded_size = uint32_t(n);
    std::string file;
    if (read_string(f, "contents", &file)) {
        c->contents_file = resolve(base_dir, file);
        std::error_code ec;  // a name too long to look up is no file either
        if (!fs::is_regular_file(c->contents_file, ec)) refuse(f.path("contents"), "no such file " + c->contents_file);
    }
    if (read_number(f, "fill", 0, 0xFF, &n)) c->fill = uint8_t(n);
    read_uint(f, "width", 8, 16, &c->width);
    read_object(f, "pins", [&](Fields& p) {
        read_level(p, "vpp", &c->pins.vpp);
        read_level(p, "wp", &c->pins.wp);
        read_level(p, "tbl", &c->pins.tbl);
        std::string rp;
        if (read_string(p, "rp", &rp, "expected \"high\" or \"12v\"")) {
            if (rp != "high" && rp != "12v") refuse(p.path("rp"), "expected \"high\" or \"12v\"");
            c->pins.rp_vhh = rp == "12v";
        }
    });
    if (f.get("locked_blocks")) {
        c->locks_given = true;
        c->locked_blocks = read_offsets(f, "locked_blocks");
    }
    read_bool(f, "boot_lockout", &c->boot_lockout);
    if (const json* v = f.get("sdp")) {
        if (!v->is_boolean()) refuse(f.path("sdp"), "expected true or false" + got(*v));
        c->sdp = v->get<bool>() ? 1 : 0;
    }
    read_object(f, "faults", [&](Fields& ff) {
        if (const json* v = ff.get("stuck_bits")) {
            if (!v->is_array()) refuse(ff.path("stuck_bits"), "expected a list of {offset, mask, level}" + got(*v));
            for (size_t i = 0; i < v->size(); ++i) {
                Fields s((*v)[i], ff.path("stuck_bits") + "[" + std::to_string(i) + "]");
                StuckBits sb;
                uint64_t x;
                if (!read_number(s, "offset", 0, 0xFFFFFFFF, &x)) refuse(s.path("offset"), "missing");
                sb.offset = uint32_t(x);
                if (!read_number(s, "mask", 1, 0xFF, &x)) refuse(s.path("mask"), "missing");
                sb.mask = uint8_t(x);
                read_uint(s, "level", 0, 1, &sb.level);
                s.finish();
                c->faults.stuck_bits.push_back(sb);
            }
        }
        c->faults.unerasable = read_offsets(ff, "unerasable");
        read_uint(ff, "slow_ms", 0, 24ull * 3600 * 1000, &c->faults.slow_ms);
        read_uint(ff, "power_loss_after", 0, INT32_MAX, &c->faults.power_loss_after);
        read_uint(ff, "fail_first", 0, INT32_MAX, &c->faults.fail_first);
        bool vpp_low = false;
        read_bool(ff, "vpp_low", &vpp_low);
        if (vpp_low) c->pins.vpp = false;
    });
}

void read_write_enable(Fields& f, WriteEnableConfig* w) {
    std::string via;
    if (read_string(f, "via", &via, "expected \"pci\", \"port\" or \"none\"")) {
        if (via == "pci") w->kind = WriteEnableKind::Pci;
        else if (via == "port") w->kind = WriteEnableKind::Port;
        else if (via == "none") w->kind = WriteEnableKind::None;
        else refuse(f.path("via"), "expected \"pci\", \"port\" or \"none\"");
    }
    uint64_t n;
    if (read_number(f, "bus", 0, 0xFF, &n)) w->bus = uint8_t(n);
    if (read_number(f, "device", 0, 0x1F, &n)) w->device = uint8_t(n);
    if (read_number(f, "function", 0, 7, &n)) w->function = uint8_t(n);
    if (read_number(f, "register", 0, 0xFF, &n)) w->reg = uint8_t(n);
    bool port_given = read_number(f, "port", 1, 0xFFFF, &n);
    if (port_given) w->port = uint16_t(n);
    read_uint(f, "bit", 0, 7, &w->bit);
    read_bool(f, "initially_on", &w->initially_on);
    if (read_number(f, "initial_value", 0, 0xFF, &n)) w->initial_value = uint8_t(n);
    if (w->kind == WriteEnableKind::Port) {
        if (!port_given) refuse(f.path("port"), "missing: the port that holds the bit");
        // The ports of the devices pcsim models are theirs; 8005h and the PCI ports carry logs.
        static constexpr uint16_t kTaken[] = {0x20, 0x21, 0x40, 0x41, 0x42, 0x43, 0x60, 0x61, 0x64, 0x70, 0x71, 0x80,
                                              0x92, 0xA0, 0xA1, 0x3B4, 0x3B5, 0x3D4, 0x3D5};
        for (uint16_t p : kTaken)
            if (w->port == p) refuse(f.path("port"), "port is used by a device of the board");
        if (w->port >= kPortPciAddress && w->port <= kPortPciLast) refuse(f.path("port"), "port is a PCI configuration port");
    }
}
}  // namespace

Board board_from_json(const std::string& text, const std::string& base_dir) {
    json doc;
    try {
        doc = json::parse(text);
    } catch (const json::exception& e) {
        // Syntax errors and numbers beyond what JSON numbers hold (1e999) alike.
        throw BoardError(std::string("board: not valid JSON: ") + e.what());
    }
    Board b;
    Fields top(doc, "");
    std::string s;
    if (read_string(top, "name", &s)) {
        if (s.empty()) refuse("name", "must not be empty");
        b.name = s;
    }
    read_object(top, "memory", [&](Fields& f) {
        read_uint(f, "conventional_kb", kBoardMinConventionalKb, kBoardMaxConventionalKb, &b.conventional_kb);
        read_uint(f, "extended_kb", 0, kBoardMaxExtendedKb, &b.extended_kb);
        read_uint(f, "max_88h_kb", 0, 0xFFFF, &b.max_88h_kb);
        read_bool(f, "e801", &b.e801);
        read_bool(f, "e820", &b.e820);
    });
    if (read_string(top, "bios_image", &s)) {
        b.bios_image_file = resolve(base_dir, s);
        if (fs::path(s).extension() == ".json") {
            // A description for the BIOS image builder: the image is built here.
            const std::vector<uint8_t> text = read_host_file("bios_image", b.bios_image_file, 1 << 20);
            try {
                b.bios_image = biosbuild::build(biosbuild::parse_json(std::string(text.begin(), text.end())));
            } catch (const std::exception& e) {
                refuse("bios_image", b.bios_image_file + ": " + e.what());
            }
            if (b.bios_image.size() > kBoardMaxBiosImage) refuse("bios_image", "the image is larger than 128 KB");
        } else {
            b.bios_image = read_host_file("bios_image", b.bios_image_file, kBoardMaxBiosImage);
        }
        if (b.bios_image.empty()) refuse("bios_image", b.bios_image_file + " is empty");
    }
    read_object(top, "rtc", [&](Fields& f) {
        std::string start;
        if (read_string(f, "start", &start, "expected a string like 2026-12-18T12:00:00"))
            parse_rtc_start(f.path("start"), start, &b.rtc);
        read_bool(f, "update_flag_stuck", &b.rtc.update_flag_stuck);
        read_bool(f, "index_readable", &b.rtc.index_readable);
    });
    read_object(top, "dos", [&](Fields& f) {
        std::string v;
        if (read_string(f, "version", &v, "expected a string like \"6.22\"")) parse_dos_version(f.path("version"), v, &b.dos);
        if (read_string(f, "directory", &v)) {
            b.dos.directory = resolve(base_dir, v);
            std::error_code ec;  // a name the system cannot look up (too long) is no directory either
            if (!fs::is_directory(b.dos.directory, ec)) refuse(f.path("directory"), "no such directory " + b.dos.directory);
        }
        if (read_string(f, "drive", &v, "expected a drive letter such as \"C\"")) {
            char c = v.size() == 1 ? char(std::toupper(static_cast<unsigned char>(v[0]))) : 0;
            if (c < 'A' || c > 'Z') refuse(f.path("drive"), "expected a drive letter such as \"C\"");
            b.dos.drive = c;
        }
        if (read_string(f, "current_dir", &v)) {
            if (v.empty() || v[0] != '\\' || v.find('/') != std::string::npos || v.size() > 64)
                refuse(f.path("current_dir"), "expected a DOS path from the root such as \"\\\\\" or \"\\\\FLASH\"");
            b.dos.current_dir = v;
        }
    });
    read_object(top, "disk", [&](Fields& f) {
        read_uint(f, "access_us", 0, kBoardMaxDiskAccessUs, &b.disk.access_us);
        read_uint(f, "sector_ns", 0, kBoardMaxDiskSectorNs, &b.disk.sector_ns);
    });
    read_object(top, "memory_managers", [&](Fields& f) {
        read_bool(f, "ems", &b.memory_managers.ems);
        read_bool(f, "xms", &b.memory_managers.xms);
        read_bool(f, "vcpi", &b.memory_managers.vcpi);
        read_bool(f, "dpmi", &b.memory_managers.dpmi);
    });
    if (read_string(top, "video", &s, "expected \"vga\", \"mono\" or \"none\"")) {
        if (s == "vga") b.video = VideoAdapter::Vga;
        else if (s == "mono") b.video = VideoAdapter::Mono;
        else if (s == "none") b.video = VideoAdapter::None;
        else refuse("video", "expected \"vga\", \"mono\" or \"none\"");
    }
    read_bool(top, "apm", &b.apm);
    if (read_string(top, "keys", &s)) {
        try {
            parse_key_script(s);
        } catch (const std::invalid_argument& e) {
            refuse("keys", e.what());
        }
        b.keys = s;
    }
    read_object(top, "diskette", [&](Fields& f) {
        std::string v;
        if (read_string(f, "image", &v)) {
            b.diskette_image = resolve(base_dir, v);
            std::error_code ec;
            if (!fs::is_regular_file(b.diskette_image, ec)) refuse(f.path("image"), "no such file " + b.diskette_image);
        }
        read_uint(f, "fault_from_call", 0, INT32_MAX, &b.faults.diskette_fault_from_call);
        read_uint(f, "fault_status", 0, 0xFF, &b.faults.diskette_fault_status);
        read_uint(f, "fault_count", 0, INT32_MAX, &b.faults.diskette_fault_count);
    });
    read_object(top, "faults", [&](Fields& f) {
        read_uint(f, "disk_fault_from_call", 0, INT32_MAX, &b.faults.disk_fault_from_call);
        read_uint(f, "disk_free_bytes", 0, UINT32_MAX, &b.faults.disk_free_bytes);
    });
    read_uint(top, "time_limit_ms", 1, kBoardMaxTimeLimitMs, &b.time_limit_ms);
    read_uint(top, "dirty_seed", 0, UINT64_MAX, &b.dirty_seed);
    if (const json* v = top.get("chips")) {
        if (!v->is_array()) refuse("chips", "expected a list of chip entries" + got(*v));
        for (size_t i = 0; i < v->size(); ++i) {
            Fields f((*v)[i], "chips[" + std::to_string(i) + "]");
            ChipConfig c;
            read_chip(f, base_dir, &c);
            f.finish();
            b.chips.push_back(c);
        }
    }
    read_object(top, "write_enable", [&](Fields& f) { read_write_enable(f, &b.write_enable); });
    read_uint(top, "port_access_ns", kBoardMinPortAccessNs, kBoardMaxPortAccessNs, &b.port_access_ns);
    top.finish();
    check_flash_board(b);
    return b;
}

Board board_from_json(const std::string& text) { return board_from_json(text, ""); }

Board board_from_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BoardError(path + ": cannot read the board file");
    std::stringstream text;
    text << in.rdbuf();
    try {
        return board_from_json(text.str(), fs::path(path).parent_path().string());
    } catch (const BoardError& e) {
        throw BoardError(path + ": " + e.what());
    }
}

std::vector<std::string> board_file_keys() {
    // A board with every object and list present, so that every field is asked for.
    const char* every_object = R"({"memory": {}, "rtc": {}, "dos": {}, "disk": {}, "memory_managers": {},
        "diskette": {}, "faults": {}, "write_enable": {},
        "chips": [{"part": "AM29F010", "pins": {}, "faults": {"stuck_bits": [{"offset": 0, "mask": 1}]}}]})";
    std::set<std::string> asked;
    asked_fields = &asked;
    try {
        board_from_json(every_object);
    } catch (...) {
        asked_fields = nullptr;
        throw;
    }
    asked_fields = nullptr;
    std::vector<std::string> keys;
    for (std::string k : asked) {
        for (size_t open = k.find('['); open != std::string::npos; open = k.find('[', open + 1))
            k.erase(open + 1, k.find(']', open) - open - 1);  // chips[0].part -> chips[].part
        keys.push_back(k);
    }
    return keys;
}

Board demo_board() {
    Board b;
    b.name = "demo";
    b.conventional_kb = 640;
    b.extended_kb = 15 * 1024;
    b.video = VideoAdapter::Vga;
    b.apm = true;
    b.dos.major = 6;
    b.dos.minor = 22;
    b.memory_managers = MemoryManagers{};
    b.keys = "Y Enter Enter Enter";
    return b;
}

}  // namespace pcsim
