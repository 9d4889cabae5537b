// pcsim: runs a DOS program on a virtual PC and prints the run record.
//
//   pcsim run BOARD [options] -- PROGRAM ARGS...
//   pcsim run --demo [options] -- PROGRAM ARGS...
//
// The exit status tells how the run ended (sim/cli/exit_status.h).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/flash/flash_board.h"
#include "sim/board/devices.h"
#include "sim/cpu/emulator.h"
#include "sim/board/machine.h"
#include "sim/board/report.h"
#include "sim/cli/demo_board.h"
#include "sim/cli/exit_status.h"
#include "sim/firmware/screen.h"
#include "builders/command_line.h"
#include "builders/output_file.h"

namespace fs = std::filesystem;
using namespace pcsim;
using namespace pcsim_cli;

namespace {

constexpr size_t kDosTailMax = 126;  // the PSP's command tail holds 127 bytes with its CR

const char kRunDescription[] =
    "Runs a DOS program (an .EXE or .COM file) on a virtual PC and prints the run record: how the run\n"
    "ended, the POST codes on port 80h, the tones, CMOS changes, each flash chip's contents and log,\n"
    "the files written and the simulated duration. The program and its arguments come after \"--\".";

const char kRunStatuses[] =
    "  0-255  the program ended with this exit status (INT 21h function 4Ch; INT 20h gives 0)\n"
    "  121    the program reset the machine (INT 19h, the keyboard controller's reset line, port 92h)\n"
    "  122    the processor halted with interrupts off\n"
    "  123    the run stopped at a fault (an instruction or a service the virtual PC does not provide)\n"
    "  124    the time limit ended the run (the board's time_limit_ms)\n"
    "  125    a flash chip's power failure ended the run (faults.power_loss_after)\n"
    "  64     a usage error (an unknown option, no program, a bad --keys script)\n"
    "  65     the board file was refused (the message names the field)\n"
    "  70     the run could not be carried out, or its outputs (--flash-out, PNG files) not written\n"
    "A program of its own ending with 64-125 is told apart from these only by the run record.\n"
    "With --zero-status: 0 whenever the run took place, 1 after a fault or when it could not be\n"
    "carried out, 2 for a usage or board error.\n";

const char kKeysHelp[] =
    "key script, replacing the board's \"keys\": keys separated by blanks or commas, each a\n"
    "single character of a US keyboard (Y, n, 1, /, ...; a capital gives its BIOS code,\n"
    "port 60h sees no Shift), or a name: Enter, Esc (Escape), Space, Tab, Backspace, F1-F10 (names in any\n"
    "case); wait:MS waits MS ms before the next key, hold:MS holds the next key down MS ms.\n"
    "Without them a key is pressed 50 ms after the last was read and held 100 ms.\n"
    "Example: \"wait:1500 Y wait:2000 Space\"";

struct Options {
    std::string board_file;
    bool demo = false;
    std::string dir;
    bool have_keys = false;
    std::string keys;
    bool json = false;
    bool zero_status = false;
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

// Reads the command line. Returns -1 with o filled in when the run is to go
// on, else the status to exit with (help printed, or a usage error).
int parse(int argc, char** argv, Options& o) {
    // Everything after the first "--" is the program and its arguments, whatever
    // they look like; CLI11 reads what comes before.
    int split = 1;
    while (split < argc && std::strcmp(argv[split], "--") != 0) ++split;
    const bool have_program = split < argc;
    for (int i = split + 1; i < argc; ++i) {
        if (i == split + 1) o.program = argv[i];
        else o.args.push_back(argv[i]);
    }

    // --zero-status changes the usage status too, so it is looked for first.
    for (int i = 1; i < split; ++i)
        if (std::strcmp(argv[i], "--zero-status") == 0) o.zero_status = true;
    const int usage = o.zero_status ? kZeroStatusUsage : kExitUsage;

    CLI::App app("pcsim: a virtual PC for Linux that runs real DOS programs against simulated hardware.", "pcsim");
    toolcli::set_up(app, "  see 'pcsim run --help'\n");
    app.require_subcommand(1);
    CLI::App* run = app.add_subcommand("run", "run a DOS program on a virtual board and print the run record");
    toolcli::set_up(*run, kRunStatuses);
    toolcli::set_usage(*run, "pcsim run BOARD|--demo [OPTIONS] -- PROGRAM [ARGS...]", kRunDescription);
    run->add_option("BOARD", o.board_file,
                    "the board file (JSON) describing the virtual PC; every key is described in\n"
                    "docs/board-file.md")
        ->type_name("FILE");
    run->add_flag("--demo", o.demo,
                  "run on the built-in demo board instead (tools/examples/demo-board.json): a 128 KB\n"
                  "AM29F010 labelled \"bios\" at FFFE0000h, erased (all FFh), behind the PCI write enable\n"
                  "(bus 0, device 31, function 0, register DCh, bit 0, off); keys\n"
                  "\"wait:1500 Y wait:2000 Space\"; a time limit of 120 s");
    run->add_option("--dir", o.dir,
                    "the host folder served as the DOS drive (default: the board's dos.directory, else\n"
                    "the program's folder); the program must lie in it")
        ->type_name("DIR");
    run->add_option("--keys", o.keys, kKeysHelp)->type_name("KEYS");
    run->add_flag("--json", o.json, "print the run record as JSON instead of text");
    run->add_option("--screen", o.screen,
                    "show the screen at the end of the run: text (characters), ansi (characters in\n"
                    "their colours) or png:FILE (drawn into a PNG file)")
        ->type_name("text|ansi|png:FILE")
        ->check([](const std::string& v) -> std::string {
            if (v == "text" || v == "ansi" || (v.rfind("png:", 0) == 0 && v.size() > 4)) return "";
            return "takes text, ansi or png:FILE, not " + v;
        });
    run->add_option("--png", o.final_png, "draw the screen at the end of the run into a PNG file as well")
        ->type_name("FILE");
    std::vector<std::string> frames;
    run->add_option("--frame", frames,
                    "draw the screen at simulated time MS (milliseconds from the start) into a PNG\n"
                    "file, e.g. 1000:prompt.png; may be given more than once; with --screen ansi each\n"
                    "frame is printed too")
        ->type_name("MS:FILE")
        ->check([](const std::string& v) -> std::string {
            const size_t colon = v.find(':');
            if (colon == 0 || colon == std::string::npos || colon + 1 == v.size() || colon > 15 ||
                v.find_first_not_of("0123456789") != colon)
                return "takes MS:FILE, for example 1500:prompt.png, not " + v;
            return "";
        });
    run->add_option("--flash-out", o.flash_out,
                    "after the run, write each flash chip's contents to DIR/LABEL.bin")
        ->type_name("DIR");
    run->add_flag("--zero-status", o.zero_status,
                  "exit 0 whenever the run took place, whatever the program returned (see below)");
    if (int status = toolcli::parse(app, split, argv, usage); status >= 0) return status;
    o.have_keys = run->count("--keys") > 0;

    auto refuse = [&](const std::string& why) {
        std::fprintf(stderr, "pcsim: %s\nRun 'pcsim run --help' for the options.\n", why.c_str());
        return usage;
    };
    if (o.demo == !o.board_file.empty()) return refuse("name a board file or --demo, not both or neither");
    if (!have_program || o.program.empty()) return refuse("no program given after --");
    for (const std::string& f : frames) {
        const size_t colon = f.find(':');
        o.frames.push_back(Options::Frame{std::stoull(f.substr(0, colon)), f.substr(colon + 1)});
    }
    std::stable_sort(o.frames.begin(), o.frames.end(),
                     [](const Options::Frame& a, const Options::Frame& b) { return a.ms < b.ms; });
    return -1;
}

// The board of --demo: the demo board file's, its chip erased, since the
// contents file it names is the demo's own.
Board cli_demo_board() {
    nlohmann::json j = nlohmann::json::parse(kDemoBoardJson);
    for (nlohmann::json& chip : j["chips"]) chip.erase("contents");
    return board_from_json(j.dump());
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
    if (int status = parse(argc, argv, o); status >= 0) return status;
    const int usage = o.zero_status ? kZeroStatusUsage : kExitUsage;
    try {
        board = o.demo ? cli_demo_board() : board_from_file(o.board_file);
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
        for (const Options::Frame& f : o.frames) toolfile::make_folders_for(f.file);
        if (!o.final_png.empty()) toolfile::make_folders_for(o.final_png);
        if (o.screen.rfind("png:", 0) == 0) toolfile::make_folders_for(o.screen.substr(4));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "pcsim: %s\nRun 'pcsim run --help' for the options.\n", e.what());
        return usage;
    } catch (const BoardError& e) {
        std::fprintf(stderr, "pcsim: bad board: %s\n", e.what());
        return o.zero_status ? kZeroStatusUsage : kExitBadBoard;
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "pcsim: --keys: %s\n", e.what());
        return usage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pcsim: %s\n", e.what());
        return o.zero_status ? kZeroStatusNoRun : kExitNoRun;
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
        std::cout.flush();
        return o.zero_status ? zero_status_of(machine.record().end) : exit_status_of(machine.record().end);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pcsim: the run could not be carried out: %s\n", e.what());
        return o.zero_status ? kZeroStatusNoRun : kExitNoRun;
    }
}
