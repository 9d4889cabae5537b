// Fuzz target: the command line with response files and the production message,
// through pcsim's DOS on a scratch directory. The input is split at zero bytes:
// the command tail as DOS hands it to the program (up to 126 characters, split by
// the start-up code's rules), then the files A, B, @A and TORVEX.MSG, each
// present when the input reaches it.
//
// Invariants beyond "no crash":
// - the step ends by returning (checkpoint 01h last) or with the help screen or
//   the /DEV listing (status 255); nothing else ends it: no hang, no fault, no
//   other status. A response file may be a DOS device: CON reads the keyboard
//   as DOS does until a line that begins with Ctrl-Z, and the board's keys end
//   with one (after the Enters that the /DEV listing's pages take); a run that
//   reads the keyboard after its keys are all used up (CON named again, or
//   before a listing) waits for a key as a PC would, and that alone may end at
//   the time limit;
// - every name and label of the run state ends inside its buffer, and the step
//   writes nothing of the program's data record outside the run state, its own
//   buffers and the text buffer on its way to standard output;
// - standard output is the message file's text, as a DOS text stream shows it,
//   once for every /P, and DOS's echo of the lines read from CON (CR LF, ^Z CR
//   LF), in any order, then the help screen or the listing when the run ends
//   there (the listing's first pages when it waits for a key there);
// - no file of the directory is created, changed or deleted.
#include <stddef.h>
#include <stdint.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "run/command_line.h"
#include "sim/board/devices.h"
#include "state/run_state.h"
#include "target/host/host_run.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const kFiles[] = {"A", "B", "@A", "TORVEX.MSG"};
constexpr size_t kParts = 1 + sizeof kFiles / sizeof kFiles[0];

std::optional<fuzz::Snapshot> g_before;

int command_line_only(int argc, char** argv) {
    g_before.emplace(host::data_record(), sizeof(ProgramData));
    run_state().options |= kStartOptions;
    command_line_step(argc, argv);
    return 0;
}

// The message file as a DOS text stream writes it: LF becomes CR LF unless a CR
// comes before it, and Ctrl-Z ends the text.
std::string shown(const std::string& text) {
    std::string out;
    char previous = 0;
    for (char c : text) {
        if (c == 0x1A) break;
        if (c == '\n' && previous != '\r') out += '\r';
        out += c;
        previous = c;
    }
    return out;
}

