// The command-line step: every argument in order (options, response files, the
// image file name), then the default names from the program's own directory, the
// labels of the function list, the critical-error handler and checkpoint 01h.
#include "run/command_line.h"

#include "bios/dmi.h"
#include "state/checkpoints.h"
#include "console/keyboard.h"
#include "flash/device_table.h"
#include "lib/cmdline.h"
#include "lib/strings.h"
#include "machine/dos.h"
#include "run/fatal_path.h"
#include "state/errors.h"
#include "run/response_file.h"
#include "state/run_state.h"

namespace {

constexpr uint8_t kCheckpointCommandLine = 0x01;

constexpr uint8_t kBiosKeyboard = 0x16;
constexpr uint8_t kKbdStoreKey = 0x05;
constexpr uint16_t kSpaceKeystroke = 0x3920;  // scan code 39h, character 20h
constexpr uint16_t kStdout = 1;
const char kMessageFile[] = "TORVEX.MSG";     // in the current directory

// /R with nothing after the R names no count: no retry pass, as without /R.
constexpr uint8_t kRetryWithoutCount = 0;

constexpr uint16_t kDebugTextSize = 80;  // 79 characters from "/DEBUG" on
constexpr uint16_t kDebugPrefix = 7;     // the switch, "DEBUG" and one separator

struct DebugKeyword {
    const char* text;  // with a blank on each side
    uint32_t mask;
};

constexpr DebugKeyword kDebugKeywords[] = {
    {" A ", 0x00000001},   {" B ", 0x00000002},    {" BU ", 0x00000004}, {" C ", 0x00000008},
    {" CS ", 0x00000010},  {" EXIT ", 0x00000020}, {" H ", 0x00000040},  {" I ", 0x00000080},
    {" MODE ", 0x00000100}, {" N ", 0x00000200},   {" O ", 0x00000400},  {" P ", 0x00000800},
    {" PN ", 0x00001000},  {" PF ", 0x00002000},   {" R ", 0x00004000},  {" S ", 0x00008000},
    {" V ", 0x00010000},   {" X ", 0x00020000},    {" Z ", 0x00040000},
};

CommandLineBuffers& buffers() { return program_data().command_line; }

static_assert(kOptionValueSize == kNameSize, "option values go to the run state's name buffers");

// An option's own bits, with OPT_COMMAND_LINE.
void set_options(RunOptions bits) { run_state().options |= bits | OPT_COMMAND_LINE; }

bool exactly(const char* text, const char* expected) { return str_icompare(text, expected) == 0; }

bool contains(const char* text, const char* needle) {
    uint16_t n = str_len(needle);
    for (; *text; ++text)
        if (str_nicompare(text, needle, n) == 0) return true;
    return false;
}

// The text that the arguments 1 to argc - 1 give when each is followed by one
// blank, read one character at a time without building it.
struct JoinedArguments {
    int argc;
    char** argv;
    int index;
    uint16_t position;

