// DISKSEED: makes a crisis diskette. It writes the bootstrap loader from
// crisboot.bin into the first sector of the diskette in A: or B:, keeping the
// diskette's own parameter block, then checks that the flash utility, its platform
// file and the BIOS image on the diskette equal the copies in the current directory.
#include "diskseed/data.h"
#include "diskseed/diskette.h"
#include "diskseed/dos_io.h"
#include "diskseed/diskseed.h"
#include "lib/strings.h"

namespace diskseed {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitBadArgument = 1;
constexpr int kExitInstallFailed = 1;
constexpr int kExitVerifyFailed = 2;

constexpr uint16_t kDriveA = 0;
constexpr uint16_t kDriveB = 1;
constexpr int kResetAttempts = 5;

// The parameter block (with its extended fields) that stays as the diskette has it:
// the bytes from the end of the jump and name field up to the loader's code.
constexpr uint16_t kKeptFirst = 11;
constexpr uint16_t kKeptLast = 61;

constexpr char kTemplateFile[] = "crisboot.bin";

// The files compared, as diskette paths; the local path is the same without "A:\".
constexpr const char* kVerifiedPaths[kVerifiedCount] = {"A:\\TORVEX.EXE", "A:\\PLATFORM.BIN", "A:\\BIOS.ROM"};
constexpr uint16_t kLocalPathSkip = 3;

// The names go to DOS, so they are copied into the data record.
void set_names() {
    DiskseedData& d = data();
    str_copy(d.template_name, kTemplateFile, sizeof d.template_name);
    for (uint16_t i = 0; i < kVerifiedCount; ++i)
        str_copy(d.verified_files[i], kVerifiedPaths[i], sizeof d.verified_files[i]);
}

enum class Choice { Drive, Help, Bad };

Choice decide(int argc, char** argv, uint16_t* drive) {
    *drive = kDriveA;
    if (argc < 2) return Choice::Drive;
    const char* a = argv[1];
    switch (a[0]) {
        case 'A': case 'a': *drive = kDriveA; return Choice::Drive;
        case 'B': case 'b': *drive = kDriveB; return Choice::Drive;
        case '/': case '-':
            return a[1] == 'H' || a[1] == 'h' || a[1] == '?' ? Choice::Help : Choice::Bad;
        default: return Choice::Bad;
    }
}

void show_help() {
    out_text("\n Orvanta Diskseed: Creates bootstrap loader on crisis diskette.");
    out_text("\n (C) Copyright Orvanta. All rights reserved.");
    out_text("\n Distributed with the Orvanta flash utility for recovering boards.");
    out_text("\n     Creates a bootstrap loader in sector zero of a diskette.");
    out_text("\n     The bootstrp loads and executes the first file in the root");
    out_text("\n     directory of the diskette.\n");
}

void show_syntax() {
    out_text("\n SYNTAX:    diskseed [switch]");
    out_text("\n Switch:");
    out_text("\n   /h, -h or /? for help.");
    out_text("\n    a: or b: for drive (default a:).\n");
}

// Reads the template one character at a time; positions past the end of a short
// file keep the end-of-file value as the byte FFh. Only the first sector's worth
// of a longer file is used. A read that DOS refuses is not the end of the file:
// the template is then unusable and nothing is installed, with the message of a
// template that cannot be opened (a loader padded with FFh where its code should
// be would not boot, yet would be reported as installed).
bool read_template() {
    DiskseedData& d = data();
    InStream& f = d.local_file;
    bool usable = stream_open(f, d.template_name);
    for (uint16_t i = 0; usable && i < kSectorBytes; ++i) d.boot_template[i] = uint8_t(stream_getc(f));
    usable = usable && !f.failed;
    stream_close(f);
    if (!usable) out_text("\n Unable to open crisboot.bin or file not found.\n");
    return usable;
}

bool install_boot_sector(uint16_t drive) {
    out_text("\n Installing boot sector on diskette drive ");
    out_char(char('A' + drive));
    out_text(". ");
    if (!read_template()) return false;

    DiskseedData& d = data();
    uint8_t* sector = dma_safe(d.sector_area);
    DiskRequest q = first_sector_request(drive, sector);
    if (disk_service(kDiskRead, q) != 0) {
        out_text("\n Diskette Read Failure.\n");
        return false;
    }
    for (uint16_t i = 0; i < kSectorBytes; ++i)
        if (i < kKeptFirst || i > kKeptLast) sector[i] = d.boot_template[i];
    if (disk_service(kDiskVerify, q) != 0 || disk_service(kDiskWrite, q) != 0) {
        out_text("\n Diskette Write Failure.\n");
        return false;
    }
    out_text("\n Boot sector installed successfully.\n");
    return true;
}

// Compares the diskette's copy with the local one over the local file's length.
bool compare_file(char* diskette_path, uint16_t drive) {
    DiskseedData& d = data();
    InStream& diskette_file = d.diskette_file;
    InStream& local_file = d.local_file;
    uint8_t* diskette_piece = d.diskette_piece;
    uint8_t* local_piece = d.local_piece;
    diskette_path[0] = char('A' + drive);
    out_text("\n    ");
    out_text(diskette_path);
    if (!stream_open(diskette_file, diskette_path)) return false;
    if (!stream_open(local_file, diskette_path + kLocalPathSkip)) {
        stream_close(diskette_file);
        return false;
    }
    uint32_t remaining = 0;
    bool measured = stream_length(local_file, &remaining);
    while (measured && remaining > 0) {
        uint16_t n = remaining < kSectorBytes ? uint16_t(remaining) : kSectorBytes;
        if (stream_read(diskette_file, diskette_piece, n) < n) break;
        if (stream_read(local_file, local_piece, n) < n) break;
        bool same = true;
        for (uint16_t i = 0; i < n && same; ++i) same = diskette_piece[i] == local_piece[i];
        if (!same) break;
        remaining -= n;
    }
    stream_close(diskette_file);
    stream_close(local_file);
    return measured && remaining == 0;
}

// Resets the drive, reads its first sector once and compares the three files.
bool verify_installed_files(uint16_t drive) {
    DiskRequest q = first_sector_request(drive, dma_safe(data().check_area));
    bool reset = false;
    for (int attempt = 0; attempt < kResetAttempts && !reset; ++attempt) reset = disk_service(kDiskReset, q) == 0;
    if (!reset) return false;
    if (disk_service(kDiskRead, q) != 0) {
        out_text("\n Diskette Read Failure.\n");
        return false;
    }
    for (auto& path : data().verified_files)
        if (!compare_file(path, drive)) return false;
    out_text("\n Verified files successfully.\n");
    return true;
}

}  // namespace

int run(int argc, char** argv) {
    set_names();
    uint16_t drive;
    switch (decide(argc, argv, &drive)) {
        case Choice::Help:
            show_help();
            show_syntax();
            return kExitOk;
        case Choice::Bad:
            out_text("\n Bad switch or illigal drive name.\n");
            show_syntax();
            return kExitBadArgument;
        case Choice::Drive: break;
    }
    if (!install_boot_sector(drive)) return kExitInstallFailed;
    out_text("\n Verifying installed files.");
    if (!verify_installed_files(drive)) return kExitVerifyFailed;
    return kExitOk;
}

}  // namespace diskseed
