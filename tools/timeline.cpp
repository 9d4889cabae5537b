// timeline: a run of pcsim as a picture, from its run record.
//   pcsim run BOARD --json -- PROGRAM ... > record.json
//   timeline record.json -o timeline.png
// One panel a flash chip: simulated time across, the chip's offsets up; each
// erase and program as a box over the time the chip was busy and the bytes it
// concerned, commands as ticks, writes held back by the write enable and faults
// fired as marks with their text. Above the panels the POST codes on port 80h,
// below them the run's end.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "builders/command_line.h"
#include "tools/picture.h"

using nlohmann::json;
using picture::Colour;
using picture::hex;

namespace {

const Colour kWhite{0xFF, 0xFF, 0xFF}, kBlack{0, 0, 0}, kGrid{0xE4, 0xE4, 0xE4}, kDark{0x60, 0x60, 0x60},
    kErase{0xE6, 0x8A, 0x00}, kProgram{0x1E, 0x64, 0xC8}, kCommand{0x90, 0x90, 0x90}, kFault{0xD0, 0x20, 0x20},
    kBlocked{0x8E, 0x44, 0xAD}, kPost{0x2E, 0x7D, 0x32};

constexpr int kLeft = 90, kPlotWidth = 1000, kRight = 24, kPanelHeight = 180, kGap = 56;

struct Options {
    std::string record;
    std::string out;
};

std::string seconds(uint64_t ns) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g s", double(ns) / 1e9);
    return buf;
}

// A round step for the time axis: 1, 2 or 5 times a power of ten, about ten ticks.
uint64_t time_step(uint64_t duration) {
    uint64_t step = 1;
    while (step * 10 < duration) step *= 10;
    if (duration / step < 2) step /= 5;
    else if (duration / step < 5) step /= 2;
    return std::max<uint64_t>(step, 1);
}