std::string read_back(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The /DEV listing waits for a key after every page: the board answers at once.
// A Ctrl-Z line ends a response file that is CON.
pcsim::Board board(const std::string& dir) {
    pcsim::Board b = fuzz::scratch_board(dir);
    for (int i = 0; i < 10; ++i) b.keys += "wait:0 hold:0 Enter ";
    b.keys += "wait:0 hold:0 Ctrl+Z wait:0 hold:0 Enter";
    return b;
}

// DOS's echo of a line read from CON with the board's keys.
const char* const kConEcho[] = {"\r\n", "^Z\r\n"};

// True when `out` is pieces each of which is `message` (when not empty) or, when
// `echo` is allowed, a line of CON's echo.
bool pieces_of(const std::string& out, const std::string& message, bool echo) {
    std::vector<bool> reached(out.size() + 1, false);
    reached[0] = true;
    for (size_t at = 0; at < out.size(); ++at) {
        if (!reached[at]) continue;
        if (!message.empty() && out.compare(at, message.size(), message) == 0) reached[at + message.size()] = true;
        if (!echo) continue;
        for (const char* e : kConEcho) {
            const size_t n = std::strlen(e);
            if (out.compare(at, n, e) == 0) reached[at + n] = true;
        }
    }
    return reached[out.size()];
}

// Whether the input can name CON at all (its name, any case).
bool names_con(const std::vector<std::string>& parts) {
    for (const std::string& p : parts) {
        for (size_t i = 0; i + 3 <= p.size(); ++i)
            if (std::toupper(uint8_t(p[i])) == 'C' && std::toupper(uint8_t(p[i + 1])) == 'O' &&
                std::toupper(uint8_t(p[i + 2])) == 'N')
                return true;
    }
    return false;
}

// What this build writes when a run ends with status 255: the help screen, or
// the /DEV listing.
std::string written_by(const char* tail) {
    pcsim::Machine m(board(fuzz::fresh_scratch_dir()));
    host::run_program(m, command_line_only, {tail});
    host::detach();
    return m.record().stdout_text;
}

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

size_t field(const void* member) {
    return size_t(static_cast<const uint8_t*>(member) - static_cast<const uint8_t*>(host::data_record()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string help = written_by("/?");
    static const std::string listing = written_by("/DEV");
    const std::vector<std::string> parts = fuzz::split_parts(data, size, kParts);
    const std::string& dir = fuzz::fresh_scratch_dir();
    for (size_t k = 1; k < parts.size(); ++k) fuzz::write_file(dir + "/" + kFiles[k - 1], parts[k]);
    const std::vector<std::string> files_before = fuzz::list_dir(dir);

    pcsim::Machine m(board(dir));
    fuzz::Detach detach;
    const pcsim::RunEnd end = host::run_program(m, command_line_only, {parts[0]});
    const pcsim::RunRecord& record = m.record();

    const bool con = names_con(parts);
    const bool keys_used_up = m.devices().kbc.keys_left() == 0;
    // Waiting for a key that never comes runs into the time limit; it can only
    // come after a CON file has taken the keys to their Ctrl-Z line (its echo).
    const bool waiting = end.kind == pcsim::EndKind::TimeLimit &&
                         record.stdout_text.find(kConEcho[1]) != std::string::npos;
    fuzz::check((end.kind == pcsim::EndKind::Exit && (end.status == 0 || end.status == 255)) ||
                    (waiting && con && keys_used_up),
                std::string("the command line ended by ") + pcsim::end_kind_name(end.kind) + " " +
                    std::to_string(end.status) + ": " + end.detail);

    // Standard output: copies of the message and CON's echo, then the help screen
    // or the device listing on status 255.
    std::string out = record.stdout_text;
    if (end.kind == pcsim::EndKind::Exit && end.status == 255) {
        const std::string& last = ends_with(out, help) ? help : listing;
        fuzz::check(ends_with(out, last), "neither the help screen nor the device listing is the last thing written");
        out.resize(out.size() - last.size());
    }
    const bool message_file = parts.size() > 4;
    const std::string message = message_file ? shown(parts[4]) : std::string();
    // A run that waits for a key may do so in the listing, after its first pages.
    bool whole = pieces_of(out, message, con);
    if (end.kind == pcsim::EndKind::TimeLimit)
        for (size_t at = 0; at < out.size() && !whole; ++at)
            whole = listing.compare(0, out.size() - at, out, at, out.size() - at) == 0 &&
                    pieces_of(out.substr(0, at), message, con);
    fuzz::check(whole, "standard output is not copies of the message file (and CON's echo): " + out.substr(0, 80));

    fuzz::check(fuzz::list_dir(dir) == files_before, "the directory's files changed");
    for (size_t k = 1; k < parts.size(); ++k)
        fuzz::check(read_back(dir + "/" + kFiles[k - 1]) == parts[k], std::string(kFiles[k - 1]) + " changed");

    // The data record (still in the machine's memory, at the same address).
    fuzz::check(g_before.has_value(), "the program did not start");
    const ProgramData& pd = *static_cast<const ProgramData*>(host::data_record());
    const std::vector<size_t> stray = fuzz::changed_outside(
        *g_before, {{field(&pd.state), field(&pd.state) + sizeof pd.state},
                    {field(&pd.command_line), field(&pd.command_line) + sizeof pd.command_line},
                    {field(&pd.text_buffer), field(&pd.text_buffer) + sizeof pd.text_buffer}});
    fuzz::check(stray.empty(), "the command line wrote outside its buffers, first at record offset " +
                                   (stray.empty() ? std::string() : std::to_string(stray[0])));
    g_before.reset();
    if (end.kind != pcsim::EndKind::Exit || end.status != 0) return 0;

    const RunState& rs = run_state();
    for (const char* name : {rs.program_dir, rs.platform_file_name, rs.image_file_name, rs.backup_file_name,
                             rs.platform_string})
        fuzz::check(memchr(name, 0, kNameSize) != nullptr, "a name runs past its 256 bytes");
    for (const char* label : {rs.platform_label, rs.backup_label})
        fuzz::check(memchr(label, 0, kLabelSize) != nullptr, "a label runs past its 30 bytes");
    fuzz::check(memchr(rs.select_operation_text, 0, sizeof rs.select_operation_text) != nullptr,
                "the /SO text runs past its buffer");
    fuzz::check(rs.platform_file_name[0] && rs.backup_file_name[0], "a default file name is missing");
    fuzz::check(!record.post_codes.empty() && record.post_codes.back().value == 0x01, "checkpoint 01h is not last");
    return 0;
}
