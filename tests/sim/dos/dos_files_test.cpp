// pcsim's DOS file calls over the board's directory: exact bytes through create,
// write, seek, read, close and delete; DOS name rules (case, 8.3, separators); path
// escapes refused as DOS refuses missing names; handles; the standard devices.
#include <unistd.h>

#include "tests/sim/sim_fixture.h"

namespace {

using namespace pcsim;
using simtest::read_host_file;
using simtest::write_host_file;

class DosFiles : public simtest::MachineTest {};

TEST_F(DosFiles, CreateWriteSeekReadCloseDeleteKeepExactBytes) {
    Regs r = create("C:\\data.bin");
    ASSERT_FALSE(cf(r));
    uint16_t h = r.ax;
    EXPECT_EQ(h, 5) << "handles 0-4 are the standard devices";
    r = write(h, std::string("\x01\x02\x03\x00\xFF", 5));
    ASSERT_FALSE(cf(r));
    EXPECT_EQ(r.ax, 5);

    r = seek(h, 0, 1);
    EXPECT_EQ(r.dx << 16 | r.ax, 1);
    std::string got;
    r = read(h, 3, &got);
    ASSERT_FALSE(cf(r));
    EXPECT_EQ(got, std::string("\x02\x03\x00", 3));
    r = read(h, 10, &got);
    EXPECT_EQ(got, "\xFF") << "a read stops at the end of the file";
    r = read(h, 10, &got);
    EXPECT_EQ(r.ax, 0);

    r = seek(h, 2, -2);  // from the end
    EXPECT_EQ(r.dx << 16 | r.ax, 3);
    r = write(h, "AB");  // overwrites the last two bytes, extends by none
    EXPECT_EQ(r.ax, 2);
    r = seek(h, 1, 0);
    EXPECT_EQ(r.ax, 5);
    ASSERT_FALSE(cf(close(h)));
    EXPECT_TRUE(cf(close(h)));
    EXPECT_EQ(close(h).ax, doserr::kInvalidHandle);

    // Created under the upper-case 8.3 name, with exactly the bytes written.
    EXPECT_EQ(read_host_file(dir / "DATA.BIN"), std::string("\x01\x02\x03" "AB", 5));
    EXPECT_FALSE(std::filesystem::exists(dir / "data.bin"));
    EXPECT_EQ(machine().record().files_written, std::vector<std::string>{"C:\\DATA.BIN"});

    ASSERT_FALSE(cf(remove("DATA.BIN")));
    EXPECT_FALSE(std::filesystem::exists(dir / "DATA.BIN"));
    r = remove("DATA.BIN");
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kFileNotFound);
}

TEST_F(DosFiles, WriteOfNoBytesSetsTheFileSize) {
    write_host_file(dir / "SIZE.DAT", "0123456789");
    uint16_t h = open("SIZE.DAT", 2).ax;
    seek(h, 0, 4);
    Regs r = write(h, "");
    ASSERT_FALSE(cf(r));
    close(h);
    EXPECT_EQ(read_host_file(dir / "SIZE.DAT"), "0123");
}

