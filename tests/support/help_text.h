// The help screen as it must reach standard output, byte for byte: every line
// ends in CR LF except the last. Written out here on its own, not taken from the
// program, so that a test compares two copies.
#pragma once
#include <string>
#include <vector>

namespace helptext {

inline std::string expected() {
    static const std::vector<std::string> lines = {
        "OrvantaTorvex Utility 4.0 Release 1.84 3A16",
        "(C) Copyright Orvanta. All rights reserved.",
        "",
        "USAGE:  TORVEX [options] [@rspfile] [romfile]",
        "     romfile    Override the default BIOS ROM image name BIOS.ROM with \"file\".",
        "     @rspfile   Response file containing more options",
        "     /A         No auto-sensing, use PLATFORM.BIN parameters only.",
        "     /B=name    Override the default filename PLATFORM.BIN with \"name\".",
        "     /BU[=name] Backup flash memory into BIOS.BAK before programming.",
        "                If \"name\" specified, override the default filename BIOS.BAK.",
        "     /C         Clear CMOS checksum after programming.",
        "     /CS        Verify BIOS ROM image checksum.",
        "     /CZ        Clear all CMOS locations after programming.",
        "     /DEV       List flash devices currently supported by TORVEX.",
        "     /H or /?   Help screen.",
        "     /I         Verify image size matches flash part size.",
        "     /L         Use for legacy free system only.",
        "     /MFG       Manufacturing mode - Automatically reboot without keypress.",
        "     /N         Program only if BIOS.ROM is different than system BIOS.",
        "     /NOB       Do not allow an older bios from being flashed to the platform.",
        "     /NOBIOSINFO  Do not display bios date and part number while flashing.",
        "     /O         Override (disable) all options from PLATFORM.BIN.",
        "     /P         Production mode (minimize messages and delays).",
        "     /PF=\"opts\" Platform specific string \"opts\" passed to platform.",
        "     /PN        Program only if same BIOS part number.",
        "     /RO[=name] Read contents of flash part and save to a file.",
        "     /Rn        Retry flashing a block n times if flash fails.",
        "     /S         Silent operation (turn off speaker).",
        "     /SE        Do a sector erase for the Atmel 49F002 flash part.",
        "     /SO=[NORMAL|COMPAT]  Select Operation of multiple part support.",
        "     /SWAP=NO   Disable Axx swapping.",
        "     /V         Verify each block after programming it.",
        "     /Z         Zero before erasing a block.",
        "To FLASH a part you also need the following files:",
        "     1) PLATFORM.BIN (manufacturer specific initialization file)",
        "     2) BIOS.ROM (BIOS ROM image file)",
    };
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        text += lines[i];
        if (i + 1 < lines.size()) text += "\r\n";
    }
    return text;
}

}  // namespace helptext
