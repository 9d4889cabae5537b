// The command-line step on the host build: the option table row by row, the
// default names and labels, /DEBUG keywords, response files read through pcsim's
// DOS, the help screen, production mode, DOS 2, and input too long for its buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "lib/cmdline.h"
#include "run/command_line.h"
#include "run/response_file.h"
#include "state/run_state.h"
#include "sim/board/devices.h"
#include "target/program.h"
#include "tests/support/help_text.h"
#include "tests/support/paths.h"
#include "tests/unit/harness.h"

namespace {

constexpr const char* kProgramPath = "C:\\TORVEX.EXE";

// An argument vector as the start-up code hands it over: element 0 the path.
struct Args {
    std::vector<std::string> text;
    std::vector<char*> argv;
    explicit Args(const std::vector<std::string>& args) : text{kProgramPath} {
        text.insert(text.end(), args.begin(), args.end());
        for (std::string& s : text) argv.push_back(&s[0]);
        argv.push_back(nullptr);
    }
    int argc() const { return int(text.size()); }
};

// Everything the step sets, with the values of a run without arguments.
struct Members {
    uint32_t options = 0x12000080;
    unsigned retry_count = 0, zero_before_erase = 0, kbc_a20_gate = 1, confirm_update = 1, reboot_mode = 0,
             clear_all_cmos = 0;
    char update_mode = '0';
    uint32_t debug_flags = 0;
    bool dmi_requested = false;
    std::string platform = "C:\\PLATFORM.BIN", backup = "C:\\BIOS.BAK", image, platform_string, select_operation;
    std::string platform_label = "(PLATFORM.BIN)", backup_label = "(BIOS.BAK)";

