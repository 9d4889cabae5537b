// The command-line step.
#include "run/command_line.h"

#include "console/checkpoints.h"
#include "lib/strings.h"
#include "machine/dos.h"
#include "run/errors.h"
#include "run/run_state.h"

char* file_base_name(char* name) {
    const char* p = str_find_last_char(name, '\\');
    if (!p) p = str_find_last_char(name, ':');
    return p ? const_cast<char*>(p) + 1 : name;
}

namespace {

// Upper-cases the base name in place and appends "(" base ")" to the label.
void label_file(char* name, char* label) {
    char* base = file_base_name(name);
    str_upper(base);
    str_append(label, "(", kLabelSize);
    str_append(label, base, kLabelSize);
    str_append(label, ")", kLabelSize);
}

}  // namespace

void command_line_step(int argc, char** argv) {
    RunState& rs = run_state();
    if (major_version_is_2()) {
        set_run_flag(dos2_environment);
        rs.program_dir[0] = 0;
    } else if (argc > 0) {
        str_copy(rs.program_dir, argv[0], kNameSize);
    }
    char* last = const_cast<char*>(str_find_last_char(rs.program_dir, '\\'));
    if (last)
        last[1] = 0;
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
    checkpoint(rs.options, 0x01);
}
