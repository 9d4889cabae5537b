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

#include "builders/json_reading.h"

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

// How messages name a procedure: "procedures[1] (platform_approve at 300h)".
std::string procedure_label(const Procedure& p) {
    std::string names;
    for (const std::string& n : p.names) names += (names.empty() ? "" : ", ") + n;
    return (p.where.empty() ? std::string("the procedure") : p.where) + " (" + (names.empty() ? "" : names + " ") + "at " +
           hex(p.offset) + ")";
}

std::vector<uint8_t> procedure_code(const Procedure& p, const Environment& env) {
    int given = !p.source_file.empty() + !p.source_text.empty() + !p.bytes.empty();
    if (given != 1) throw std::runtime_error(procedure_label(p) + " needs exactly one of source, asm, hex");
    if (!p.bytes.empty()) return p.bytes;
    try {
        if (!p.source_text.empty()) return assemble(p.source_text, p.offset, env);
        return assemble("%include \"" + find_source(p.source_file, env) + "\"\n", p.offset, env);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(procedure_label(p) + ": " + e.what());
    }
}

constexpr int kPreludeLines = 3;  // bits, org and ORIGIN before the procedure's own text

// NASM's messages with the temporary source's name and line ("/tmp/x/proc.asm:5:")
// given as the line of the procedure's own text ("asm line 2:"); messages about
// an included source file keep that file's name and line.
std::string messages_of(const std::string& log, const std::string& temp_source) {
    std::string out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(temp_source + ":", 0) == 0) {
            size_t at = temp_source.size() + 1, end = at;
            while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
            if (end > at && end < line.size() && line[end] == ':') {
                const long n = std::stol(line.substr(at, end - at)) - kPreludeLines;
                line = (n >= 1 ? "asm line " + std::to_string(n) : std::string("the prelude")) + line.substr(end);
            }
        }
        out += "  " + line + "\n";
    }
    return out;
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
    if (status < 0) throw std::runtime_error("cannot run the assembler " + env.nasm);
    if (status == 127 && log.empty()) throw std::runtime_error("cannot run the assembler " + env.nasm + " (not found)");
    if (status != 0)
        throw std::runtime_error("NASM refused the code (origin " + org + "):\n" + messages_of(log, (dir / "proc.asm").string()));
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
        f.put(p.offset, procedure_code(p, env), procedure_label(p));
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
using jsonread::Object;

const std::vector<std::string> kTopKeys = {
    "first_signature", "version", "second_signature", "image_name", "rom_size", "rom_address",
    "preset_mfg_id", "preset_part_id", "options", "image_buffer", "id_mfg_address", "id_device_address",
    "platform_title", "preset_retry_count", "preset_address_xor", "block_table_offset", "device_table_offset",
    "blocks", "devices", "procedures", "stub_offset", "patches", "file_size", "notes"};
const std::vector<std::string> kBlocksKeys = {"offset", "terminate", "descriptors"};
const std::vector<std::string> kDescriptorKeys = {"size", "image_offset", "flash_address", "mfg_id", "part_id", "flags"};
const std::vector<std::string> kDevicesKeys = {"offset", "rows"};
const std::vector<std::string> kRowKeys = {"mfg_id", "part_id", "algorithm", "size_kb", "name", "reserved", "support"};
const std::vector<std::string> kProcedureKeys = {"name", "names", "offset", "source", "asm", "hex"};
const std::vector<std::string> kPatchKeys = {"offset", "hex", "text", "u8", "u16", "u32"};

uint16_t block_flags(const json& v, const std::string& path) {
    if (!v.is_array()) return uint16_t(jsonread::number(v, path, 0xFFFF));
    static const std::map<std::string, uint16_t> names = {{"ZERO", kBlockZero},       {"ERASE", kBlockErase},
                                                           {"SAVE", kBlockSave},       {"PROGRAM", kBlockProgram},
                                                           {"RESTORE", kBlockRestore}};
    uint16_t flags = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string n = jsonread::text(v[i], jsonread::at(path, i));
        auto it = names.find(n);
        if (it == names.end())
            jsonread::refuse(jsonread::at(path, i), "unknown flag \"" + n + "\" (known: ZERO, ERASE, SAVE, PROGRAM, RESTORE)");
        flags |= it->second;
    }
    return flags;
}

