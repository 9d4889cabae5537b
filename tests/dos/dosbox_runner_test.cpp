// The DOSBox runner with a small DOS program of our own: exit statuses across the
// byte's range, the captured standard output, the DOS start-up's argument
// splitting, the time-out, and a clean test directory afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/dosbox.h"
#include "tests/support/paths.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kProgram = "EXITCODE.EXE";

class DosboxRunner : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dosbox_available()) << "dosbox is not on PATH: the real-DOS tests need the Debian package dosbox";
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = testpaths::scratch_dir(name);
        stage_dos_exe(kProgram, dir_);
    }

    std::vector<std::string> files_in_dir() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        return names;
    }

    std::string dir_;
};

TEST_F(DosboxRunner, ReportsExitStatusAndStandardOutput) {
    struct Case {
        const char* args;
        int status;
        const char* output;
    } cases[] = {
        {"", 0, ""},
        {"0", 0, "0\r\n"},
        {"7 alpha", 7, "7\r\nalpha\r\n"},
        {"207 c:\\x\\plat.bin", 207, "207\r\nc:\\x\\plat.bin\r\n"},
        {"255 \"/DEBUG CS R\" last", 255, "255\r\n/DEBUG CS R\r\nlast\r\n"},
    };
    for (const Case& c : cases) {
        std::string command = std::string(kProgram) + (*c.args ? " " : "") + c.args;
        SCOPED_TRACE(command);
        DosboxResult r = run_in_dosbox(dir_, command);
        ASSERT_TRUE(r.ran) << r.log;
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_status, c.status);
        EXPECT_EQ(r.stdout_text, c.output);
        // The runner's batch, output and status files are not left in the test's directory.
        EXPECT_EQ(files_in_dir(), std::vector<std::string>{kProgram});
    }
}

TEST_F(DosboxRunner, KillsAHangingProgramAtTheTimeOut) {
    DosboxOptions options;
    options.timeout_s = 2;
    DosboxResult r = run_in_dosbox(dir_, std::string(kProgram) + " hang", options);
    EXPECT_FALSE(r.ran);
    EXPECT_TRUE(r.timed_out);
    EXPECT_NE(r.log.find("killed after 2 s"), std::string::npos) << r.log;
    EXPECT_EQ(files_in_dir(), std::vector<std::string>{kProgram});
}

TEST_F(DosboxRunner, RefusesAMissingProgramOrAnOverlongTail) {
    DosboxResult missing = run_in_dosbox(dir_, "NOSUCH.EXE 1");
    EXPECT_FALSE(missing.ran);
    EXPECT_NE(missing.log.find("NOSUCH.EXE"), std::string::npos) << missing.log;

    DosboxResult too_long = run_in_dosbox(dir_, std::string(kProgram) + " " + std::string(130, 'x'));
    EXPECT_FALSE(too_long.ran);
    EXPECT_NE(too_long.log.find("126"), std::string::npos) << too_long.log;
}

TEST_F(DosboxRunner, XmsOptionReachesDos) {
    constexpr int kXmsPresent = 0x80;  // AL of INT 2Fh AX=4300h with a driver
    for (bool xms : {false, true}) {
        SCOPED_TRACE(xms ? "xms on" : "xms off");
        DosboxOptions options;
        options.xms = xms;
        DosboxResult r = run_in_dosbox(dir_, std::string(kProgram) + " xms", options);
        ASSERT_TRUE(r.ran) << r.log;
        EXPECT_EQ(r.exit_status == kXmsPresent, xms) << "status " << r.exit_status;
    }
}

}  // namespace