    char next() {
        if (index >= argc) return 0;
        char c = argv[index][position];
        if (c) {
            ++position;
            return c;
        }
        ++index;
        position = 0;
        return ' ';
    }
};

// /Rn: one or two characters after the R, digits or not, taken modulo 256.
uint8_t retry_count_of(const char* arg) {
    char tens = arg[2];
    if (!tens) return kRetryWithoutCount;
    char units = arg[3];
    if (units && units != ' ') return uint8_t((tens - '0') * 10 + (units - '0'));
    return uint8_t(tens - '0');
}

// Copies the message file to standard output as a DOS text stream does: a line
// feed goes out as CR LF (a CR LF pair stays one), and Ctrl-Z ends the text.
void message_copy(uint16_t handle) {
    CommandLineBuffers& b = buffers();
    char previous = 0;
    for (;;) {
        uint16_t n = file_read(handle, far_of(b.message_in), kMessageReadSize);
        if (n == 0) return;
        uint16_t out = 0;
        bool end = false;
        for (uint16_t i = 0; i < n; ++i) {
            char c = char(b.message_in[i]);
            if (c == kCtrlZ) {
                end = true;
                break;
            }
            if (c == '\n' && previous != '\r') b.message_out[out++] = '\r';
            b.message_out[out++] = uint8_t(c);
            previous = c;
        }
        if (out) file_write(kStdout, far_of(b.message_out), out);
        if (end) return;
    }
}

// /P: when TORVEX.MSG exists, a Space keystroke goes into the BIOS keyboard
// buffer and one key is read back through the key wait (still the BIOS's at this
// point of the run), which therefore returns at once; then the file is shown.
void production_message() {
    CommandLineBuffers& b = buffers();
    str_copy(b.file_name, kMessageFile, kNameSize);
    uint16_t handle = file_open(b.file_name, kOpenRead);
    if (!handle) return;  // no message file is no error
    Regs store{};
    store.ah = kKbdStoreKey;
    store.cx = kSpaceKeystroke;
    soft_int(kBiosKeyboard, store);
    key_wait();
    message_copy(handle);
    file_close(handle);
}

// An argument that starts with "@": the image file name when a file of exactly
// that name exists, else the response file named by the rest.
void at_argument(const char* arg, char* program_path) {
    CommandLineBuffers& b = buffers();
    RunState& rs = run_state();
    str_copy(b.file_name, arg, kNameSize);
    uint16_t handle = file_open(b.file_name, kOpenRead);
    if (handle) {
        file_close(handle);
        str_copy(rs.image_file_name, arg, kNameSize);
        return;
    }
    if (b.depth == kResponseDepth) show_help();  // a chain this deep is taken as a loop
    str_copy(b.file_name, arg + 1, kNameSize);
    handle = file_open(b.file_name, kOpenRead);
    if (!handle) show_help();
    ResponseFile& file = b.response[b.depth++];
    response_file_begin(file, handle);
    while (response_line_read(file)) {
        file.argv[0] = program_path;
        parse_arguments(file.argc, file.argv);
    }
    file_close(handle);
    --b.depth;
}

// The option table, one function per row letter. Each receives the whole
// argument (switch included); arg[1] is the row letter, so arg[2] can be read.

void option_b(const char* arg) {
    RunState& rs = run_state();
    if (option_value("B", arg, rs.platform_file_name))
        set_options(0);
    else if (option_value("BU", arg, rs.backup_file_name))
        set_options(OPT_BACKUP);
    else if (char_upper(arg[2]) == 'U')
        set_options(OPT_BACKUP);
    else
        show_help();
}

// /C, /CS and /CZ each reset clear_all_cmos first, so the last of them decides.
void option_c(const char* arg) {
    RunState& rs = run_state();
    rs.clear_all_cmos = 0;
    char third = char_upper(arg[2]);
    if (third == 'S') {
        set_options(OPT_VERIFY_CHECKSUM);
    } else {
        set_options(OPT_CLEAR_CMOS);
        if (third == 'Z') rs.clear_all_cmos = 1;
    }
}

void option_d(const char* arg, int argc, char** argv) {
    if (str_istarts_with(arg + 2, "ebug")) {
        run_state().debug_flags = debug_keywords(argc, argv);
        return;
    }
    if (str_istarts_with(arg + 2, "ev")) list_devices();  // ends the program with status 255
    if (parse_dmi_option(arg)) {
        set_run_flag(dmi_requested);
        set_options(0);
        return;
    }
    show_help();
}

void option_m(const char* arg) {
    RunState& rs = run_state();
    char* value = buffers().value;
    if (char_upper(arg[2]) == 'F' && char_upper(arg[3]) == 'G') {
        set_options(OPT_MANUFACTURING);
    } else if (option_value("MODE", arg, value) && value[0] >= '0' && value[0] <= '3') {
        rs.update_mode = value[0];
        set_run_flag(dmi_requested);
        set_options(0);
    } else {
        show_help();
    }
}

// The longer prefixes are tested first; an /N of no listed form is ignored.
void option_n(const char* arg) {
    RunState& rs = run_state();
    const char* rest = arg + 2;
    if (str_istarts_with(rest, "obiosinfo")) {
        set_options(OPT_NO_BIOS_INFO);
    } else if (str_istarts_with(rest, "ochk")) {
        rs.options &= ~OPT_SAME_PART_NUMBER;
        set_options(0);
    } else if (str_istarts_with(rest, "oquery")) {
        rs.confirm_update = 0;
    } else if (str_istarts_with(rest, "ob")) {
        set_options(OPT_NO_OLDER);
    } else if (!rest[0]) {
        set_options(OPT_ONLY_IF_DIFFERENT);
    }
}

void option_p(const char* arg) {
    RunState& rs = run_state();
    if (option_value("PF", arg, rs.platform_string)) {
        set_options(OPT_PLATFORM_STRING);
    } else if (exactly(arg + 2, "N")) {
        set_options(OPT_SAME_PART_NUMBER);
    } else if (arg[2]) {
        show_help();
    } else {
        production_message();
        set_options(OPT_PRODUCTION);
    }
}

void option_r(const char* arg) {
    RunState& rs = run_state();
    const char* name = arg + 1;
    if (str_istarts_with(name, "remote")) {
        rs.options |= OPT_REMOTE;
    } else if (option_value("RO", arg, rs.backup_file_name)) {
        set_options(OPT_READ_OUT | OPT_EXIT);  // a read-out run returns to DOS
    } else if (str_istarts_with(name, "rebo")) {
        rs.reboot_mode = 1;
    } else if (str_istarts_with(name, "ro")) {
        set_options(OPT_READ_OUT | OPT_EXIT);
    } else {
        rs.retry_count = retry_count_of(arg);
        set_options(OPT_RETRY);
    }
}

// /SWAP=NO is not handled here: the address-line step reads it from the
// program's own arguments.
void option_s(const char* arg) {
    RunState& rs = run_state();
    char* value = buffers().value;
    if (option_value("SO", arg, value)) {
        str_copy(rs.select_operation_text, value, sizeof rs.select_operation_text);
        if (exactly(value, "NORMAL")) {
            rs.options |= OPT_MULTI_NORMAL;
        } else if (exactly(value, "COMPAT")) {
            rs.options &= ~OPT_MULTI_NORMAL;
            rs.options |= OPT_MULTI_COMPAT;
        }
    }
    if (!arg[2])
        set_options(OPT_SILENT);
    else if (str_istarts_with(arg + 1, "se"))
        set_options(OPT_SECTOR_ERASE);
    else
        set_options(0);
}

void dispatch_option(const char* arg, int argc, char** argv) {
    RunState& rs = run_state();
    switch (char_upper(arg[1])) {
        case 'A': set_options(OPT_NO_AUTOSENSE); return;
        case 'B': option_b(arg); return;
        case 'C': option_c(arg); return;
        case 'D': option_d(arg, argc, argv); return;
        case 'E':
            if (!exactly(arg + 2, "xit")) show_help();
            set_options(OPT_EXIT);
            return;
        case 'I': set_options(OPT_CHECK_SIZE); return;
        case 'L': rs.kbc_a20_gate = 0; return;
        case 'M': option_m(arg); return;
        case 'N': option_n(arg); return;
        case 'O': set_options(OPT_OVERRIDE_PLATFORM); return;
        case 'P': option_p(arg); return;
        case 'R': option_r(arg); return;
        case 'S': option_s(arg); return;
        case 'V': set_options(OPT_VERIFY_BLOCKS); return;
        case 'X': set_options(OPT_NO_XMS_CHECK); return;
        case 'Z':
            rs.zero_before_erase = 1;
            set_options(OPT_ZERO_FIRST);
            return;
        default: show_help();  // H, ?, any other letter and a bare switch
    }
}

// Upper-cases the base name in place and appends "(" base ")" to the label, cut
// to the label's 30 bytes.
void label_file(char* name, char* label) {
    char* base = file_base_name(name);
    str_upper(base);
    str_append(label, "(", kLabelSize);
    str_append(label, base, kLabelSize);
    str_append(label, ")", kLabelSize);
}

}  // namespace