std::vector<uint8_t> device_row(const json& v, const std::string& path) {
    if (v.is_string()) {
        std::vector<uint8_t> row = jsonread::hex_bytes(v, path);
        if (row.size() != kDeviceRowSize)
            jsonread::refuse(path, "a row given in hexadecimal holds 35 bytes, not " + std::to_string(row.size()));
        return row;
    }
    if (!v.is_object())
        jsonread::refuse(path, "expected a row (an object of named fields, or 35 bytes in hexadecimal), got " +
                                   jsonread::kind_of(v));
    const Object o(v, path, kRowKeys);
    DeviceRow r;
    r.mfg_id = uint8_t(jsonread::number(o.need("mfg_id"), o.path("mfg_id"), 0xFF));
    r.part_id = uint8_t(jsonread::number(o.need("part_id"), o.path("part_id"), 0xFF));
    r.algorithm = uint16_t(jsonread::number(o.need("algorithm"), o.path("algorithm"), 0xFFFF));
    r.size_kb = uint16_t(jsonread::number(o.need("size_kb"), o.path("size_kb"), 0xFFFF));
    r.name = jsonread::text(o.need("name"), o.path("name"));
    if (r.name.size() > 20) jsonread::refuse(o.path("name"), "is longer than 20 characters");
    if (const json* x = o.get("reserved")) {
        r.reserved = jsonread::hex_bytes(*x, o.path("reserved"));
        if (r.reserved.size() != 8) jsonread::refuse(o.path("reserved"), "holds 8 bytes in hexadecimal");
    }
    if (const json* x = o.get("support")) {
        static const std::map<std::string, uint8_t> levels = {{"alpha", 0}, {"beta", 1}, {"production", 2}};
        if (x->is_string() && levels.count(x->get<std::string>())) r.support_level = levels.at(x->get<std::string>());
        else if (x->is_string() && x->get<std::string>().find_first_not_of("0123456789abcdefABCDEFxXhH") != std::string::npos)
            jsonread::refuse(o.path("support"), "expected \"alpha\", \"beta\", \"production\" or a number");
        else r.support_level = uint8_t(jsonread::number(*x, o.path("support"), 0xFF));
    }
    return device_row_bytes(r);
}

}  // namespace

std::vector<uint8_t> device_row_bytes(const DeviceRow& r) {
    std::vector<uint8_t> b(kDeviceRowSize, 0);
    b[0] = r.mfg_id;
    b[1] = r.part_id;
    b[2] = uint8_t(r.algorithm), b[3] = uint8_t(r.algorithm >> 8);
    b[4] = uint8_t(r.size_kb), b[5] = uint8_t(r.size_kb >> 8);
    // The name filled with blanks to 19 characters and ended by a NUL; a name of
    // 20 characters fills the field, ended by the first reserved byte.
    for (size_t i = 0; i < 19; ++i) b[6 + i] = i < r.name.size() ? uint8_t(r.name[i]) : uint8_t(' ');
    b[25] = r.name.size() > 19 ? uint8_t(r.name[19]) : 0;
    for (size_t i = 0; i < 8 && i < r.reserved.size(); ++i) b[26 + i] = r.reserved[i];
    b[34] = r.support_level;
    return b;
}

std::vector<std::string> description_keys() {
    std::vector<std::string> keys;
    auto add = [&](const std::string& prefix, const std::vector<std::string>& names) {
        for (const std::string& n : names) keys.push_back(prefix + n);
    };
    add("", kTopKeys);
    add("blocks.", kBlocksKeys);
    add("blocks.descriptors[].", kDescriptorKeys);
    add("devices.", kDevicesKeys);
    add("devices.rows[].", kRowKeys);
    add("procedures[].", kProcedureKeys);
    add("patches[].", kPatchKeys);
    return keys;
}

