// The platform-file builder.
#include "builders/platform_builder.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

namespace platbuild {

namespace {

namespace fs = std::filesystem;

const char* const kProcedureNames[10] = {
    "platform_begin",        "platform_end",     "platform_block_begin", "platform_block_end",
    "platform_read_block",   "platform_check_params", "platform_read_id", "platform_approve",
    "platform_restart",      "platform_checksum",
};
// Version 0.10 jump slots by procedure; 272 serves block end and block read alike.
const uint32_t kV010Slots[5] = {260, 263, 269, 272, 272};
const uint32_t kV010AllSlots[4] = {260, 263, 269, 272};
const std::vector<uint8_t> kReturnZero = {0x31, 0xC0, 0xCB};  // xor ax, ax / retf

std::string hex(uint32_t v) {
    std::ostringstream s;
    s << std::hex << std::uppercase << v << "h";
    return s.str();
}

// The file's bytes with a record of who wrote each, so that two placements
// that overlap are reported instead of one silently overwriting the other.
class Layout {
public:
    explicit Layout(uint32_t size) : bytes_(size < kImageSize ? kImageSize : size, 0), owner_(bytes_.size()) {}

    void put(uint32_t at, const std::vector<uint8_t>& data, const std::string& who) {
        if (uint64_t(at) + data.size() > bytes_.size())
            throw std::runtime_error(who + " at " + hex(at) + " runs past the end of the file");
        for (size_t i = 0; i < data.size(); ++i) {
            std::string& o = owner_[at + i];
            if (!o.empty() && o != who)
                throw std::runtime_error(who + " overlaps " + o + " at " + hex(uint32_t(at + i)));
            o = who;
            bytes_[at + i] = data[i];
        }
    }
    void put32(uint32_t at, uint32_t v, const std::string& who) {
        put(at, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}, who);
    }
    void put_text(uint32_t at, const std::string& s, uint32_t width, const std::string& who) {
        if (s.size() > width) throw std::runtime_error(who + " is longer than its " + std::to_string(width) + " bytes");
        std::vector<uint8_t> field(width, 0);
        std::copy(s.begin(), s.end(), field.begin());
        put(at, field, who);
    }
    // A patch may overwrite anything, but not reach past the file: a patch
    // there would vanish when the file is cut to its size.
    void patch(const Patch& p) {
        if (uint64_t(p.offset) + p.bytes.size() > bytes_.size())
            throw std::runtime_error("a patch at " + hex(p.offset) + " runs past the end of the file");
        std::copy(p.bytes.begin(), p.bytes.end(), bytes_.begin() + p.offset);
    }
    std::vector<uint8_t> take(uint32_t size) {
        bytes_.resize(size, 0);
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
    std::vector<std::string> owner_;
};

std::vector<uint8_t> descriptor_bytes(const Descriptor& d) {
    std::vector<uint8_t> b(16, 0);
    auto at = [&](int i, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[i + k] = uint8_t(v >> (8 * k));
    };
    at(0, d.size);
    at(4, d.image_offset);
    at(8, d.flash_address);
    b[12] = d.mfg_id;
    b[13] = d.part_id;
    b[14] = uint8_t(d.flags);
    b[15] = uint8_t(d.flags >> 8);
    return b;
}

std::string find_source(const std::string& name, const Environment& env) {
    fs::path p(name);
    if (p.is_absolute()) return name;
    for (const auto& dir : env.include_dirs)
        if (fs::exists(fs::path(dir) / p)) return (fs::path(dir) / p).string();
    throw std::runtime_error("procedure source " + name + " not found");
}

std::vector<uint8_t> procedure_code(const Procedure& p, const Environment& env) {
    int given = !p.source_file.empty() + !p.source_text.empty() + !p.bytes.empty();
    if (given != 1) throw std::runtime_error("a procedure at " + hex(p.offset) + " needs exactly one of source, asm, bytes");
    if (!p.bytes.empty()) return p.bytes;
    if (!p.source_text.empty()) return assemble(p.source_text, p.offset, env);
    return assemble("%include \"" + find_source(p.source_file, env) + "\"\n", p.offset, env);
}

// Runs a program with its output and errors in log_path; returns its exit
// status, or -1 when it could not be started.
int run_program(const std::vector<std::string>& args, const std::string& log_path) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            close(fd);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int procedure_index(const std::string& name) {
    for (int k = 0; k < 10; ++k)
        if (name == kProcedureNames[k]) return k;
    throw std::runtime_error("unknown procedure name " + name);
}

std::vector<uint8_t> assemble(const std::string& source_text, uint32_t origin, const Environment& env) {
    char dir_template[] = "/tmp/mkplatform.XXXXXX";
    if (!mkdtemp(dir_template)) throw std::runtime_error("cannot make a temporary directory");
    const fs::path dir(dir_template);
    const std::string org = hex(origin);
    {
        std::ofstream src(dir / "proc.asm");
        src << "bits 16\norg " << org << "\n%define ORIGIN " << org << "\n" << source_text << "\n";
    }
    // NASM runs with an argument vector, never through a shell, so no path or
    // name can change what is run.
    std::vector<std::string> args = {env.nasm, "-f", "bin"};
    for (const auto& inc : env.include_dirs) args.push_back("-I" + inc + "/");
    args.insert(args.end(), {"-o", (dir / "proc.bin").string(), (dir / "proc.asm").string()});
    const int status = run_program(args, (dir / "log").string());
    std::string log = read_text((dir / "log").string());
    std::string bin = read_text((dir / "proc.bin").string());
    fs::remove_all(dir);
    if (status != 0) throw std::runtime_error("nasm failed at origin " + org + ":\n" + log);
    return std::vector<uint8_t>(bin.begin(), bin.end());
}

std::vector<uint8_t> build(const Description& d, const Environment& env) {
    const bool v010 = d.version == "0.10";
    if (d.file_size > kMaxFileSize)
        throw std::runtime_error("file_size " + std::to_string(d.file_size) + " is larger than " +
                                 std::to_string(kMaxFileSize / 1024) + " KB");
    Layout f(d.file_size);
    const std::string header = "the header";
    f.put_text(64, d.first_signature, 4, "first_signature");
    f.put_text(68, d.version, 4, "version");
    f.put_text(73, d.image_name, 13, "image_name");
    f.put32(86, d.rom_size, header);
    f.put32(90, d.rom_address, header);
    f.put(94, {d.preset_mfg_id, d.preset_part_id}, header);
    f.put32(98, d.options, header);
    f.put32(102, d.block_table_offset.value_or(d.blocks.empty() ? 0 : d.blocks_offset), header);
    f.put32(106, d.image_buffer, header);
    f.put32(110, d.device_table_offset.value_or(d.devices.empty() ? 0 : d.devices_offset), header);
    f.put32(114, d.id_mfg_address, header);
    f.put32(118, d.id_device_address, header);
    f.put_text(126, d.platform_title, 12, "platform_title");
    f.put(138, {d.preset_retry_count}, header);
    f.put32(139, d.preset_address_xor, header);
    f.put_text(256, d.second_signature, 4, "second_signature");

    for (size_t i = 0; i < d.blocks.size(); ++i)
        f.put(uint32_t(d.blocks_offset + 16 * i), descriptor_bytes(d.blocks[i]), "the block table");
    if (d.terminate_blocks && !d.blocks.empty())
        f.put(uint32_t(d.blocks_offset + 16 * d.blocks.size()), std::vector<uint8_t>(16, 0), "the block table");
    for (size_t i = 0; i < d.devices.size(); ++i) {
        if (d.devices[i].size() != kDeviceRowSize)
            throw std::runtime_error("device row " + std::to_string(i) + " is not 35 bytes");
        f.put(uint32_t(d.devices_offset + kDeviceRowSize * i), d.devices[i], "the device table");
    }

    // The procedures and the table that leads to them.
    std::map<int, uint32_t> target;  // procedure index -> offset
    for (size_t i = 0; i < d.procedures.size(); ++i) {
        const Procedure& p = d.procedures[i];
        f.put(p.offset, procedure_code(p, env), "procedure " + std::to_string(i) + " (at " + hex(p.offset) + ")");
        for (const std::string& name : p.names) {
            const int k = procedure_index(name);
            if (v010 && k > 4) throw std::runtime_error(name + " has no jump slot in a version 0.10 file");
            if (v010 && (k == 3 || k == 4) && target.count(7 - k) && target[7 - k] != p.offset)
                throw std::runtime_error("version 0.10 has one slot for platform_block_end and platform_read_block");
            if (target.count(k)) throw std::runtime_error(name + " is given twice");
            target[k] = p.offset;
        }
    }
    const std::string table = "the procedure table";
    bool stub_used = false;
    if (v010) {
        std::map<uint32_t, uint32_t> slot_target;
        for (const auto& [k, at] : target) slot_target[kV010Slots[k]] = at;
        for (uint32_t slot : kV010AllSlots) {
            uint32_t to = slot_target.count(slot) ? slot_target[slot] : (stub_used = true, d.stub_offset);
            const uint16_t rel = uint16_t(to - (slot + 3));
            f.put(slot, {0xE9, uint8_t(rel), uint8_t(rel >> 8)}, table);
        }
    } else {
        for (int k = 0; k < 10; ++k) {
            uint32_t at = 0;
            if (target.count(k))
                at = target[k];
            else if (k == 0)
                at = (stub_used = true, d.stub_offset);
            f.put32(kProcTable + 4 * k, at, table);
        }
    }
    if (stub_used) f.put(d.stub_offset, kReturnZero, "the return-0 stub");

    for (const Patch& p : d.patches) f.patch(p);
    return f.take(d.file_size);
}

// ---- the JSON description ------------------------------------------------------

namespace {

using nlohmann::json;

uint32_t number(const json& v, const std::string& what) {
    if (v.is_number_unsigned() || v.is_number_integer()) {
        const long long n = v.get<long long>();
        if (n < 0 || n > 0xFFFFFFFFLL) throw std::runtime_error(what + " is out of range");
        return uint32_t(n);
    }
    if (!v.is_string()) throw std::runtime_error(what + " must be a number");
    std::string s = v.get<std::string>();
    auto parse = [&](const std::string& t, int base) -> uint32_t {
        size_t used = 0;
        unsigned long long n = 0;
        try {
            n = std::stoull(t, &used, base);
        } catch (...) {
            used = std::string::npos;
        }
        if (used != t.size() || t.empty() || n > 0xFFFFFFFFULL) throw std::runtime_error(what + ": bad number " + s);
        return uint32_t(n);
    };
    if (auto colon = s.find(':'); colon != std::string::npos) {
        uint32_t seg = parse(s.substr(0, colon), 16), off = parse(s.substr(colon + 1), 16);
        if (seg > 0xFFFF || off > 0xFFFF) throw std::runtime_error(what + ": bad segment:offset " + s);
        return seg << 16 | off;
    }
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return parse(s.substr(2), 16);
    if (!s.empty() && (s.back() == 'K' || s.back() == 'k')) {
        const uint32_t kb = parse(s.substr(0, s.size() - 1), 10);
        if (kb > 0xFFFFFFFFu / 1024) throw std::runtime_error(what + ": bad number " + s);
        return kb * 1024;
    }
    return parse(s, 10);
}

std::vector<uint8_t> hex_bytes(const std::string& s, const std::string& what) {
    std::vector<uint8_t> out;
    std::string digits;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2) throw std::runtime_error(what + ": odd number of hex digits");
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(digits[i])) || !std::isxdigit(static_cast<unsigned char>(digits[i + 1])))
            throw std::runtime_error(what + ": not hex: " + s);
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

uint16_t block_flags(const json& v) {
    if (!v.is_array()) return uint16_t(number(v, "flags"));
    static const std::map<std::string, uint16_t> names = {{"ZERO", kBlockZero},       {"ERASE", kBlockErase},
                                                           {"SAVE", kBlockSave},       {"PROGRAM", kBlockProgram},
                                                           {"RESTORE", kBlockRestore}};
    uint16_t flags = 0;
    for (const auto& n : v) {
        auto it = names.find(n.get<std::string>());
        if (it == names.end()) throw std::runtime_error("unknown block flag " + n.dump());
        flags |= it->second;
    }
    return flags;
}

void only_keys(const json& o, const std::set<std::string>& known, const std::string& where) {
    if (!o.is_object()) throw std::runtime_error(where + " must be an object");
    for (const auto& [k, v] : o.items())
        if (!known.count(k)) throw std::runtime_error("unknown key \"" + k + "\" in " + where);
}

}  // namespace

