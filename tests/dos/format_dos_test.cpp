// The formatter as built for DOS, run in DOSBox, against the C library on the host.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "tests/dosprog/format_cases.h"
#include "tests/support/dosbox.h"
#include "tests/support/format_reference.h"
#include "tests/support/paths.h"

namespace {

TEST(DosFormat, MatchesTheCLibrary) {
    ASSERT_TRUE(dosbox_available()) << "dosbox is not on PATH: the real-DOS tests need the Debian package dosbox";
    std::string expected;
    format_cases([&](uint16_t size, const char* fmt, auto... args) {
        char buf[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        snprintf(buf, size, libc_format_of(fmt).c_str(), args...);
#pragma GCC diagnostic pop
        expected += buf;
        expected += "\r\n";
    });
    std::string dir = testpaths::scratch_dir("DosFormat.MatchesTheCLibrary");
    stage_dos_exe("FMTCHECK.EXE", dir);
    DosboxResult r = run_in_dosbox(dir, "FMTCHECK.EXE");
    ASSERT_TRUE(r.ran) << r.log;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.stdout_text, expected);
}

}  // namespace