uint32_t debug_keywords(int argc, char** argv) {
    char text[kDebugTextSize];
    uint16_t n = 0;
    JoinedArguments start{argc, argv, 1, 0};
    for (;;) {
        JoinedArguments probe = start;
        const char* k = "/DEBUG";
        while (*k && char_upper(probe.next()) == *k) ++k;
        if (!*k) break;
        if (!start.next()) {
            start.index = argc;  // no "/DEBUG": the option was written with "-"
            break;
        }
    }
    for (char c; n < kDebugTextSize - 1 && (c = start.next()) != 0;) text[n++] = c;
    text[n] = 0;
    for (uint16_t i = 1; i < n; ++i) {
        if (text[i] == '/') {
            text[i] = 0;
            n = i;
            break;
        }
    }
    if (n < kDebugPrefix) {
        text[0] = 0;
    } else {
        text[0] = ' ';
        str_copy(text + 1, text + kDebugPrefix, uint16_t(kDebugTextSize - 1));
    }
    str_upper(text);
    uint32_t flags = 0;
    for (const DebugKeyword& k : kDebugKeywords)
        if (contains(text, k.text)) flags |= k.mask;
    return flags;
}

void parse_arguments(int argc, char** argv) {
    RunState& rs = run_state();
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (is_switch(arg[0]))
            dispatch_option(arg, argc, argv);
        else if (arg[0] == '@')
            at_argument(arg, argv[0]);
        else
            str_copy(rs.image_file_name, arg, kNameSize);  // a later one replaces it
    }
}

void command_line_step(int argc, char** argv) {
    RunState& rs = run_state();
    if (major_version_is_2()) {
        // As on a crisis diskette: no option, response file or image name counts.
        set_run_flag(dos2_environment);
        rs.program_dir[0] = 0;
    } else {
        parse_arguments(argc, argv);
        if (argc > 0 && argv[0]) str_copy(rs.program_dir, argv[0], kNameSize);
    }
    char* last = const_cast<char*>(str_find_last_char(rs.program_dir, '\\'));
    if (last)
        last[1] = 0;  // the backslash stays
    else
        rs.program_dir[0] = 0;
    if (!rs.platform_file_name[0]) {
        str_copy(rs.platform_file_name, rs.program_dir, kNameSize);
        str_append(rs.platform_file_name, "PLATFORM.BIN", kNameSize);
    }
    if (!rs.backup_file_name[0]) {
        str_copy(rs.backup_file_name, rs.program_dir, kNameSize);
        str_append(rs.backup_file_name, "BIOS.BAK", kNameSize);
    }
    label_file(rs.platform_file_name, rs.platform_label);
    label_file(rs.backup_file_name, rs.backup_label);
    critical_error_handler_install(true);
    checkpoint(rs.options, kCheckpointCommandLine);
}