void draw(const json& r, const std::string& path) {
    const uint64_t duration = std::max<uint64_t>(r.value("duration_ns", uint64_t(1)), 1);
    const json chips = r.value("flash_chips", json::array());
    const int panels = std::max<int>(1, int(chips.size()));
    const int top = 96;
    const int height = top + panels * (kPanelHeight + kGap) + 40;
    picture::Canvas c(kLeft + kPlotWidth + kRight, height, kWhite);
    auto x_of = [&](uint64_t t) { return kLeft + int(std::min(t, duration) * uint64_t(kPlotWidth) / duration); };

    c.text(8, 6, "pcsim run of \"" + r.value("board", std::string()) + "\": " + seconds(duration) + " simulated",
           kBlack);
    // POST codes: a tick each, the value where there is room beside the last one.
    c.text(8, 30, "port 80h", kPost);
    int last_label = -1000;
    for (const json& p : r.value("post_codes", json::array())) {
        const int x = x_of(p.value("time_ns", uint64_t(0)));
        c.fill(x, 46, 1, 12, kPost);
        if (x - last_label >= 24) {
            char v[8];
            std::snprintf(v, sizeof v, "%02X", unsigned(p.value("value", 0)));
            c.text(x + 2, 28, v, kPost);
            last_label = x;
        }
    }
    const uint64_t step = time_step(duration);
    for (int i = 0; i < panels; ++i) {
        const int y0 = top + i * (kPanelHeight + kGap);
        c.fill(kLeft, y0, kPlotWidth, kPanelHeight, kWhite);
        for (uint64_t t = 0; t <= duration; t += step) {
            c.fill(x_of(t), y0, 1, kPanelHeight, kGrid);
            c.text(x_of(t) - 12, y0 + kPanelHeight + 4, seconds(t), kDark);
        }
        c.outline(kLeft, y0, kPlotWidth, kPanelHeight, kDark);
        if (chips.empty()) {
            c.text(kLeft + 8, y0 + 8, "no flash chip on this board", kBlack);
            continue;
        }
        const json& chip = chips[size_t(i)];
        const uint64_t size = std::max<uint64_t>(chip.value("size", uint64_t(1)), 1);
        auto y_of = [&](uint64_t offset) {
            return y0 + kPanelHeight - int(std::min(offset, size) * uint64_t(kPanelHeight) / size);
        };
        c.text(8, y0 - 20, chip.value("label", std::string()) + " (" + chip.value("part", std::string()) + ", " +
                               picture::size_text(size) + ")",
               kBlack);
        c.text(8, y0, hex(size - 1), kDark);
        c.text(8, y0 + kPanelHeight - 16, "0h", kDark);
        int faults = 0;
        for (const json& e : chip.value("log", json::array())) {
            const std::string kind = e.value("kind", std::string());
            const uint64_t t = e.value("time_ns", uint64_t(0)), busy = e.value("busy_ns", uint64_t(0));
            const uint64_t off = e.value("offset", uint64_t(0)), len = e.value("length", uint64_t(0));
            const int x0 = x_of(t), x1 = std::max(x0 + 2, x_of(t + busy));
            const std::string detail = e.value("detail", std::string());
            // An operation that the chip failed (an injected fault fired) is marked
            // as a fault too.
            const bool failed = detail.find("fail") != std::string::npos;
            if (kind == "erase" || kind == "program" || kind == "page") {
                const int ya = y_of(off + std::max<uint64_t>(len, 1)), yb = std::max(ya + 2, y_of(off));
                c.fill(x0, ya, x1 - x0, yb - ya, kind == "erase" ? kErase : kProgram);
                if (failed) {
                    c.outline(x0 - 1, ya - 1, x1 - x0 + 2, yb - ya + 2, kFault);
                    const std::string text = kind + " at " + hex(off) + ": " + detail;
                    const int tx = std::min(x1 + 4, kLeft + kPlotWidth - int(text.size()) * 8 - 4);
                    if (faults < 6) c.text(std::max(kLeft + 2, tx), y0 + 4 + 16 * faults, text, kFault);
                    ++faults;
                }
            } else if (kind == "command") {
                c.fill(x0, y0 + kPanelHeight - 6, 1, 6, kCommand);
            } else if (kind == "blocked" || kind == "ignored") {
                c.fill(x0, y0, 1, 8, kBlocked);
            } else if (kind == "fault") {
                c.fill(x0, y0, 2, kPanelHeight, kFault);
                const std::string text = "fault at " + hex(off) + ": " + detail;
                const int tx = std::min(x0 + 4, kLeft + kPlotWidth - int(text.size()) * 8 - 4);
                if (faults < 6) c.text(std::max(kLeft + 2, tx), y0 + 4 + 16 * faults, text, kFault);
                ++faults;
            }
        }
        if (faults > 6) c.text(kLeft + 8, y0 + 4 + 16 * 6, std::to_string(faults) + " faults in all", kFault);
    }
    // The legend and the run's end.
    const int ly = height - 28;
    int lx = kLeft;
    const struct {
        Colour colour;
        const char* text;
    } keys[] = {{kErase, "erase"}, {kProgram, "program"}, {kCommand, "command"}, {kBlocked, "held back"},
                {kFault, "fault"}, {kPost, "POST code"}};
    for (const auto& k : keys) {
        c.fill(lx, ly + 2, 14, 12, k.colour);
        lx += 18 + c.text(lx + 18, ly, k.text, kBlack) + 20;
    }
    const json end = r.value("end", json::object());
    std::string ended = "ended: " + end.value("kind", std::string("?"));
    if (end.value("kind", std::string()) == "exit") ended += ", status " + std::to_string(end.value("status", 0));
    if (!end.value("detail", std::string()).empty()) ended += " (" + end.value("detail", std::string()) + ")";
    c.text(std::max(lx + 20, kLeft + kPlotWidth - int(ended.size()) * 8), ly, ended, kBlack);
    c.save_png(path);
}

int run(const Options& o) {
    std::ifstream in(o.record);
    if (o.record != "-" && !in) throw std::runtime_error("cannot read " + o.record);
    json r;
    try {
        r = json::parse(o.record == "-" ? std::cin : in);
    } catch (const json::exception&) {
        throw std::runtime_error(o.record + ": not a run record (pcsim run ... --json writes one)");
    }
    if (!r.is_object() || !r.contains("flash_chips") || !r.contains("duration_ns"))
        throw std::runtime_error(o.record + ": not a run record (no flash_chips or duration_ns)");
    draw(r, o.out);
    std::printf("timeline: %s\n", o.out.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    CLI::App app("Draws a pcsim run record (pcsim run ... --json) as a timeline: one panel a flash chip,\n"
                 "simulated time across and the chip's offsets up, each erase and program over the time\n"
                 "the chip was busy, commands, writes held back and faults fired; the POST codes above.",
                 "timeline");
    toolcli::set_up(app,
                    "  0  the picture was written\n"
                    "  1  the record could not be read, or the picture could not be written\n"
                    "  2  a usage error\n");
    app.add_option("RECORD", o.record, "the run record, JSON as pcsim run --json prints it (- for standard input)")
        ->required()
        ->type_name("FILE");
    app.add_option("-o,--output", o.out, "the PNG file to write")->required()->type_name("FILE");
    if (int status = toolcli::parse(app, argc, argv); status >= 0) return status;
    try {
        return run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "timeline: %s\n", e.what());
        return 1;
    }
}