Description parse_json(const std::string& text, const std::string& base_dir, Environment& env) {
    const json j = json::parse(text);
    only_keys(j,
              {"first_signature", "version", "second_signature", "image_name", "rom_size", "rom_address",
               "preset_mfg_id", "preset_part_id", "options", "image_buffer", "id_mfg_address", "id_device_address",
               "platform_title", "preset_retry_count", "preset_address_xor", "block_table_offset",
               "device_table_offset", "blocks", "devices", "procedures", "stub_offset", "patches", "file_size",
               "notes"},
              "the description");
    if (!base_dir.empty()) env.include_dirs.insert(env.include_dirs.begin(), base_dir);
    Description d;
    auto text_field = [&](const char* key, std::string& out) {
        if (j.contains(key)) out = j[key].get<std::string>();
    };
    auto num = [&](const char* key, auto& out) {
        if (!j.contains(key)) return;
        const uint32_t n = number(j[key], key);
        using T = std::decay_t<decltype(out)>;
        if (uint64_t(n) > uint64_t(T(~T(0)))) throw std::runtime_error(std::string(key) + " is too large for its field");
        out = T(n);
    };
    text_field("first_signature", d.first_signature);
    text_field("version", d.version);
    text_field("second_signature", d.second_signature);
    text_field("image_name", d.image_name);
    text_field("platform_title", d.platform_title);
    num("rom_size", d.rom_size);
    num("rom_address", d.rom_address);
    num("preset_mfg_id", d.preset_mfg_id);
    num("preset_part_id", d.preset_part_id);
    num("options", d.options);
    num("image_buffer", d.image_buffer);
    num("id_mfg_address", d.id_mfg_address);
    num("id_device_address", d.id_device_address);
    num("preset_retry_count", d.preset_retry_count);
    num("preset_address_xor", d.preset_address_xor);
    num("stub_offset", d.stub_offset);
    num("file_size", d.file_size);
    if (j.contains("block_table_offset")) d.block_table_offset = number(j["block_table_offset"], "block_table_offset");
    if (j.contains("device_table_offset")) d.device_table_offset = number(j["device_table_offset"], "device_table_offset");
    if (j.contains("blocks")) {
        const json& b = j["blocks"];
        only_keys(b, {"offset", "terminate", "descriptors"}, "blocks");
        if (b.contains("offset")) d.blocks_offset = number(b["offset"], "blocks.offset");
        if (b.contains("terminate")) d.terminate_blocks = b["terminate"].get<bool>();
        for (const auto& e : b.value("descriptors", json::array())) {
            only_keys(e, {"size", "image_offset", "flash_address", "mfg_id", "part_id", "flags"}, "a block descriptor");
            Descriptor x;
            if (e.contains("size")) x.size = number(e["size"], "size");
            if (e.contains("image_offset")) x.image_offset = number(e["image_offset"], "image_offset");
            if (e.contains("flash_address")) x.flash_address = number(e["flash_address"], "flash_address");
            if (e.contains("mfg_id")) x.mfg_id = uint8_t(number(e["mfg_id"], "mfg_id"));
            if (e.contains("part_id")) x.part_id = uint8_t(number(e["part_id"], "part_id"));
            if (e.contains("flags")) x.flags = block_flags(e["flags"]);
            d.blocks.push_back(x);
        }
    }
    if (j.contains("devices")) {
        const json& v = j["devices"];
        only_keys(v, {"offset", "rows"}, "devices");
        if (v.contains("offset")) d.devices_offset = number(v["offset"], "devices.offset");
        for (const auto& row : v.value("rows", json::array())) d.devices.push_back(hex_bytes(row.get<std::string>(), "a device row"));
    }
    for (const auto& e : j.value("procedures", json::array())) {
        only_keys(e, {"name", "names", "offset", "source", "asm", "hex"}, "a procedure");
        Procedure p;
        if (e.contains("name")) p.names.push_back(e["name"].get<std::string>());
        for (const auto& n : e.value("names", json::array())) p.names.push_back(n.get<std::string>());
        if (!e.contains("offset")) throw std::runtime_error("a procedure needs an offset");
        p.offset = number(e["offset"], "offset");
        if (e.contains("source")) p.source_file = e["source"].get<std::string>();
        if (e.contains("asm")) p.source_text = e["asm"].get<std::string>();
        if (e.contains("hex")) p.bytes = hex_bytes(e["hex"].get<std::string>(), "procedure bytes");
        d.procedures.push_back(p);
    }
    for (const auto& e : j.value("patches", json::array())) {
        only_keys(e, {"offset", "hex", "text", "u8", "u16", "u32"}, "a patch");
        Patch p;
        p.offset = number(e.at("offset"), "offset");
        if (e.contains("hex")) p.bytes = hex_bytes(e["hex"].get<std::string>(), "patch");
        if (e.contains("text")) {
            const std::string t = e["text"].get<std::string>();
            p.bytes.assign(t.begin(), t.end());
        }
        for (auto [key, width] : {std::pair<const char*, int>{"u8", 1}, {"u16", 2}, {"u32", 4}})
            if (e.contains(key)) {
                const uint32_t v = number(e[key], key);
                for (int i = 0; i < width; ++i) p.bytes.push_back(uint8_t(v >> (8 * i)));
            }
        d.patches.push_back(p);
    }
    return d;
}

}  // namespace platbuild
