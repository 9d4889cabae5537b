// Printing of the run record.
#include "sim/board/report.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "sim/board/bus_text.h"
#include "sim/board/devices.h"
#include "sim/flash/flash_board.h"
#include "sim/board/machine.h"
#include "sim/firmware/screen.h"

namespace pcsim {

namespace {

std::string ms(uint64_t ns) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu.%03llu ms", static_cast<unsigned long long>(ns / kMs),
                  static_cast<unsigned long long>(ns % kMs / kUs));
    return buf;
}

template <typename T, typename F>
std::string joined(const std::vector<T>& items, const char* separator, F each) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += each(items[i]);
    }
    return out.empty() ? "none" : out;
}

// DOS text as a terminal shows it: CR LF as a newline, bytes above 7Fh as
// their code page 437 characters.
std::string dos_text(const std::string& in, bool keep_cr) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        uint8_t c = uint8_t(in[i]);
        if (c == '\r' && !keep_cr && i + 1 < in.size() && in[i + 1] == '\n') continue;
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        uint32_t cp = cp437_to_unicode(c);
        if (cp < 0x800) {
            out += char(0xC0 | cp >> 6);
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xE0 | cp >> 12);
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string log_line(const ChipLogEntry& e) {
    std::string s = ms(e.time_ns) + " " + e.kind + " " + hex(e.offset, 6) + "h";
    if (e.length) s += " +" + std::to_string(e.length);
    if (e.busy_ns) s += " busy " + ms(e.busy_ns);
    if (!e.detail.empty()) s += " " + e.detail;
    return s;
}

// Logical sector numbers as ascending runs: "0, 19-20 (3 sectors)".
std::string sector_ranges(std::vector<uint32_t> sectors) {
    if (sectors.empty()) return "none";
    std::sort(sectors.begin(), sectors.end());
    std::string out;
    for (size_t i = 0; i < sectors.size();) {
        size_t j = i;
        while (j + 1 < sectors.size() && sectors[j + 1] == sectors[j] + 1) ++j;
        if (!out.empty()) out += ", ";
        out += std::to_string(sectors[i]);
        if (j > i) out += "-" + std::to_string(sectors[j]);
        i = j + 1;
    }
    return out + " (" + std::to_string(sectors.size()) + (sectors.size() == 1 ? " sector, A:)" : " sectors, A:)");
}

uint32_t crc_of(const std::vector<uint8_t>& bytes) {
    return uint32_t(crc32(crc32(0L, Z_NULL, 0), bytes.data(), uInt(bytes.size())));
}

}  // namespace

std::vector<WindowSummary> window_summaries(Machine& machine) {
    std::vector<WindowSummary> out;
    for (const Memory::Window& w : machine.memory().windows()) {
        uLong crc = crc32(0L, Z_NULL, 0);
        uint8_t buf[4096];
        for (uint32_t off = 0; off < w.size;) {
            uint32_t n = std::min<uint32_t>(sizeof buf, w.size - off);
            for (uint32_t i = 0; i < n; ++i) buf[i] = w.device->peek(off + i);
            crc = crc32(crc, buf, n);
            off += n;
        }
        out.push_back(WindowSummary{w.name, w.base, w.size, uint32_t(crc)});
    }
    return out;
}

std::vector<CmosChange> cmos_changes(Machine& machine) {
    const CmosRtc& cmos = machine.devices().cmos;
    std::set<uint8_t> written;
    for (const auto& w : cmos.writes()) written.insert(w.first);
    std::vector<CmosChange> out;
    for (uint8_t i : written) out.push_back(CmosChange{i, cmos.initial_reg(i), cmos.reg(i)});
    return out;
}