    auto tie() const {
        return std::tie(options, retry_count, zero_before_erase, kbc_a20_gate, confirm_update, reboot_mode,
                        clear_all_cmos, update_mode, debug_flags, dmi_requested, platform, backup, image,
                        platform_string, select_operation, platform_label, backup_label);
    }
    bool operator==(const Members& o) const { return tie() == o.tie(); }
};

std::ostream& operator<<(std::ostream& os, const Members& m) {
    char opts[16];
    snprintf(opts, sizeof opts, "%08X", m.options);
    return os << "{options " << opts << " retry " << m.retry_count << " zero " << m.zero_before_erase << " a20 "
              << m.kbc_a20_gate << " confirm " << m.confirm_update << " reboot " << m.reboot_mode << " all_cmos "
              << m.clear_all_cmos << " mode " << m.update_mode << " debug " << std::hex << m.debug_flags << std::dec
              << " dmi " << m.dmi_requested << " platform '" << m.platform << "' backup '" << m.backup
              << "' image '" << m.image << "' pf '" << m.platform_string << "' so '" << m.select_operation
              << "' labels '" << m.platform_label << "' '" << m.backup_label << "'}";
}

Members members_of(const RunState& rs) {
    Members m;
    m.options = rs.options;
    m.retry_count = rs.retry_count;
    m.zero_before_erase = rs.zero_before_erase;
    m.kbc_a20_gate = rs.kbc_a20_gate;
    m.confirm_update = rs.confirm_update;
    m.reboot_mode = rs.reboot_mode;
    m.clear_all_cmos = rs.clear_all_cmos;
    m.update_mode = rs.update_mode;
    m.debug_flags = rs.debug_flags;
    m.dmi_requested = (rs.run_flags & dmi_requested) != 0;
    m.platform = rs.platform_file_name;
    m.backup = rs.backup_file_name;
    m.image = rs.image_file_name;
    m.platform_string = rs.platform_string;
    m.select_operation = rs.select_operation_text;
    m.platform_label = rs.platform_label;
    m.backup_label = rs.backup_label;
    return m;
}

pcsim::Board board_in(const std::string& test_name) {
    pcsim::Board b = harness::quiet_board();
    b.dos.directory = testpaths::scratch_dir(test_name);
    return b;
}

void write_text(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

struct StepResult {
    pcsim::RunEnd end;
    std::string out;
    Members members;
    std::string swap_text;
    unsigned depth;  // response files left open
};

// Step 1 of the run, then the command-line step alone. What the test reads of the
// run state is copied out while the machine still holds it.
StepResult run_step(pcsim::Machine& m, const std::vector<std::string>& args) {
    Args a(args);
    pcsim::RunEnd end = harness::run_on(m, [&] {
        run_state().options |= kStartOptions;
        command_line_step(a.argc(), a.argv.data());
    });
    return {end, m.record().stdout_text, members_of(run_state()), run_state().swap_text,
            program_data().command_line.depth};
}

StepResult run_step_in(const std::string& test_name, const std::vector<std::string>& args,
                       const std::function<void(const std::string& dir)>& files = nullptr) {
    pcsim::Board b = board_in(test_name);
    if (files) files(b.dos.directory);
    pcsim::Machine m(b);
    return run_step(m, args);
}

bool returned(const StepResult& r) { return r.end.kind == pcsim::EndKind::Exit && r.end.status == -1; }

using Change = std::function<void(Members&)>;

Change opts(uint32_t bits) {
    return [bits](Members& m) { m.options |= bits; };
}

struct Row {
    std::vector<std::string> args;
    Change change;
};

// The option table in its order of tests, one or more command lines per row.
const std::vector<Row>& option_rows() {
    static const std::vector<Row> rows = {
        {{}, nullptr},
        {{"/A"}, opts(OPT_NO_AUTOSENSE)},
        {{"-a"}, opts(OPT_NO_AUTOSENSE)},
        {{"/B=name"}, [](Members& m) { m.platform = "NAME"; m.platform_label = "(NAME)"; }},
        {{"/b = name"}, [](Members& m) { m.platform = "NAME"; m.platform_label = "(NAME)"; }},
        {{"/b=c:\\x\\plat.bin"}, [](Members& m) { m.platform = "c:\\x\\PLAT.BIN"; m.platform_label = "(PLAT.BIN)"; }},
        {{"/B=a:plat.bin"}, [](Members& m) { m.platform = "a:PLAT.BIN"; m.platform_label = "(PLAT.BIN)"; }},
        {{"/B="}, nullptr},  // an empty name: the default from the program directory
        {{"/BU=my.bak"},
         [](Members& m) { m.options |= OPT_BACKUP; m.backup = "MY.BAK"; m.backup_label = "(MY.BAK)"; }},
        {{"/BU"}, opts(OPT_BACKUP)},
        {{"-bux"}, opts(OPT_BACKUP)},
        {{"/C"}, opts(OPT_CLEAR_CMOS)},
        {{"/CS"}, opts(OPT_VERIFY_CHECKSUM)},
        {{"/cz"}, [](Members& m) { m.options |= OPT_CLEAR_CMOS; m.clear_all_cmos = 1; }},
        {{"/CZ", "/CS"}, opts(OPT_CLEAR_CMOS | OPT_VERIFY_CHECKSUM)},
        {{"/CS", "/CZ"}, [](Members& m) { m.options |= OPT_CLEAR_CMOS | OPT_VERIFY_CHECKSUM; m.clear_all_cmos = 1; }},
        {{"/DEBUG CS R"}, [](Members& m) { m.debug_flags = 0x4010; }},
        {{"/debug a bu exit z"}, [](Members& m) { m.debug_flags = 0x40025; }},
        {{"/DEBUG CS /S R"}, [](Members& m) { m.debug_flags = 0x10; }},  // cut at the next switch
        // Separate keywords are joined in too, and are image names as well.
        {{"/DEBUG", "CS", "R"}, [](Members& m) { m.debug_flags = 0x4010; m.image = "R"; }},
        {{"-debug CS R"}, nullptr},
        {{"/EXIT"}, opts(OPT_EXIT)},
        {{"-exit"}, opts(OPT_EXIT)},
        {{"/I"}, opts(OPT_CHECK_SIZE)},
        {{"/L"}, [](Members& m) { m.kbc_a20_gate = 0; }},
        {{"/MFG"}, opts(OPT_MANUFACTURING)},
        {{"/mfgx"}, opts(OPT_MANUFACTURING)},
        {{"/MODE=2"}, [](Members& m) { m.update_mode = '2'; m.dmi_requested = true; }},
        {{"/mode = 3x"}, [](Members& m) { m.update_mode = '3'; m.dmi_requested = true; }},
        {{"/NOBIOSINFO"}, opts(OPT_NO_BIOS_INFO)},
        {{"/nochk"}, [](Members& m) { m.options &= ~OPT_SAME_PART_NUMBER; }},
        {{"/NOQUERY"}, [](Members& m) { m.confirm_update = 0; }},
        {{"/NOB"}, opts(OPT_NO_OLDER)},
        {{"/NOBIOS"}, opts(OPT_NO_OLDER)},
        {{"/N"}, opts(OPT_ONLY_IF_DIFFERENT)},
        {{"/NX"}, nullptr},
        {{"/O"}, opts(OPT_OVERRIDE_PLATFORM)},
        {{"/PF=opts"}, [](Members& m) { m.options |= OPT_PLATFORM_STRING; m.platform_string = "opts"; }},
        {{"-pf = \"a b\""}, [](Members& m) { m.options |= OPT_PLATFORM_STRING; m.platform_string = "\"a b\""; }},
        {{"/NOCHK", "/PN"}, nullptr},
        {{"/P"}, opts(OPT_PRODUCTION)},  // no TORVEX.MSG: nothing is shown
        {{"/REMOTE"}, opts(OPT_REMOTE)},
        {{"/RO=out.bin"},
         [](Members& m) { m.options |= OPT_READ_OUT | OPT_EXIT; m.backup = "OUT.BIN"; m.backup_label = "(OUT.BIN)"; }},
        {{"/REBOOT"}, [](Members& m) { m.reboot_mode = 1; }},
        {{"/RO"}, opts(OPT_READ_OUT | OPT_EXIT)},
        {{"/ROX"}, opts(OPT_READ_OUT | OPT_EXIT)},
        {{"/R5"}, [](Members& m) { m.options |= OPT_RETRY; m.retry_count = 5; }},
        {{"/R12"}, [](Members& m) { m.options |= OPT_RETRY; m.retry_count = 12; }},
        {{"/R123"}, [](Members& m) { m.options |= OPT_RETRY; m.retry_count = 12; }},
        {{"/RX"}, [](Members& m) { m.options |= OPT_RETRY; m.retry_count = 40; }},
        {{"/R3 x"}, [](Members& m) { m.options |= OPT_RETRY; m.retry_count = 3; }},
        {{"/R"}, opts(OPT_RETRY)},  // no count: no retry pass
        {{"/R", "5"}, [](Members& m) { m.options |= OPT_RETRY; m.image = "5"; }},
        {{"/SO=NORMAL"}, [](Members& m) { m.select_operation = "NORMAL"; }},
        {{"/SO=compat"},
         [](Members& m) {
             m.options = (m.options & ~OPT_MULTI_NORMAL) | OPT_MULTI_COMPAT;
             m.select_operation = "compat";
         }},
        {{"/SO=COMPAT", "/SO=normal"},
         [](Members& m) { m.options |= OPT_MULTI_COMPAT; m.select_operation = "normal"; }},
        {{"/SO=COMPATIBLE"}, [](Members& m) { m.select_operation = "COMPAT"; }},  // kept cut; not a value
        {{"/S"}, opts(OPT_SILENT)},
        {{"/se"}, opts(OPT_SECTOR_ERASE)},
        {{"/SWAP=NO"}, nullptr},
        {{"/SX"}, nullptr},
        {{"/V"}, opts(OPT_VERIFY_BLOCKS)},
        {{"/X"}, opts(OPT_NO_XMS_CHECK)},
        {{"/Z"}, [](Members& m) { m.options |= OPT_ZERO_FIRST; m.zero_before_erase = 1; }},
        {{"first.rom", "BIOS2.ROM"}, [](Members& m) { m.image = "BIOS2.ROM"; }},
    };
    return rows;
}

TEST(CommandLine, EveryRowOfTheOptionTable) {
    for (const Row& row : option_rows()) {
        std::string line;
        for (const std::string& a : row.args) line += "[" + a + "]";
        pcsim::Machine m(harness::quiet_board());
        StepResult r = run_step(m, row.args);
        ASSERT_TRUE(returned(r)) << line << ": " << r.end.detail << " " << r.end.status;
        Members expected;
        if (row.change) row.change(expected);
        EXPECT_EQ(r.members, expected) << line;
        EXPECT_EQ(r.out, "") << line;
        std::vector<uint8_t> posted = m.record().post_values();
        EXPECT_FALSE(posted.empty()) << line;
        for (uint8_t code : posted) EXPECT_EQ(code, 0x01) << line;  // checkpoint 01h only
    }
}

TEST(CommandLine, RefusedOptionsShowTheHelpScreenAndExit255) {
    const std::vector<std::vector<std::string>> lines = {
        {"/H"}, {"/?"}, {"/"}, {"-"}, {"/K"}, {"/B"}, {"/B", "name"}, {"/Bx"}, {"/E"}, {"/EXITX"}, {"/EXI"},
        {"/M"}, {"/MODE=4"}, {"/MODE"}, {"/MF"}, {"/PX"}, {"/PF"}, {"/PNX"}, {"/P=x"},
        // Options after /D that are no DMI option.
        {"/DX:x"}, {"/DM"}, {"/DMX:x"}, {"/DUX:x"}, {"/DOA:x"}, {"/DO123:x"},
        // Options before the refused one have taken effect; those after never run.
        {"/S", "/Q", "/V"},
    };
    for (const auto& args : lines) {
        pcsim::Machine m(harness::quiet_board());
        StepResult r = run_step(m, args);
        EXPECT_EQ(r.end.kind, pcsim::EndKind::Exit) << args[0];
        EXPECT_EQ(r.end.status, 255) << args[0];
        EXPECT_EQ(r.out, helptext::expected()) << args[0];
        // The step ends before its checkpoint and before the handler is installed.
        EXPECT_TRUE(m.record().post_values().empty()) << args[0];
    }
}

TEST(CommandLine, DebugKeywordsComeOnlyFromTheArgumentHoldingDebug) {
    struct Case {
        std::vector<std::string> args;
        uint32_t flags;
    } cases[] = {
        {{"/DEBUG CS R"}, 0x4010},
        {{"/S", "/Debug p pf pn"}, 0x3800},
        {{"/DEBUG cs", "r"}, 0x4010},  // every argument of the vector is joined
        {{"-debug CS R"}, 0},          // no "/DEBUG": an empty keyword text
        {{"/DEBUG"}, 0},
        {{"/DEBUGCS"}, 0x8000},        // the six characters after the switch go: " S " is left
        {{"/DEBUG CSX MODEX"}, 0},     // a keyword needs a blank on each side
        {{"/DEBUG " + std::string(80, 'Q') + " CS"}, 0},  // past 79 characters
        {{"/DEBUG A B BU C CS EXIT H I MODE N O P PN PF R S V X Z"}, 0x7FFFF},
    };
    for (const Case& c : cases) {
        Args a(c.args);
        EXPECT_EQ(debug_keywords(a.argc(), a.argv.data()), c.flags) << c.args[0];
    }
}

TEST(CommandLine, OptionValueNeedsTheWholeNameAndAnEqualsSign) {
    struct Case {
        const char* name;
        const char* arg;
        bool accepted;
        const char* value;
    } cases[] = {
        {"B", "/B=x", true, "x"},        {"B", "-b  =  x y ", true, "x y "}, {"B", "/BU=x", false, ""},
        {"BU", "/B=x", false, ""},       {"BU", "/bu=", true, ""},           {"PF", "/PF x", false, ""},
        {"B", "B=x", false, ""},         {"MODE", "/MOD=1", false, ""},      {"RO", "/RO==x", true, "=x"},
    };
    for (const Case& c : cases) {
        char out[kNameSize];
        std::strcpy(out, "");
        EXPECT_EQ(option_value(c.name, c.arg, out), c.accepted) << c.arg;
        EXPECT_STREQ(out, c.value) << c.arg;
    }
    std::string long_arg = "/PF=" + std::string(300, 'v');
    std::vector<char> out(kNameSize + 16, '#');
    EXPECT_TRUE(option_value("PF", long_arg.c_str(), out.data()));
    EXPECT_EQ(std::string(out.data()), std::string(255, 'v'));
    EXPECT_EQ(out[kNameSize], '#');  // nothing written past the destination
}

// Names and values far longer than their buffers are cut and never overrun the
// members next to them.
TEST(CommandLine, LongNamesAndValuesAreCutToTheirBuffers) {
    std::string long_base(100, 'N');
    std::vector<std::string> args = {"/B=C:\\DIR\\" + long_base + ".BIN", "/BU=" + std::string(300, 'b'),
                                     "/PF=" + std::string(300, 'p'), "/SO=" + std::string(300, 's'),
                                     std::string(300, 'i'), "/MODE=" + std::string(300, '1')};
    pcsim::Machine m(harness::quiet_board());
    StepResult r = run_step(m, args);
    ASSERT_TRUE(returned(r)) << r.end.detail;
    const RunState& rs = run_state();
    EXPECT_EQ(std::string(rs.platform_file_name), "C:\\DIR\\" + long_base + ".BIN");
    EXPECT_EQ(std::string(rs.platform_label), "(" + std::string(28, 'N'));
    EXPECT_EQ(std::string(rs.backup_file_name), std::string(255, 'B'));
    EXPECT_EQ(std::string(rs.backup_label), "(" + std::string(28, 'B'));
    EXPECT_EQ(std::string(rs.image_label), "file ");  // the member after the labels is untouched
    EXPECT_EQ(std::string(rs.platform_string), std::string(255, 'p'));
    EXPECT_EQ(std::string(rs.select_operation_text), std::string(6, 's'));
    EXPECT_EQ(std::string(rs.image_file_name), std::string(255, 'i'));
    EXPECT_EQ(rs.update_mode, '1');
    EXPECT_EQ(rs.confirm_update, 1);
}

TEST(CommandLine, DefaultNamesComeFromTheProgramDirectory) {
    struct Case {
        std::string path, platform, backup;
    } cases[] = {
        {"C:\\TOOLS\\FLASH\\TORVEX.EXE", "C:\\TOOLS\\FLASH\\PLATFORM.BIN", "C:\\TOOLS\\FLASH\\BIOS.BAK"},
        {"A:TORVEX.EXE", "PLATFORM.BIN", "BIOS.BAK"},  // no backslash: an empty directory
        {"", "PLATFORM.BIN", "BIOS.BAK"},
    };
    for (const Case& c : cases) {
        pcsim::Machine m(harness::quiet_board());
        std::string path = c.path;
        char* argv[] = {&path[0], nullptr};
        harness::run_to_completion(m, [&] { command_line_step(1, argv); });
        EXPECT_EQ(std::string(run_state().platform_file_name), c.platform);
        EXPECT_EQ(std::string(run_state().backup_file_name), c.backup);
        EXPECT_STREQ(run_state().platform_label, "(PLATFORM.BIN)");
        EXPECT_STREQ(run_state().backup_label, "(BIOS.BAK)");
    }
}

// ---- response files, through pcsim's DOS services ----------------------------

TEST(ResponseFile, AtNameIsTheImageWhenSuchAFileExistsElseAResponseFile) {
    auto files = [](bool image_exists) {
        return [image_exists](const std::string& dir) {
            write_text(dir + "/LIST", "/S\r\n/V\r\n");
            if (image_exists) write_text(dir + "/@LIST", "image");
        };
    };
    StepResult image = run_step_in("Response_AtImage", {"@list"}, files(true));
    ASSERT_TRUE(returned(image)) << image.end.detail;
    Members expected;
    expected.image = "@list";
    EXPECT_EQ(image.members, expected);

    StepResult response = run_step_in("Response_AtList", {"@list"}, files(false));
    ASSERT_TRUE(returned(response)) << response.end.detail;
    expected = Members();
    expected.options |= OPT_SILENT | OPT_VERIFY_BLOCKS;
    EXPECT_EQ(response.members, expected);
}

TEST(ResponseFile, LinesSplitByBlanksQuotesAndEscapedQuotes) {
    struct Case {
        const char* name;
        std::string line;
        Change change;
    } cases[] = {
        {"blank", "/BU=my file.bak\r\n",
         [](Members& m) {
             m.options |= OPT_BACKUP;
             m.backup = "MY";
             m.backup_label = "(MY)";
             m.image = "file.bak";
         }},
        {"quoted", "/BU=\"my file.bak\"\r\n",
         [](Members& m) {
             m.options |= OPT_BACKUP;
             m.backup = "MY FILE.BAK";
             m.backup_label = "(MY FILE.BAK)";
         }},
        {"escaped", "/PF=\\\"opts\\\" \t last.rom\n",
         [](Members& m) {
             m.options |= OPT_PLATFORM_STRING;
             m.platform_string = "\"opts\"";
             m.image = "last.rom";
         }},
        // An escaped quote switches quoting too: the blanks up to the next one stay.
        {"escaped_inside", "/PF=a\\\"b c\\\"d e\n",
         [](Members& m) {
             m.options |= OPT_PLATFORM_STRING;
             m.platform_string = "a\"b c\"d";
             m.image = "e";
         }},
        {"debug", "/DEBUG\" CS R\"\n", [](Members& m) { m.debug_flags = 0x4010; }},
        {"empty_lines", "\r\n   \t\r\n\n/Z\n",
         [](Members& m) {
             m.options |= OPT_ZERO_FIRST;
             m.zero_before_erase = 1;
         }},
        // NUL ends a line's text; the last line needs no line feed.
        {"nul_and_no_final_lf", std::string("/S\0/V /Z\n\0\n/I", 13), opts(OPT_SILENT | OPT_CHECK_SIZE)},
        // Ctrl-Z ends a DOS text file.
        {"ctrl_z", "/S\r\n\x1A/V\r\n", opts(OPT_SILENT)},
        // Read from the program's own arguments only.
        {"swap", "/SWAP=NO\n", nullptr},
    };
    for (const Case& c : cases) {
        StepResult r = run_step_in(std::string("Response_Split_") + c.name, {"@OPTS.RSP"},
                                   [&](const std::string& dir) { write_text(dir + "/OPTS.RSP", c.line); });
        ASSERT_TRUE(returned(r)) << c.name << ": " << r.end.detail;
        Members expected;
        if (c.change) c.change(expected);
        EXPECT_EQ(r.members, expected) << c.name;
        EXPECT_EQ(r.swap_text, "") << c.name;
    }
}

TEST(ResponseFile, NestedFileInTheMiddleOfALineIsReadBeforeTheRestOfTheLine) {
    StepResult r = run_step_in("Response_Nested", {"FIRST.ROM", "@OUTER"}, [](const std::string& dir) {
        write_text(dir + "/OUTER", "/S @INNER /CS LAST.ROM\n/V\n");
        write_text(dir + "/INNER", "MIDDLE.ROM /CZ\n/Z");
    });
    ASSERT_TRUE(returned(r)) << r.end.detail;
    Members expected;
    // The outer line's /CS comes after the inner file's /CZ and undoes its full
    // clear; its LAST.ROM replaces the inner MIDDLE.ROM.
    expected.options |= OPT_SILENT | OPT_CLEAR_CMOS | OPT_ZERO_FIRST | OPT_VERIFY_CHECKSUM | OPT_VERIFY_BLOCKS;
    expected.zero_before_erase = 1;
    expected.image = "LAST.ROM";
    EXPECT_EQ(r.members, expected);
    EXPECT_EQ(r.depth, 0u);
}

TEST(ResponseFile, LongLinesAndManyArgumentsAreAllProcessedInOrder) {
    // 1,030 characters: the first 1,023 are one line, the rest the next.
    std::string longline = "/S " + std::string(1030, 'x') + " /V\n";
    StepResult r = run_step_in("Response_LongLine", {"@LONG"},
                               [&](const std::string& dir) { write_text(dir + "/LONG", longline); });
    ASSERT_TRUE(returned(r)) << r.end.detail;
    Members expected;
    expected.options |= OPT_SILENT | OPT_VERIFY_BLOCKS;
    expected.image = std::string(10, 'x');
    EXPECT_EQ(r.members, expected);

    // 200 arguments on one line; the table holds 98, the rest follows as the next
    // line, so the last /CS still comes after the 199 /CZ.
    std::string many;
    for (int i = 0; i < 199; ++i) many += "/CZ ";
    many += "/CS\n";
    r = run_step_in("Response_ManyArgs", {"@MANY"}, [&](const std::string& dir) { write_text(dir + "/MANY", many); });
    ASSERT_TRUE(returned(r)) << r.end.detail;
    expected = Members();
    expected.options |= OPT_CLEAR_CMOS | OPT_VERIFY_CHECKSUM;
    EXPECT_EQ(r.members, expected);

    // 300 characters in one argument and in one value.
    std::string big = std::string(300, 'r') + " /PF=" + std::string(300, 'q') + "\n";
    r = run_step_in("Response_BigArgs", {"@BIG"}, [&](const std::string& dir) { write_text(dir + "/BIG", big); });
    ASSERT_TRUE(returned(r)) << r.end.detail;
    EXPECT_EQ(r.members.image, std::string(255, 'r'));
    EXPECT_EQ(r.members.platform_string, std::string(255, 'q'));
}

TEST(ResponseFile, NestingIsBoundedAndUnreadableFilesShowHelp) {
    // A chain as deep as the bound is read; one more level, a file naming itself
    // or a missing file ends with the help screen.
    auto chain = [](int levels) {
        return [levels](const std::string& dir) {
            for (int i = 1; i < levels; ++i) write_text(dir + "/R" + std::to_string(i), "@R" + std::to_string(i + 1));
            write_text(dir + "/R" + std::to_string(levels), "/Z\n");
        };
    };
    StepResult deep = run_step_in("Response_Deep", {"@R1"}, chain(kResponseDepth));
    ASSERT_TRUE(returned(deep)) << deep.end.detail;
    EXPECT_EQ(deep.members.zero_before_erase, 1u);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(const std::string&)> files;
    } cases[] = {
        {"too_deep", {"@R1"}, chain(kResponseDepth + 1)},
        {"self", {"@SELF"}, [](const std::string& dir) { write_text(dir + "/SELF", "/S @SELF\n"); }},
        {"missing", {"@NOFILE"}, nullptr},
        {"bare_at", {"@"}, nullptr},
        {"long_name", {"@" + std::string(300, 'n')}, nullptr},
        {"help_inside", {"@HELP"}, [](const std::string& dir) { write_text(dir + "/HELP", "/S\n/?\n"); }},
    };
    for (const Case& c : cases) {
        StepResult r = run_step_in(std::string("Response_Refused_") + c.name, c.args, c.files);
        EXPECT_EQ(r.end.kind, pcsim::EndKind::Exit) << c.name << " " << r.end.detail;
        EXPECT_EQ(r.end.status, 255) << c.name;
        EXPECT_EQ(r.out, helptext::expected()) << c.name;
    }
}

// ---- whole runs on pcsim ------------------------------------------------------

// What a response file line sets is what the same line on the command line sets.
TEST(ResponseFile, SetsWhatTheSameCommandLineSets) {
    const std::vector<std::vector<std::string>> lines = {
        {"/S", "/V", "/R12", "/B=OTHER.BIN", "IMAGE.ROM"},
        {"/nochk", "/SO=compat", "/BU=SAVE.BAK", "/CZ", "/CS", "/MODE=1"},
        {"/RO=OUT.BIN", "/Z", "/L", "/NOQUERY", "/REBO", "/X", "/I"},
        {"/PF=opts", "/MFG", "/NOB", "-exit", "/A", "/O", "/SE"},
    };
    for (const auto& args : lines) {
        std::string line;
        for (const std::string& a : args) line += a + " ";
        pcsim::Board b = board_in("Response_SameAsCommandLine");
        b.keys = "Y Space";  // the confirmation (when asked) and the error window
        write_text(b.dos.directory + "/OPTS", line + "\r\n");
        pcsim::Machine direct(b);
        pcsim::RunEnd direct_end = host::run_program(direct, program_main, args, kProgramPath);
        Members from_command_line = members_of(run_state());
        pcsim::Machine indirect(b);
        pcsim::RunEnd indirect_end = host::run_program(indirect, program_main, {"@OPTS"}, kProgramPath);
        EXPECT_EQ(members_of(run_state()), from_command_line) << line;
        EXPECT_FALSE(from_command_line == Members()) << line;
        EXPECT_EQ(indirect_end.status, direct_end.status) << line;
        EXPECT_EQ(indirect_end.status, 249) << line;  // no platform file in the directory
    }
}

TEST(CommandLine, UnderDos2EveryArgumentIsIgnored) {
    pcsim::Board b = board_in("CommandLine_Dos2");
    b.dos.major = 2;
    b.dos.minor = 11;
    b.keys = "Y Space";  // the confirmation and the error window
    write_text(b.dos.directory + "/LIST", "/S\n");
    pcsim::Machine m(b);
    pcsim::RunEnd end =
        host::run_program(m, program_main, {"/?", "/DEV", "/B=X.BIN", "/S", "@LIST", "IMG.ROM"}, "C:\\T\\TORVEX.EXE");
    EXPECT_EQ(end.status, 249) << end.detail;  // the run went on to the platform file
    EXPECT_EQ(m.record().stdout_text, "");
    const RunState& rs = run_state();
    EXPECT_TRUE(rs.run_flags & dos2_environment);
    Members expected;
    expected.platform = "PLATFORM.BIN";  // no program directory under DOS 2
    expected.backup = "BIOS.BAK";
    EXPECT_EQ(members_of(rs), expected);
    EXPECT_EQ(std::string(rs.program_dir), "");
}

TEST(CommandLine, ProductionModeShowsTheMessageFile) {
    pcsim::Board b = board_in("CommandLine_Production");
    // A lone line feed leaves as CR LF, a CR LF pair stays one, Ctrl-Z ends the text.
    write_text(b.dos.directory + "/TORVEX.MSG", "Line one\nLine two\r\n\r\nEnd\x1Anot shown");
    pcsim::Machine m(b);
    StepResult r = run_step(m, {"/P"});
    ASSERT_TRUE(returned(r)) << r.end.detail;
    EXPECT_EQ(r.out, "Line one\r\nLine two\r\n\r\nEnd");
    // The key read took the stored Space: with no key pressed on this board the
    // read would otherwise have waited until the time limit.
    EXPECT_FALSE(m.devices().kbc.bios_key_available());
    Members expected;
    expected.options |= OPT_PRODUCTION;
    EXPECT_EQ(r.members, expected);
}

}  // namespace