TEST_F(DosFiles, CreateTruncatesAnExistingFileUnderItsHostName) {
    write_host_file(dir / "old.txt", "old contents");
    uint16_t h = create("OLD.TXT").ax;
    write(h, "new");
    close(h);
    EXPECT_EQ(read_host_file(dir / "old.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "OLD.TXT") && !std::filesystem::equivalent(dir / "OLD.TXT", dir / "old.txt"));
}

struct Lookup {
    const char* dos_name;
    uint16_t error;         // 0: opens, and reads `contents`
    const char* contents;
};

class DosNames : public simtest::MachineTest, public ::testing::WithParamInterface<Lookup> {};

TEST_P(DosNames, MatchesHostEntriesAsDosWould) {
    write_host_file(dir / "readme.txt", "top");
    write_host_file(dir / "LongFileName.txt", "long");
    write_host_file(dir / "Sub" / "inner.dat", "inner");
    write_host_file(dir / "Sub" / "Deeper" / "x.y", "deep");
    const Lookup& c = GetParam();
    Regs r = open(c.dos_name);
    if (c.error) {
        ASSERT_TRUE(cf(r)) << c.dos_name;
        EXPECT_EQ(r.ax, c.error) << c.dos_name;
        return;
    }
    ASSERT_FALSE(cf(r)) << c.dos_name << " error " << r.ax;
    std::string got;
    read(r.ax, 100, &got);
    EXPECT_EQ(got, c.contents) << c.dos_name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DosNames,
    ::testing::Values(Lookup{"README.TXT", 0, "top"}, Lookup{"readme.Txt", 0, "top"}, Lookup{"C:README.TXT", 0, "top"},
                      Lookup{"c:\\readme.txt", 0, "top"}, Lookup{"\\README.TXT", 0, "top"},
                      // A component longer than 8.3 is truncated as DOS truncates it.
                      Lookup{"README.TXTX", 0, "top"}, Lookup{"SUB\\INNER.DATA", 0, "inner"},
                      Lookup{"READMEXYZ.TXT", doserr::kFileNotFound, ""},
                      // Host names that are not 8.3 names are invisible.
                      Lookup{"LONGFILE.TXT", doserr::kFileNotFound, ""},
                      Lookup{"LongFileName.txt", doserr::kFileNotFound, ""},
                      Lookup{"sub\\inner.dat", 0, "inner"}, Lookup{"/SUB/INNER.DAT", 0, "inner"},
                      Lookup{"SUB/DEEPER\\X.Y", 0, "deep"}, Lookup{"SUB\\DEEPER\\..\\INNER.DAT", 0, "inner"},
                      Lookup{"SUB\\.\\INNER.DAT", 0, "inner"}, Lookup{"SUB\\..\\README.TXT", 0, "top"},
                      Lookup{"NOSUCH\\README.TXT", doserr::kPathNotFound, ""},
                      Lookup{"README.TXT\\X", doserr::kPathNotFound, ""},
                      Lookup{"SUB\\\\INNER.DAT", doserr::kPathNotFound, ""},
                      Lookup{"SUB\\NOSUCH.DAT", doserr::kFileNotFound, ""},
                      Lookup{"READ*.TXT", doserr::kFileNotFound, ""}, Lookup{"SUB", doserr::kAccessDenied, ""}));

TEST_F(DosFiles, CreateInASubdirectoryUsesTheHostDirectoryAndAnUpperCaseName) {
    std::filesystem::create_directories(dir / "out");
    uint16_t h = create("OUT\\Backup.Bak").ax;
    ASSERT_EQ(h, 5);
    write(h, "x");
    close(h);
    EXPECT_EQ(read_host_file(dir / "out" / "BACKUP.BAK"), "x");
    EXPECT_EQ(machine().record().files_written, std::vector<std::string>{"C:\\OUT\\BACKUP.BAK"});
}

// Names that would leave the board's directory: refused as DOS refuses a missing
// path or file, for every call, and nothing outside is read, made or removed.
struct Escape {
    const char* dos_name;
    uint16_t error;
};

class DosPathEscapes : public simtest::MachineTest, public ::testing::WithParamInterface<Escape> {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        outside = root / "outside";
        write_host_file(outside / "SECRET.TXT", "secret");
        write_host_file(outside / "X", "x");
        std::filesystem::create_symlink(outside / "SECRET.TXT", dir / "LINK.TXT");
        std::filesystem::create_directory_symlink(outside, dir / "OUT");
    }
    std::filesystem::path outside;
};

TEST_P(DosPathEscapes, AreRefusedAndTouchNothingOutside) {
    const Escape& c = GetParam();
    for (uint8_t function : {dosfn::kOpen, dosfn::kCreate, dosfn::kDelete}) {
        Regs r = with_name(ah(function), c.dos_name);
        r.al = 2;
        r = call(0x21, r);
        ASSERT_TRUE(cf(r)) << c.dos_name << " function " << int(function);
        if (function == dosfn::kCreate && c.error == doserr::kFileNotFound)
            EXPECT_TRUE(r.ax == doserr::kPathNotFound || r.ax == doserr::kAccessDenied) << c.dos_name;
        else
            EXPECT_EQ(r.ax, c.error) << c.dos_name << " function " << int(function);
    }
    EXPECT_EQ(read_host_file(outside / "SECRET.TXT"), "secret");
    EXPECT_EQ(read_host_file(outside / "X"), "x");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outside), {}), 2);
    EXPECT_EQ(machine().dos().host_path(c.dos_name).find(outside.string()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, DosPathEscapes,
                         ::testing::Values(Escape{"..\\X", doserr::kPathNotFound},
                                           Escape{"..\\outside\\SECRET.TXT", doserr::kPathNotFound},
                                           Escape{"C:\\..\\..\\etc\\passwd", doserr::kPathNotFound},
                                           Escape{"/etc/passwd", doserr::kPathNotFound},
                                           Escape{"D:\\X", doserr::kPathNotFound},
                                           Escape{"A:\\X", doserr::kPathNotFound},
                                           Escape{"OUT\\SECRET.TXT", doserr::kPathNotFound}));

// A name that a host link occupies is refused as a missing path: the link is never
// followed, and a create cannot write through it.
TEST_F(DosFiles, SymlinkToAFileOutsideIsNeverFollowed) {
    write_host_file(root / "outside.txt", "secret");
    std::filesystem::create_symlink(root / "outside.txt", dir / "LINK.TXT");
    Regs r = open("LINK.TXT", 2);
    ASSERT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kPathNotFound);
    // A create of the same name must not write through the link.
    r = create("LINK.TXT");
    if (!cf(r)) {
        write(r.ax, "overwritten");
        close(r.ax);
    }
    EXPECT_EQ(read_host_file(root / "outside.txt"), "secret");
    r = remove("LINK.TXT");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "LINK.TXT")) << "delete removed the link";
}