std::string report_text(Machine& m) {
    const RunRecord& r = m.record();
    std::string out;
    auto line = [&](const char* name, const std::string& value) { out += std::string(name) + ": " + value + "\n"; };
    line("board", m.board().name);
    std::string end = end_kind_name(r.end.kind);
    if (r.end.kind == EndKind::Exit) end += ", status " + std::to_string(r.end.status);
    if (!r.end.detail.empty()) end += " (" + r.end.detail + ")";
    line("ended", r.ended ? end : "not ended");
    line("duration", ms(r.duration_ns));
    if (r.dirty_seed) line("dirty start", "seed " + std::to_string(r.dirty_seed));
    line("post codes", joined(r.post_codes, " ", [](const PostWrite& p) { return hex(p.value, 2); }));
    line("tones", joined(r.tones, ", ", [](const Tone& t) {
             return std::to_string(t.frequency_hz) + " Hz " + ms(t.duration_ns);
         }));
    line("cmos changed", joined(cmos_changes(m), ", ", [](const CmosChange& c) {
             return hex(c.index, 2) + "h " + hex(c.before, 2) + "h->" + hex(c.after, 2) + "h";
         }));
    line("flash windows", joined(window_summaries(m), ", ", [](const WindowSummary& w) {
             return w.name + " at " + hex(w.base, 8) + "h, " + std::to_string(w.size / 1024) + " KB, crc32 " +
                    hex(w.crc32, 8) + "h";
         }));
    FlashBoard& flash = m.flash();
    for (size_t i = 0; i < flash.count(); ++i) {
        FlashChip& c = flash.chip(i);
        line("flash chip", c.label() + " (" + c.part().name + ", " + family_name(c.part().family) + ") at " +
                               hex(flash.base(i), 8) + "h, " + std::to_string(c.operations()) + " operations, " +
                               std::to_string(c.blocked_writes()) + " writes held back by the write enable, crc32 " +
                               hex(crc_of(c.contents()), 8) + "h");
        for (const ChipLogEntry& e : c.log()) line("flash log", c.label() + ": " + log_line(e));
    }
    line("pci writes", joined(r.pci_log, ", ", [](const PortLogEntry& e) {
             return hex(e.port, 4) + "h<-" + hex(e.value, e.size * 2) + "h";
         }));
    line("files written", joined(r.files_written, ", ", [](const std::string& s) { return s; }));
    line("diskette sectors written", sector_ranges(r.diskette_sectors_written));
    line("files left open", joined(r.files_left_open, ", ", [](const std::string& s) { return s; }));
    line("mode switches", joined(r.mode_switches, ", ", [](const ModeSwitch& s) {
             return std::string(s.to_protected ? "PE on" : "PE off") + (s.interrupts_enabled ? " IF open" : "") +
                    (s.nmi_masked ? "" : " NMI open");
         }));
    for (const std::string& n : r.notes) line("note", n);
    std::string text = dos_text(r.stdout_text, false);
    out += "standard output:\n" + text;
    if (!text.empty() && text.back() != '\n') out += "\n";
    return out;
}

nlohmann::json report_json(Machine& m) {
    using nlohmann::json;
    const RunRecord& r = m.record();
    json j;
    j["board"] = m.board().name;
    j["ended"] = r.ended;
    j["end"] = {{"kind", end_kind_name(r.end.kind)}, {"status", r.end.status}, {"detail", r.end.detail}};
    j["duration_ns"] = r.duration_ns;
    j["dirty_seed"] = r.dirty_seed;
    j["post_codes"] = json::array();
    for (const PostWrite& p : r.post_codes) j["post_codes"].push_back({{"value", p.value}, {"time_ns", p.time_ns}});
    j["tones"] = json::array();
    for (const Tone& t : r.tones)
        j["tones"].push_back({{"frequency_hz", t.frequency_hz}, {"start_ns", t.start_ns}, {"duration_ns", t.duration_ns}});
    j["cmos_changed"] = json::array();
    for (const CmosChange& c : cmos_changes(m))
        j["cmos_changed"].push_back({{"index", c.index}, {"before", c.before}, {"after", c.after}});
    j["flash_windows"] = json::array();
    for (const WindowSummary& w : window_summaries(m))
        j["flash_windows"].push_back({{"name", w.name}, {"base", w.base}, {"size", w.size}, {"crc32", w.crc32}});
    j["flash_chips"] = json::array();
    FlashBoard& flash = m.flash();
    for (size_t i = 0; i < flash.count(); ++i) {
        FlashChip& c = flash.chip(i);
        json chip = {{"label", c.label()}, {"part", c.part().name}, {"family", family_name(c.part().family)},
                     {"base", flash.base(i)}, {"window_size", flash.window_size(i)}, {"size", c.size()},
                     {"width", c.width()}, {"operations", c.operations()}, {"blocked_writes", c.blocked_writes()},
                     {"crc32", crc_of(c.contents())}};
        chip["log"] = json::array();
        for (const ChipLogEntry& e : c.log())
            chip["log"].push_back({{"time_ns", e.time_ns}, {"kind", e.kind}, {"offset", e.offset}, {"length", e.length},
                                   {"busy_ns", e.busy_ns}, {"detail", e.detail}});
        j["flash_chips"].push_back(chip);
    }
    j["pci_writes"] = json::array();
    for (const PortLogEntry& e : r.pci_log)
        j["pci_writes"].push_back({{"port", e.port}, {"value", e.value}, {"size", e.size}, {"time_ns", e.time_ns}});
    j["files_written"] = r.files_written;
    j["diskette_sectors_written"] = r.diskette_sectors_written;
    j["files_left_open"] = r.files_left_open;
    j["mode_switches"] = json::array();
    for (const ModeSwitch& s : r.mode_switches)
        j["mode_switches"].push_back({{"to_protected", s.to_protected}, {"interrupts_enabled", s.interrupts_enabled},
                                      {"nmi_masked", s.nmi_masked}, {"time_ns", s.time_ns}});
    j["notes"] = r.notes;
    j["stdout"] = dos_text(r.stdout_text, true);
    return j;
}

}  // namespace pcsim
