// The help screen: two texts on standard output, then the end of the program with
// exit status 255. The texts list the options a user needs; the DMI options,
// /MODE=n, /DEBUG, /EXIT, /NOCHK, /NOQUERY, /REMOTE, /REBO and /X are accepted
// without being listed.
#include "machine/dos.h"
#include "run/command_line.h"

namespace {

constexpr uint8_t kHelpExitStatus = 255;

const char kHelpFirst[] =
    "OrvantaTorvex Utility 4.0 Release 1.84 3A16\n"
    "(C) Copyright Orvanta. All rights reserved.\n"
    "\n"
    "USAGE:  TORVEX [options] [@rspfile] [romfile]\n"
    "     romfile    Override the default BIOS ROM image name BIOS.ROM with \"file\".\n"
    "     @rspfile   Response file containing more options\n"
    "     /A         No auto-sensing, use PLATFORM.BIN parameters only.\n"
    "     /B=name    Override the default filename PLATFORM.BIN with \"name\".\n"
    "     /BU[=name] Backup flash memory into BIOS.BAK before programming.\n"
    "                If \"name\" specified, override the default filename BIOS.BAK.\n"
    "     /C         Clear CMOS checksum after programming.\n"
    "     /CS        Verify BIOS ROM image checksum.\n"
    "     /CZ        Clear all CMOS locations after programming.\n"
    "     /DEV       List flash devices currently supported by TORVEX.\n"
    "     /H or /?   Help screen.\n"
    "     /I         Verify image size matches flash part size.\n"
    "     /L         Use for legacy free system only.\n"
    "     /MFG       Manufacturing mode - Automatically reboot without keypress.\n"
    "     /N         Program only if BIOS.ROM is different than system BIOS.\n"
    "     /NOB       Do not allow an older bios from being flashed to the platform.\n"
    "     /NOBIOSINFO  Do not display bios date and part number while flashing.\n"
    "     /O         Override (disable) all options from PLATFORM.BIN.\n";

// No line feed after the last line.
const char kHelpSecond[] =
    "     /P         Production mode (minimize messages and delays).\n"
    "     /PF=\"opts\" Platform specific string \"opts\" passed to platform.\n"
    "     /PN        Program only if same BIOS part number.\n"
    "     /RO[=name] Read contents of flash part and save to a file.\n"
    "     /Rn        Retry flashing a block n times if flash fails.\n"
    "     /S         Silent operation (turn off speaker).\n"
    "     /SE        Do a sector erase for the Atmel 49F002 flash part.\n"
    "     /SO=[NORMAL|COMPAT]  Select Operation of multiple part support.\n"
    "     /SWAP=NO   Disable Axx swapping.\n"
    "     /V         Verify each block after programming it.\n"
    "     /Z         Zero before erasing a block.\n"
    "To FLASH a part you also need the following files:\n"
    "     1) PLATFORM.BIN (manufacturer specific initialization file)\n"
    "     2) BIOS.ROM (BIOS ROM image file)";

}  // namespace

void show_help() {
    stdout_write(kHelpFirst);
    stdout_write(kHelpSecond);
    program_exit(kHelpExitStatus);
}