Description parse_json(const std::string& text, const std::string& base_dir, Environment& env) {
    const json j = jsonread::parse(text);
    const Object top(j, "", kTopKeys);
    if (!base_dir.empty()) env.include_dirs.insert(env.include_dirs.begin(), base_dir);
    Description d;
    auto text_field = [&](const char* key, std::string& out) {
        if (const json* v = top.get(key)) out = jsonread::text(*v, key);
    };
    auto num = [&](const char* key, auto& out) {
        using T = std::decay_t<decltype(out)>;
        if (const json* v = top.get(key)) out = T(jsonread::number(*v, key, uint32_t(T(~T(0)))));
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
    if (const json* v = top.get("block_table_offset")) d.block_table_offset = jsonread::number(*v, "block_table_offset");
    if (const json* v = top.get("device_table_offset")) d.device_table_offset = jsonread::number(*v, "device_table_offset");
    if (const json* v = top.get("blocks")) {
        const Object b(*v, "blocks", kBlocksKeys);
        if (const json* x = b.get("offset")) d.blocks_offset = jsonread::number(*x, "blocks.offset");
        if (const json* x = b.get("terminate")) d.terminate_blocks = jsonread::boolean(*x, "blocks.terminate");
        if (const json* x = b.get("descriptors")) {
            const json& list = jsonread::list(*x, "blocks.descriptors");
            for (size_t i = 0; i < list.size(); ++i) {
                const Object e(list[i], jsonread::at("blocks.descriptors", i), kDescriptorKeys);
                Descriptor x;
                if (const json* y = e.get("size")) x.size = jsonread::number(*y, e.path("size"));
                if (const json* y = e.get("image_offset")) x.image_offset = jsonread::number(*y, e.path("image_offset"));
                if (const json* y = e.get("flash_address")) x.flash_address = jsonread::number(*y, e.path("flash_address"));
                if (const json* y = e.get("mfg_id")) x.mfg_id = uint8_t(jsonread::number(*y, e.path("mfg_id"), 0xFF));
                if (const json* y = e.get("part_id")) x.part_id = uint8_t(jsonread::number(*y, e.path("part_id"), 0xFF));
                if (const json* y = e.get("flags")) x.flags = block_flags(*y, e.path("flags"));
                d.blocks.push_back(x);
            }
        }
    }
    if (const json* v = top.get("devices")) {
        const Object o(*v, "devices", kDevicesKeys);
        if (const json* x = o.get("offset")) d.devices_offset = jsonread::number(*x, "devices.offset");
        if (const json* x = o.get("rows")) {
            const json& list = jsonread::list(*x, "devices.rows");
            for (size_t i = 0; i < list.size(); ++i) d.devices.push_back(device_row(list[i], jsonread::at("devices.rows", i)));
        }
    }
    if (const json* v = top.get("procedures")) {
        const json& list = jsonread::list(*v, "procedures");
        for (size_t i = 0; i < list.size(); ++i) {
            const Object e(list[i], jsonread::at("procedures", i), kProcedureKeys);
            Procedure p;
            p.where = e.path();
            if (const json* x = e.get("name")) p.names.push_back(jsonread::text(*x, e.path("name")));
            if (const json* x = e.get("names")) {
                const json& names = jsonread::list(*x, e.path("names"));
                for (size_t k = 0; k < names.size(); ++k) p.names.push_back(jsonread::text(names[k], jsonread::at(e.path("names"), k)));
            }
            for (const std::string& n : p.names)
                if (std::find(std::begin(kProcedureNames), std::end(kProcedureNames), n) == std::end(kProcedureNames))
                    jsonread::refuse(e.path(e.has("name") ? "name" : "names"),
                                     "unknown procedure name \"" + n + "\" (known: platform_begin ... platform_checksum)");
            p.offset = jsonread::number(e.need("offset"), e.path("offset"));
            if (const json* x = e.get("source")) p.source_file = jsonread::text(*x, e.path("source"));
            if (const json* x = e.get("asm")) p.source_text = jsonread::text(*x, e.path("asm"));
            if (const json* x = e.get("hex")) p.bytes = jsonread::hex_bytes(*x, e.path("hex"));
            d.procedures.push_back(p);
        }
    }
    if (const json* v = top.get("patches")) {
        const json& list = jsonread::list(*v, "patches");
        for (size_t i = 0; i < list.size(); ++i) {
            const Object e(list[i], jsonread::at("patches", i), kPatchKeys);
            Patch p;
            p.offset = jsonread::number(e.need("offset"), e.path("offset"));
            if (const json* x = e.get("hex")) p.bytes = jsonread::hex_bytes(*x, e.path("hex"));
            if (const json* x = e.get("text")) {
                const std::string t = jsonread::text(*x, e.path("text"));
                p.bytes.insert(p.bytes.end(), t.begin(), t.end());
            }
            for (auto [key, width] : {std::pair<const char*, int>{"u8", 1}, {"u16", 2}, {"u32", 4}})
                if (const json* x = e.get(key)) {
                    const uint32_t n = jsonread::number(*x, e.path(key), uint32_t(0xFFFFFFFFull >> (32 - 8 * width)));
                    for (int k = 0; k < width; ++k) p.bytes.push_back(uint8_t(n >> (8 * k)));
                }
            d.patches.push_back(p);
        }
    }
    return d;
}

}  // namespace platbuild