TEST_F(DosFiles, HandlesAreTheLowestFreeUpToTwentyPerProcess) {
    machine().dos().create_process("C:\\T.EXE", "", 0x100);
    write_host_file(dir / "F.TXT", "f");
    std::vector<uint16_t> handles;
    for (int i = 0; i < 15; ++i) {
        Regs r = open("F.TXT");
        ASSERT_FALSE(cf(r)) << i;
        handles.push_back(r.ax);
    }
    EXPECT_EQ(handles.front(), 5);
    EXPECT_EQ(handles.back(), 19);
    Regs r = open("F.TXT");
    ASSERT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kTooManyOpenFiles);
    close(7);
    EXPECT_EQ(open("F.TXT").ax, 7);
    // Closing a standard handle frees its number for the next file, as on DOS.
    close(3);
    EXPECT_EQ(open("F.TXT").ax, 3);
    EXPECT_EQ(close(20).ax, doserr::kInvalidHandle);
    EXPECT_EQ(close(0xFFFF).ax, doserr::kInvalidHandle);
}

TEST_F(DosFiles, AccessModesAreEnforced) {
    write_host_file(dir / "A.TXT", "abc");
    uint16_t ro = open("A.TXT", 0).ax, wo = open("A.TXT", 1).ax;
    Regs r = write(ro, "x");
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kAccessDenied);
    r = read(wo, 1, nullptr);
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kAccessDenied);
    r = open("A.TXT", 3);
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kInvalidAccessCode);
    EXPECT_EQ(read_host_file(dir / "A.TXT"), "abc");
}

TEST_F(DosFiles, ReadOnlyHostFileCannotBeWrittenOrDeleted) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    write_host_file(dir / "RO.TXT", "keep");
    std::filesystem::permissions(dir / "RO.TXT", std::filesystem::perms::owner_read);
    for (Regs r : {open("RO.TXT", 1), open("RO.TXT", 2), create("RO.TXT"), remove("RO.TXT")}) {
        EXPECT_TRUE(cf(r));
        EXPECT_EQ(r.ax, doserr::kAccessDenied);
    }
    EXPECT_FALSE(cf(open("RO.TXT", 0)));
    EXPECT_EQ(read_host_file(dir / "RO.TXT"), "keep");
}

TEST_F(DosFiles, StandardOutputAndErrorAndConsoleOutputAreCaptured) {
    write(1, "out ");
    write(2, "err ");
    write(4, "printer ");  // PRN: taken, not shown
    Regs r = ah(dosfn::kCharOutput);
    r.dl = 'c';
    call(0x21, r);
    r = ah(dosfn::kDirectConsoleIo);
    r.dl = 'd';
    call(0x21, r);
    uint16_t seg = buffer_segment();
    std::memcpy(at(seg, 0x100), " dollar$not", 12);
    r = ah(dosfn::kPrintString);
    r.ds = seg;
    r.dx = 0x100;
    r = call(0x21, r);
    EXPECT_EQ(r.al, '$');
    EXPECT_EQ(machine().record().stdout_text, "out err cd dollar");
}

TEST_F(DosFiles, DeviceInformationTellsDevicesFromFiles) {
    struct Case {
        uint16_t handle;
        uint16_t info;
    };
    for (Case c : {Case{0, 0x80D3}, Case{1, 0x80D3}, Case{2, 0x80D3}, Case{3, 0x80C0}, Case{4, 0xA0C0}}) {
        Regs r = ah(dosfn::kIoctl);
        r.al = 0;
        r.bx = c.handle;
        r = call(0x21, r);
        EXPECT_FALSE(cf(r));
        EXPECT_EQ(r.dx, c.info) << "handle " << c.handle;
        EXPECT_TRUE(r.dx & 0x80) << "a device";
    }
    write_host_file(dir / "F.TXT", "f");
    uint16_t h = open("F.TXT", 2).ax;
    Regs r = ah(dosfn::kIoctl);
    r.bx = h;
    EXPECT_EQ(call(0x21, r).dx, 0x0042) << "a file on drive C (2), not written (bit 6)";
    write(h, "g");
    EXPECT_EQ(call(0x21, r).dx, 0x0002);
    r.bx = 12;
    r = call(0x21, r);
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kInvalidHandle);
}

