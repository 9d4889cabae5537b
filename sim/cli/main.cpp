// pcsim: runs a DOS program on a virtual PC and prints the run record.
//
//   pcsim run BOARD [options] -- PROGRAM ARGS...
//   pcsim run --demo [options] -- PROGRAM ARGS...
//
// Exit status: 0 when the run took place and ended by the program's exit (its
// own exit status is printed, not returned), a halt, a machine reset or the time
// limit; 1 when it ended with a fault or could not be carried out; 2 for a usage
// error or a bad board.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/flash/flash_board.h"
#include "sim/board/devices.h"
#include "sim/cpu/emulator.h"
#include "sim/board/machine.h"
#include "sim/board/report.h"
#include "sim/firmware/screen.h"

namespace fs = std::filesystem;
using namespace pcsim;

namespace {

constexpr int kExitRan = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kDosTailMax = 126;  // the PSP's command tail holds 127 bytes with its CR

const char kUsage[] =
    "usage: pcsim run BOARD|--demo [--dir DIR] [--keys KEYS] [--json] [--screen text|ansi|png:FILE]\n"
    "                 -- PROGRAM [ARGS...]\n"
    "  BOARD        a board description (JSON); --demo uses the built-in board\n"
    "  --dir DIR    host directory served as the DOS drive (default: the board's, else the program's)\n"
    "  --keys KEYS  key script, replacing the board's (e.g. \"Y wait:500 Enter\")\n"
    "  --json       print the run record as JSON\n"
    "  --screen     print the final text screen, or draw it into a PNG file\n"
    "  --flash-out DIR  write each flash chip's contents after the run to DIR/LABEL.bin\n"
    "  --png FILE   draw the final screen into a PNG file as well\n"
    "  --frame MS:FILE  draw the screen at simulated time MS into a PNG file (repeatable;\n"
    "                   with --screen ansi the frame is printed too)\n"
    "exit status: 0 the run ended (exit, halt, reset, time limit), 1 a fault or no run, 2 usage or board error\n";

struct Options {
    std::string board_file;
    bool demo = false;
    std::string dir;
    bool have_keys = false;
    std::string keys;
    bool json = false;
    std::string screen;  // "", "text", "ansi", "png:FILE"
    std::string flash_out;
    std::string final_png;
    struct Frame {
        uint64_t ms;
        std::string file;
    };
    std::vector<Frame> frames;  // in time order
    std::string program;
    std::vector<std::string> args;
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Options parse(int argc, char** argv) {
    Options o;
    if (argc < 2 || std::strcmp(argv[1], "run") != 0) throw UsageError("expected the command \"run\"");
    int i = 2;
    auto value = [&](const char* option) -> std::string {
        if (i + 1 >= argc) throw UsageError(std::string(option) + " needs a value");
        return argv[++i];
    };
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--demo") o.demo = true;
        else if (a == "--dir") o.dir = value("--dir");
        else if (a == "--keys") o.keys = value("--keys"), o.have_keys = true;
        else if (a == "--json") o.json = true;
        else if (a == "--screen") o.screen = value("--screen");
        else if (a == "--flash-out") o.flash_out = value("--flash-out");
        else if (a == "--png") o.final_png = value("--png");
        else if (a == "--frame") {
            std::string v = value("--frame");
            size_t colon = v.find(':');
            if (colon == 0 || colon == std::string::npos || colon + 1 == v.size() ||
                v.find_first_not_of("0123456789") != colon)
                throw UsageError("--frame takes MS:FILE, for example 1500:prompt.png");
            o.frames.push_back(Options::Frame{std::stoull(v.substr(0, colon)), v.substr(colon + 1)});
        }
        else if (a.rfind("--", 0) == 0) throw UsageError("unknown option " + a);
        else if (o.board_file.empty()) o.board_file = a;
        else throw UsageError("unexpected argument " + a + " (the program comes after --)");
    }
    if (o.demo == !o.board_file.empty()) throw UsageError("name a board file or --demo, not both or neither");
    if (i >= argc) throw UsageError("no program given after --");
    o.program = argv[i++];
    for (; i < argc; ++i) o.args.push_back(argv[i]);
    if (!o.screen.empty() && o.screen != "text" && o.screen != "ansi" && o.screen.rfind("png:", 0) != 0)
        throw UsageError("--screen takes text, ansi or png:FILE");
    if (o.screen == "png:") throw UsageError("--screen png: needs a file name");
    std::stable_sort(o.frames.begin(), o.frames.end(),
                     [](const Options::Frame& a, const Options::Frame& b) { return a.ms < b.ms; });
    return o;
}

// The program's path on the DOS drive, e.g. C:\TOOLS\TORVEX.EXE.
std::string dos_path_of(const fs::path& program, const fs::path& dir, char drive) {
    fs::path rel = fs::relative(fs::canonical(program), fs::canonical(dir));
    if (rel.empty() || *rel.begin() == "..")
        throw UsageError(program.string() + " does not lie in the DOS directory " + dir.string());
    std::string out = std::string(1, drive) + ":";
    for (const fs::path& part : rel) {
        out += '\\';
        for (char c : part.string()) out += char(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Each chip's contents after the run, one file per chip named by its label.
std::vector<std::string> write_chip_contents(Machine& machine, const std::string& dir) {
    std::vector<std::string> files;
    if (dir.empty()) return files;
    fs::create_directories(dir);
    FlashBoard& flash = machine.flash();
    for (size_t i = 0; i < flash.count(); ++i) {
        std::string name;
        for (char c : flash.chip(i).label()) name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
        fs::path p = fs::path(dir) / (name + ".bin");
        const std::vector<uint8_t>& bytes = flash.chip(i).contents();
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + p.string());
        files.push_back(p.string());
    }
    return files;
}

// Snapshots during the run: each frame arms the clock's alarm for the next.
void arm_frames(Machine& machine, const Options& o, size_t next) {
    if (next >= o.frames.size()) return;
    const Options::Frame& f = o.frames[next];
    machine.clock().set_alarm(f.ms * kMs, [&machine, &o, next] {
        const Options::Frame& frame = o.frames[next];
        TextScreen screen = capture_screen(machine);
        write_png(screen, frame.file);
        if (o.screen == "ansi" && !o.json)
            std::cout << "frame at " << frame.ms << " ms (" << frame.file << "):\n" << render_ansi(screen);
        arm_frames(machine, o, next + 1);
    });
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    Board board;
    std::string dos_path, tail;
    try {
        o = parse(argc, argv);
        board = o.demo ? demo_board() : board_from_file(o.board_file);
        if (o.have_keys) {
            parse_key_script(o.keys);  // refused here, before the run, naming the token
            board.keys = o.keys;
        }
        if (!fs::is_regular_file(o.program)) throw UsageError(o.program + ": no such program");
        fs::path dir = !o.dir.empty() ? fs::path(o.dir)
                       : !board.dos.directory.empty() ? fs::path(board.dos.directory)
                                                      : fs::absolute(o.program).parent_path();
        if (!fs::is_directory(dir)) throw UsageError(dir.string() + ": no such directory");
        board.dos.directory = fs::canonical(dir).string();
        dos_path = dos_path_of(o.program, dir, board.dos.drive);
        // DOS keeps the blank that separates the tail from the program name.
        for (const std::string& a : o.args) tail += " " + a;
        if (tail.size() > kDosTailMax) throw UsageError("the program's arguments are longer than DOS allows (126)");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "pcsim: %s\n%s", e.what(), kUsage);
        return kExitUsage;
    } catch (const BoardError& e) {
        std::fprintf(stderr, "pcsim: bad board: %s\n", e.what());
        return kExitUsage;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "pcsim: --keys: %s\n", e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pcsim: %s\n", e.what());
        return kExitUsage;
    }

    try {
        Machine machine(board);
        arm_frames(machine, o, 0);
        RunEnd end;
        try {
            end = machine.emulator().run_program(dos_path, tail);
        } catch (const RunEndSignal& e) {
            end = e.end;
        }
        machine.finish(end);

        std::vector<std::string> chip_files = write_chip_contents(machine, o.flash_out);
        TextScreen screen = capture_screen(machine);
        if (o.json) {
            nlohmann::json j = report_json(machine);
            for (size_t i = 0; i < chip_files.size(); ++i) j["flash_chips"][i]["contents_file"] = chip_files[i];
            if (o.screen == "text") j["screen"] = render_text(screen);
            if (o.screen == "ansi") j["screen"] = render_ansi(screen);
            std::cout << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        } else {
            std::cout << report_text(machine);
            for (const std::string& f : chip_files) std::cout << "flash contents: " << f << "\n";
            if (o.screen == "text") std::cout << "screen:\n" << render_text(screen);
            if (o.screen == "ansi") std::cout << "screen:\n" << render_ansi(screen);
        }
        if (o.screen.rfind("png:", 0) == 0) write_png(screen, o.screen.substr(4));
        if (!o.final_png.empty()) write_png(screen, o.final_png);
        return machine.record().end.kind == EndKind::Fault ? kExitFailed : kExitRan;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pcsim: the run could not be carried out: %s\n", e.what());
        return kExitFailed;
    }
}
