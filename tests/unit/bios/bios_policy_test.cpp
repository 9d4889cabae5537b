// The update policy rules and the new-BIOS line on the host build: the running
// BIOS is the board's image at E0000h-FFFFFh, the new image lies in the buffer.
#include <gtest/gtest.h>

#include <optional>

#include "bios/image_blocks.h"
#include "bios/update_policy.h"
#include "console/screen.h"
#include "state/errors.h"
#include "tests/unit/bios/bios_harness.h"

namespace {

using biostest::Description;

struct Sys {
    std::string part = "AB123CDE";
    std::string date = "01/01/26";
    std::string time = "00:00:00";
    uint32_t at = 0x1F000;
};

Description image_with(const std::optional<Sys>& s) {
    Description d;
    d.size = 0x20000;
    d.standard = biosbuild::Sum::Leave;
    if (s) {
        biosbuild::System sys;
        sys.at = s->at;
        sys.part_number = s->part;
        sys.date = s->date;
        sys.time = s->time;
        d.system = sys;
    }
    return d;
}

struct Checked {
    pcsim::RunEnd end;
    int16_t error = 0;
    char mode = 0;
    bool ok() const { return end.kind == pcsim::EndKind::Exit && end.status == -1; }
};

Checked check(const std::optional<Sys>& running, const std::optional<Sys>& fresh, RunOptions set, RunOptions clear = 0,
              char mode = '0') {
    pcsim::Machine m(biostest::board_with_bios(biostest::build(image_with(running))));
    Checked c;
    c.end = harness::run_on(m, [&] {
        RunState& rs = run_state();
        rs.options = (rs.options | kStartOptions | set) & ~clear;
        rs.update_mode = mode;
        biostest::stage(m, biostest::build(image_with(fresh)));
        try {
            check_update_policy();
        } catch (...) {
            c.error = rs.error_code;
            throw;
        }
        c.mode = rs.update_mode;
    });
    return c;
}

Sys part(const char* p) {
    Sys s;
    s.part = p;
    return s;
}
Sys dated(const char* d) {
    Sys s;
    s.date = d;
    return s;
}

TEST(UpdatePolicy, PartNumberKeys) {
    struct Case {
        const char* running;
        const char* fresh;
        int16_t error;
    };
    const Case cases[] = {
        {"AB123CDE", "XY123ZZZ", 0},
        {"AB123CDE", "XY124ZZZ", ERR_PART_NUMBER},
        {"AB123CDE", "TEST5123", 0},
        {"AB123CDE", "DEVEL123", 0},
        {"TEST5123", "AB123CDE", 0},
        {"AB123CDE", "test5123", ERR_PART_NUMBER},  // upper case only
        {"AB123CDE", "DEVE1123", ERR_PART_NUMBER},  // "DEVE" is neither prefix
    };
    for (const Case& c : cases) {
        Checked r = check(part(c.running), part(c.fresh), 0);
        if (c.error)
            EXPECT_EQ(r.error, c.error) << c.running << " " << c.fresh;
        else
            EXPECT_TRUE(r.ok()) << c.running << " " << c.fresh << ": " << r.error;
    }
}

TEST(UpdatePolicy, RulesOffOrNoRunningBlockCompareNothing) {
    // /NOCHK alone: not even the image's BCPSYS is looked for.
    EXPECT_TRUE(check(part("AB123CDE"), std::nullopt, 0, OPT_SAME_PART_NUMBER).ok());
    // A running BIOS without BCPSYS: every rule is skipped.
    EXPECT_TRUE(check(std::nullopt, std::nullopt, OPT_NO_OLDER | OPT_ONLY_IF_DIFFERENT).ok());
    EXPECT_TRUE(check(std::nullopt, part("XY999ZZZ"), 0).ok());
    // A rule on, the running BIOS has BCPSYS, the image none.
    EXPECT_EQ(check(part("AB123CDE"), std::nullopt, 0).error, ERR_NO_BCPSYS);
    // Mode '1': nothing applies.
    EXPECT_TRUE(check(part("AB123CDE"), part("XY999ZZZ"), OPT_NO_OLDER, 0, '1').ok());
}

TEST(UpdatePolicy, OlderDates) {
    struct Case {
        const char* running;
        const char* fresh;
        int16_t error;
    };
    const Case cases[] = {
        {"12/31/99", "01/01/00", 0},             {"01/01/00", "12/31/99", ERR_IMAGE_OLDER},
        {"05/10/98", "05/10/98", 0},             {"05/10/98", "04/20/98", ERR_IMAGE_OLDER},
        {"05/10/98", "06/01/98", 0},             {"05/10/98", "05/09/98", ERR_IMAGE_OLDER},
        {"01/01/79", "01/01/80", ERR_IMAGE_OLDER},  // 2079 against 1980
        // Dates that do not read as numbers count as 0/0/2000 on both sides.
        {"xx/yy/zz", "ab/cd/ef", 0},             {"05/10/98", "xx/yy/zz", 0},
        {"05/10/26", "05/10", ERR_IMAGE_OLDER},  // the missing year reads 0: 2000
    };
    for (const Case& c : cases) {
        Checked r = check(dated(c.running), dated(c.fresh), OPT_NO_OLDER);
        if (c.error)
            EXPECT_EQ(r.error, c.error) << c.running << " " << c.fresh;
        else
            EXPECT_TRUE(r.ok()) << c.running << " " << c.fresh << ": " << r.error;
    }
}

TEST(UpdatePolicy, DateReading) {
    struct Case {
        const char* text;
        int16_t month, day, year;
    };
    const Case cases[] = {
        {"12/31/99", 12, 31, 1999}, {"01/01/00", 1, 1, 2000}, {"1/2/05", 1, 2, 2005}, {" 7/ 4/79", 7, 4, 2079},
        {"02/03/2026", 2, 3, 2026}, {"xx/yy/zz", 0, 0, 2000}, {"12-31-99", 12, 0, 2000},
    };
    for (const Case& c : cases) {
        const BiosDate d = bios_date_read(c.text);
        EXPECT_EQ(d.month, c.month) << c.text;
        EXPECT_EQ(d.day, c.day) << c.text;
        EXPECT_EQ(d.year, c.year) << c.text;
    }
}

TEST(UpdatePolicy, DifferentVersionRule) {
    Sys same;
    EXPECT_EQ(check(same, same, OPT_ONLY_IF_DIFFERENT).error, ERR_SAME_VERSION);
    Sys later = same;
    later.time = "00:00:01";
    EXPECT_TRUE(check(same, later, OPT_ONLY_IF_DIFFERENT).ok());
    // The block at E0000h-EFFFFh wins over one in the top 64 KB.
    Sys low = same;
    low.at = 0x0F000;
    low.part = "QQ123QQQ";
    Description running = image_with(low);
    running.patches.push_back({0x1F000, {'B', 'C', 'P', 'S', 'Y', 'S'}});
    pcsim::Machine m(biostest::board_with_bios(biostest::build(running)));
    pcsim::RunEnd end = harness::run_on(m, [&] {
        run_state().options |= OPT_ONLY_IF_DIFFERENT;
        biostest::stage(m, biostest::build(image_with(low)));
        check_update_policy();
    });
    EXPECT_EQ(end.status, 256 + ERR_SAME_VERSION);
}

TEST(NewBiosInfo, CentredOnRow22InWhiteOnBlue) {
    auto row22 = [](pcsim::Machine& m, uint8_t* attribute) {
        const uint8_t* row = m.memory().low() + 0xB8000 + 22 * 160;
        std::string s;
        for (int c = 0; c < 80; ++c) s += char(row[2 * c]);
        *attribute = row[2 * 40 + 1];
        return s;
    };
    struct Case {
        std::optional<Sys> sys;
        RunOptions options;
        bool shown;
    };
    Sys s;
    s.date = "12/18/26";
    s.time = "10:20:30";
    s.part = "AB123CDE";
    const Case cases[] = {{s, 0, true}, {s, OPT_NO_BIOS_INFO, false}, {std::nullopt, 0, false}};
    for (const Case& c : cases) {
        pcsim::Machine m(biostest::board_with_bios({}));
        harness::run_to_completion(m, [&] {
            screen_open();
            run_state().options |= c.options;
            biostest::stage(m, biostest::build(image_with(c.sys)));
            show_new_bios_info();
        });
        uint8_t attribute = 0;
        const std::string row = row22(m, &attribute);
        const std::string line = "New BIOS  Date, Time, Part Number:  12/18/26 10:20:30 AB123CDE";
        if (c.shown) {
            const size_t at = (80 - line.size()) / 2;
            EXPECT_EQ(row.substr(at, line.size()), line);
            EXPECT_EQ(attribute, 0x1F);
        } else {
            EXPECT_EQ(row.find("New BIOS"), std::string::npos);
        }
    }
}

}  // namespace