TEST_F(DosFiles, DeviceNamesOpenTheDevices) {
    Regs r = open("NUL", 1);
    ASSERT_FALSE(cf(r));
    write(r.ax, "discarded");
    r = open("CON", 1);
    ASSERT_FALSE(cf(r));
    write(r.ax, "shown");
    EXPECT_EQ(machine().record().stdout_text, "shown");
    EXPECT_TRUE(std::filesystem::is_empty(dir));
}

// Every DOS device name opens its device, in any directory and with any
// extension; the IOCTL information word tells which. No file is made.
TEST_F(DosFiles, EveryDeviceNameOpensItsDevice) {
    struct Case {
        const char* name;
        uint16_t info;
    } cases[] = {
        {"CON", 0x80D3},     {"con.txt", 0x80D3}, {"SUB\\CON", 0x80D3}, {"AUX", 0x80C0}, {"COM1", 0x80C0},
        {"com4.dat", 0x80C0}, {"PRN", 0xA0C0},     {"LPT1", 0xA0C0},      {"LPT3", 0xA0C0}, {"NUL", 0x8084},
    };
    std::filesystem::create_directories(dir / "SUB");
    for (const Case& c : cases) {
        Regs r = open(c.name);
        ASSERT_FALSE(cf(r)) << c.name;
        Regs q = ah(dosfn::kIoctl);
        q.bx = r.ax;
        EXPECT_EQ(call(0x21, q).dx, c.info) << c.name;
        close(r.ax);
    }
    // Not device names: a file of that name is looked for, and there is none.
    for (const char* name : {"COM5", "LPT4", "COM", "CONS"}) EXPECT_TRUE(cf(open(name))) << name;
    EXPECT_EQ(std::filesystem::directory_iterator(dir)->path().filename(), "SUB");
}

// A read from CON is a line typed on the keyboard with its CR LF, echoed; a line
// that begins with Ctrl-Z is the end of the file (nothing read, ^Z echoed); a
// Ctrl-Z later in a line is one of its characters; the next read takes a new line.
TEST_F(DosFiles, ConReadsLinesUntilALineThatBeginsWithCtrlZ) {
    board.keys = "a b Enter x Ctrl+Z Enter Ctrl+Z Enter c Enter";
    const uint16_t h = open("CON").ax;
    std::string got;
    read(h, 128, &got);
    EXPECT_EQ(got, "ab\r\n");
    read(h, 128, &got);
    EXPECT_EQ(got, "x\x1A\r\n");
    Regs r = read(h, 128, &got);
    EXPECT_FALSE(cf(r));
    EXPECT_EQ(r.ax, 0) << "the end of the file";
    read(h, 128, &got);
    EXPECT_EQ(got, "c\r\n");
    EXPECT_EQ(machine().record().stdout_text, "ab\r\nx^Z\r\n^Z\r\nc\r\n");
}

TEST_F(DosFiles, CurrentDirectoryAndDrive) {
    write_host_file(dir / "SUB" / "IN.TXT", "in");
    Regs r = with_name(ah(dosfn::kChangeDir), "sub");
    ASSERT_FALSE(cf(call(0x21, r)));
    EXPECT_FALSE(cf(open("IN.TXT")));
    EXPECT_FALSE(cf(open("..\\SUB\\IN.TXT")));
    uint16_t seg = buffer_segment();
    r = ah(dosfn::kCurrentDir);
    r.dl = 0;
    r.ds = seg;
    r.si = 0x200;
    r = call(0x21, r);
    ASSERT_FALSE(cf(r));
    EXPECT_STREQ(reinterpret_cast<const char*>(at(seg, 0x200)), "SUB");
    r.ah = dosfn::kCurrentDir;
    r.dl = 4;  // D:
    r = call(0x21, r);
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kInvalidDrive);
    EXPECT_EQ(call(0x21, ah(dosfn::kCurrentDrive)).al, 2);
    r = with_name(ah(dosfn::kChangeDir), "\\..");
    r = call(0x21, r);
    EXPECT_TRUE(cf(r));
    EXPECT_EQ(r.ax, doserr::kPathNotFound);
}

}  // namespace

namespace {

// A full disk: the write that meets the end of the free space stops short with
// CF clear, later writes write nothing, and the bytes written stay in the file.
TEST_F(DosFiles, WritesStopShortWhenTheFreeSpaceIsUsedUp) {
    board.faults.disk_free_bytes = 6;
    uint16_t h = create("C:\\FULL.BIN").ax;
    Regs r = write(h, "abcd");
    EXPECT_EQ(r.ax, 4);
    r = write(h, "efgh");
    EXPECT_FALSE(cf(r));
    EXPECT_EQ(r.ax, 2);
    r = write(h, "ij");
    EXPECT_FALSE(cf(r));
    EXPECT_EQ(r.ax, 0);
    close(h);
    EXPECT_EQ(read_host_file(dir / "FULL.BIN"), "abcdef");
}

}  // namespace
