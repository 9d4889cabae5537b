// pcsim's part table. Figures are the datasheets' (typical times); where no
// document was found for a part's codes, geometry or times, the row says so
// (kUndocumented and its note) and takes them from the datasheet family the part
// belongs to. Erase units are listed from the lowest address up.
//
// Command-address masks: 7FFFh for parts that decode A14-A0 (only 5555h/2AAAh
// work), 7FFh for A10-A0 (5555h/2AAAh and 555h/2AAh both work), FFFh with
// 555h/2AAh for AMIC (A11-A0: 555h works, 2AAAh does not), FFFh with AAAh/555h
// for 16-bit parts in byte mode (A10-A-1), FFFh with 555h/AAAh for the parts
// documented that way.
#include "sim/flash/flash_parts.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "sim/board/clock.h"

namespace pcsim {

namespace {

constexpr uint32_t kMaskA14 = 0x7FFF, kMaskA10 = 0x7FF, kMaskA11 = 0xFFF;

constexpr ChipTimes times(uint64_t program_us, uint64_t sector_ms, uint64_t chip_ms) {
    return ChipTimes{program_us * kUs, sector_ms * kMs, chip_ms * kMs, 0, 0};
}
constexpr ChipTimes page_times(uint64_t page_ms, uint64_t window_us, uint64_t chip_ms) {
    return ChipTimes{0, 0, chip_ms * kMs, page_ms * kMs, window_us * kUs};
}
// The documented maxima (0: none in the datasheet) beside the typical figures.
constexpr ChipTimes maxima(ChipTimes t, uint64_t program_us, uint64_t sector_ms, uint64_t chip_ms) {
    t.program_max_ns = program_us * kUs;
    t.sector_erase_max_ns = sector_ms * kMs;
    t.chip_erase_max_ns = chip_ms * kMs;
    return t;
}
// A row with the datasheets its facts come from.
ChipPart src(ChipPart p, const char* source, uint32_t lock_kb = 0) {
    p.source = source;
    p.lock_kb = lock_kb;
    return p;
}

// Rows by family. J: JEDEC at 5555h/2AAAh (A14-A0). A: JEDEC at 555h/2AAh
// (A10-A0). X: 16-bit JEDEC part, byte mode at AAAh/555h.
ChipPart J(const char* name, uint8_t mfg, uint8_t dev, uint32_t kb, const char* layout, ChipTimes t, uint32_t flags,
           uint32_t boot_kb = 0, const char* note = "") {
    return ChipPart{name, mfg, dev, 0, kb, ChipFamily::Jedec, layout, kMaskA14, 0x5555, 0x2AAA, 0, t, flags, boot_kb, note};
}
ChipPart A(const char* name, uint8_t mfg, uint8_t dev, uint32_t kb, const char* layout, ChipTimes t, uint32_t flags,
           uint32_t boot_kb = 0, const char* note = "") {
    return ChipPart{name, mfg, dev, 0, kb, ChipFamily::Jedec, layout, kMaskA10, 0x555, 0x2AA, 0, t, flags, boot_kb, note};
}
ChipPart X(const char* name, uint8_t mfg, uint8_t dev, uint16_t dev_word, uint32_t kb, const char* layout, ChipTimes t,
           uint32_t flags, const char* note = "") {
    return ChipPart{name, mfg, dev, dev_word, kb, ChipFamily::Jedec, layout, kMaskA11, 0xAAA, 0x555, 0,
                    t, flags | kByteWord, 0, note};
}
ChipPart P(const char* name, uint8_t mfg, uint8_t dev, uint32_t kb, uint32_t page, ChipTimes t, uint32_t flags,
           uint32_t boot_kb = 0, const char* note = "") {
    return ChipPart{name, mfg, dev, 0, kb, ChipFamily::PageWrite, "chip", kMaskA14, 0x5555, 0x2AAA, page, t, flags,
                    boot_kb, note};
}
ChipPart A(const char* name, uint8_t mfg, uint8_t dev, uint32_t kb, const char* layout, ChipTimes t, uint32_t flags,
           const char* note) {
    return A(name, mfg, dev, kb, layout, t, flags, 0, note);
}
ChipPart F(const char* name, uint8_t mfg, uint8_t dev, uint32_t kb, uint64_t erase_ms, const char* note = "",
           uint32_t flags = 0) {
    // The erase time is the total erase-pulse time the array needs.
    return ChipPart{name, mfg, dev, 0, kb, ChipFamily::FirstGen, "chip", 0, 0, 0, 0, times(10, erase_ms, erase_ms),
                    flags, 0, note};
}
ChipPart E(const char* name, uint8_t mfg, uint8_t dev, uint32_t kb, ChipTimes t, uint32_t flags, const char* note = "") {
    return ChipPart{name, mfg, dev, 0, kb, ChipFamily::Embedded12V, "chip", 0, 0, 0, 0, t, flags, 0, note};
}
ChipPart I(const char* name, uint8_t mfg, uint8_t dev, uint16_t dev_word, uint32_t kb, const char* layout, ChipTimes t,
           uint32_t flags, uint32_t boot_kb = 0, const char* note = "") {
    return ChipPart{name, mfg, dev, dev_word, kb, ChipFamily::IntelStatus, layout, 0, 0, 0, 0, t, flags, boot_kb, note};
}

ChipPart P(const char* name, uint8_t mfg, uint8_t dev, uint32_t kb, uint32_t page, ChipTimes t, uint32_t flags,
           const char* note) {
    return P(name, mfg, dev, kb, page, t, flags, 0, note);
}

constexpr const char* kT256 = "64Kx3,32K,8Kx2,16K";
constexpr const char* kB256 = "16K,8Kx2,32K,64Kx3";
constexpr const char* kT512 = "64Kx7,32K,8Kx2,16K";
constexpr const char* kB512 = "16K,8Kx2,32K,64Kx7";
constexpr const char* kBx256T = "128K,96K,8Kx2,16K";
constexpr const char* kBx256B = "16K,8Kx2,96K,128K";
constexpr const char* kBx512T = "128Kx3,96K,8Kx2,16K";
constexpr const char* kBx512B = "16K,8Kx2,96K,128Kx3";

constexpr ChipTimes kAmd = times(10, 1000, 7000);        // Am29F0xx family, typical
constexpr ChipTimes kSst39 = maxima(times(14, 18, 70), 20, 0, 0);  // SST39SF/VF: 20 us maximum per byte
constexpr ChipTimes kSst49 = times(14, 18, 70);          // SST49LF: typical figures only
constexpr ChipTimes kMx = times(7, 1000, 7000);          // MX29F001/002/004: 7 us per byte typical
constexpr ChipTimes kAt49 = times(50, 10000, 10000);     // AT49F040: 50 us per byte, 10 s chip erase
constexpr ChipTimes kAt49f001 = times(10, 10000, 10000); // AT49F001: 10 us per byte, 10 s erase cycle
constexpr ChipTimes kIntelBx = times(10, 1000, 0);       // boot-block parts (unverified: family figures)
constexpr ChipTimes kIntelFwh = times(10, 1000, 0);
constexpr ChipTimes kEmbedded = times(14, 0, 5000);      // Am28F256A: 14 us per pass, 5 s erase with preprogramming

constexpr uint32_t kUndoc = kUndocumented;

// Sources: the datasheets behind the rows (what each says that the row uses).
constexpr const char* kSrcSst39 =
    "SST39SF010A/020A/040 data sheet (S71147, DS25022): 5555h/2AAAh (A14-A0), 4 KB sectors; byte program 14 us "
    "typical, completed within 20 us; sector 18 ms, chip 70 ms typical (no erase maxima in the text reached)";
constexpr const char* kSrcSst49 =
    "SST49LF002A-008A data sheets (S71161, DS25085): 4 KB sectors (30h), blocks by 50h, chip erase in PP mode "
    "only; 14 us, 18 ms, 70 ms typical; no maxima in the text reached";
constexpr const char* kSrcMx =
    "MX29F001T/B, MX29F002T/B, MX29F004T/B data sheets: byte program 7 us typical; auto erase of sectors and chip; "
    "erase suspend, with reads of and programs into sectors not being erased";
constexpr const char* kSrcAmd002 =
    "Am29F002B/NB data sheet (21527): 16K, 8Kx2, 32K, 64Kx3; A17-A11 don't care; erase suspend reads or programs "
    "sectors not being erased";
constexpr const char* kSrcAmd040 =
    "Am29F040B data sheet (21445): eight 64 KB sectors; DQ2 second toggle bit; programs in erase-suspend mode";
constexpr const char* kSrcAmd400 =
    "Am29F400B data sheet: 16K, 8Kx2, 32K, 64Kx7 (byte mode); erase suspend reads or programs other sectors";
constexpr const char* kSrcStrata =
    "28F320J5/28F640J5 data sheet: codes 89h, 14h/15h, A0 not used for identification; 28F320J3A family and "
    "28F160S5/320S5 data sheets: Write to Buffer (E8h at the block, XSR.7 buffer available, count - 1, the data, "
    "D0h; anything else is an invalid command sequence), programs during a suspended block erase; the 32-byte "
    "buffer size is the family's, not found in the J5 text reached";
constexpr const char* kSrcAlv040 =
    "Am29LV040B data sheet: byte program 9 us typical, 300 us maximum; sector erase 0.7 s typical, 15 s "
    "maximum; chip erase 11 s typical";

std::vector<ChipPart> build() {
    return {
        // ---- 12 V pulse-and-verify ----
        F("AM28F256", 0x01, 0xA1, 32, 1000),
        F("AM28F512", 0x01, 0x25, 64, 1000, "codes from the device table; times of the 28F512", kUndoc),
        F("AM28F010", 0x01, 0xA7, 128, 1000),
        F("AM28F020", 0x01, 0x2A, 256, 1000),
        F("I28F256", 0x89, 0xB9, 32, 1000, "codes from the device table; times of the 28F256", kUndoc),
        F("I28F512", 0x89, 0xB8, 64, 1000),
        F("I28F010", 0x89, 0xB4, 128, 1000),
        F("I28F020", 0x89, 0xBD, 256, 2000),
        F("IS28F010", 0xD5, 0xB4, 128, 1000, "no datasheet found: modelled as a 28F010", kUndoc),
        F("IS28F020", 0xD5, 0xBD, 256, 2000, "no datasheet found: modelled as a 28F020", kUndoc),
        F("CAT28F512", 0x31, 0xB8, 64, 1000, "times unverified: those of the 28F512", kUndoc),
        F("CAT28F010", 0x31, 0xB4, 128, 1000, "no datasheet found: modelled as a 28F010", kUndoc),
        F("CAT28F015", 0x31, 0xB1, 192, 1500, "no datasheet found: a 28F010-style part of 192 KB", kUndoc),
        F("CAT28F020", 0x31, 0xBD, 256, 2000, "no datasheet found: modelled as a 28F020", kUndoc),
        F("M5M28F101", 0x1C, 0xD0, 128, 1000, "no datasheet found: modelled as a 28F010", kUndoc),
        F("M28F101", 0x20, 0x07, 128, 1000),
        // ---- 12 V embedded program and erase ----
        E("AM28F010A", 0x01, 0xA2, 128, kEmbedded, 0, "command bytes (10h, 30h 30h) from the family, not found in the sheet"),
        E("AM28F020A", 0x01, 0x29, 256, kEmbedded, 0, "command bytes (10h, 30h 30h) from the family, not found in the sheet"),
        E("MX28F1000", 0xC2, 0x11, 128, kEmbedded, kPulseCommands | kUndoc,
          "automatic and pulse commands; blocks and ID mode not documented: chip erase only"),
        E("MX28F2000", 0xC2, 0x2A, 256, kEmbedded, kPulseCommands | kUndoc, "as MX28F1000, 256 KB"),
        // ---- JEDEC byte program, sector and chip erase ----
        J("AM29F010", 0x01, 0x20, 128, "16Kx8", kAmd, kEraseSuspend),
        src(A("AM29F002T", 0x01, 0xB0, 256, kT256, kAmd, kEraseSuspend | kProgramInSuspend), kSrcAmd002),
        src(A("AM29F002B", 0x01, 0x34, 256, kB256, kAmd, kEraseSuspend | kProgramInSuspend), kSrcAmd002),
        A("AM29F002BXT", 0x01, 0xDC, 256, kT256, kAmd, kEraseSuspend | kUndoc, "codes not documented: a 29F002T"),
        A("AM29F002BXB", 0x01, 0x5D, 256, kB256, kAmd, kEraseSuspend | kUndoc, "codes not documented: a 29F002B"),
        A("AM29LV004T", 0x01, 0xB5, 512, kT512, kAmd, kEraseSuspend),
        src(A("AM29LV040B", 0x01, 0x4F, 512, "64Kx8", maxima(times(9, 700, 11000), 300, 15000, 0),
              kEraseSuspend | kToggleDq2),
            kSrcAlv040),
        A("AM29F004BXT", 0x01, 0x77, 512, kT512, kAmd, kEraseSuspend | kUndoc, "codes not documented: a 29LV004T layout"),
        src(X("AM29F400T", 0x01, 0x23, 0x2223, 512, kT512, kAmd, kEraseSuspend | kProgramInSuspend), kSrcAmd400),
        X("AM29F800T", 0x01, 0xD6, 0x22D6, 1024, "64Kx15,32K,8Kx2,16K", kAmd, kEraseSuspend | kUndoc, "geometry not documented"),
        src(J("AM29F040", 0x01, 0xA4, 512, "64Kx8", kAmd, kEraseSuspend | kProgramInSuspend), kSrcAmd040),
        X("AM29F160DT", 0x01, 0xD2, 0x22D2, 2048, "64Kx31,32K,8Kx2,16K", kAmd, kEraseSuspend | kUndoc, "geometry not documented"),
        A("AM29F032B", 0x01, 0x41, 4096, "64Kx64", kAmd, kEraseSuspend | kUndoc, "geometry not documented: uniform 64 KB"),
        X("AM29F200T", 0x01, 0x51, 0x2251, 256, kT256, kAmd, kEraseSuspend | kUndoc, "geometry not documented"),
        A("AS29F002T", 0x52, 0xB0, 256, kT256, kAmd, kUndoc, "no datasheet found: a 29F002T"),
        A("A29040", 0x37, 0x86, 512, "64Kx8", kAmd, kIdContinuation3),
        ChipPart{"A290021T", 0x37, 0x8C, 0, 256, ChipFamily::Jedec, kT256, kMaskA11, 0x555, 0x2AA, 0, kAmd,
                 kIdContinuation3, 0, "decodes A11-A0 in command cycles: 555h works, 2AAAh does not"},
        A("BM29FS020", 0xDC, 0x02, 256, "64Kx4", kAmd, kUndoc, "no datasheet found: uniform 64 KB JEDEC part"),
        A("BM29FS040", 0xDC, 0x04, 512, "64Kx8", kAmd, kUndoc, "no datasheet found: uniform 64 KB JEDEC part"),
        A("BM29F040", 0xAD, 0x40, 512, "64Kx8", kAmd, 0),
        ChipPart{"EN29F040", 0x1C, 0x04, 0, 512, ChipFamily::Jedec, "64Kx8", kMaskA10, 0x555, 0x2AA, 0, kAmd,
                 kIdAt100h | kEraseSuspend, 0, "reads 7Fh at 0 and 1; its codes 1Ch and 04h at 100h and 101h"},
        X("MBM29F200T", 0x04, 0x51, 0x2251, 256, kT256, kAmd, kUndoc, "geometry not documented"),
        A("MBM29F002T", 0x04, 0xB0, 256, kT256, kAmd, kUndoc, "no datasheet found: a 29F002T"),
        X("MBM29F400TC", 0x04, 0x23, 0x2223, 512, kT512, kAmd, 0),
        A("MBM29F040C", 0x04, 0xA4, 512, "64Kx8", kAmd, kUndoc, "no datasheet found: a 29F040B"),
        A("HY29F002T", 0xAD, 0xB0, 256, kT256, times(7, 1000, 11000), 0),
        A("HY29F040A", 0xAD, 0xA4, 512, "64Kx8", times(7, 1000, 11000), 0),
        src(A("MX29F001T", 0xC2, 0x18, 128, "64K,32K,8K,8K,4K,4K,8K", kMx, kEraseSuspend | kProgramInSuspend), kSrcMx),
        src(A("MX29F002T", 0xC2, 0xB0, 256, kT256, kMx, kEraseSuspend | kProgramInSuspend), kSrcMx),
        src(A("MX29F004T", 0xC2, 0x45, 512, kT512, kMx, kEraseSuspend | kProgramInSuspend), kSrcMx),
        A("MX29F040", 0xC2, 0xA4, 512, "64Kx8", kAmd, 0),
        A("MX29F022T", 0xC2, 0x36, 256, kT256, kAmd, 0),
        J("V29C51002T", 0x40, 0x02, 256, "512x512", times(20, 10, 100), 0, 0, "times are the 51000 sheet's maxima"),
        J("V29C51004T", 0x40, 0x03, 512, "1Kx512", times(20, 10, 100), 0, 0, "times are the 51000 sheet's maxima"),
        A("PM29F002T", 0x9D, 0x1D, 256, kBx256T, times(12, 50, 50), kBootTop, 16),
        ChipPart{"M29F002T", 0x20, 0xB0, 0, 256, ChipFamily::Jedec, kT256, kMaskA11, 0x555, 0xAAA, 0, kAmd, kEraseSuspend, 0,
                 "commands at 555h/AAAh, A11-A0 decoded"},
        A("M29F040B", 0x20, 0xE2, 512, "64Kx8", kAmd, kEraseSuspend),
        X("M29F400T", 0x20, 0xD5, 0x00D5, 512, kT512, kAmd, kEraseSuspend),
        src(J("SST39SF010A", 0xBF, 0xB5, 128, "4Kx32", kSst39, 0), kSrcSst39),
        src(J("SST39SF020A", 0xBF, 0xB6, 256, "4Kx64", kSst39, 0), kSrcSst39),
        src(J("SST39SF040", 0xBF, 0xB7, 512, "4Kx128", kSst39, 0), kSrcSst39),
        src(J("SST39VF020", 0xBF, 0xD6, 256, "4Kx64", kSst39, 0), kSrcSst39),
        src(J("SST39VF040", 0xBF, 0xD7, 512, "4Kx128", kSst39, 0), kSrcSst39),
        J("SST39SF040P", 0xBF, 0x77, 512, "4Kx128", kSst39, kUndoc, 0, "no datasheet found: an SST39SF040"),
        src(J("SST49LF002A", 0xBF, 0x57, 256, "4Kx64", kSst49, kFwh | kNoChipErase | kBlockErase50, 16,
              "FWH mode: no chip erase; block erase by 16 KB"),
            kSrcSst49),
        J("SST49LF004", 0xBF, 0x58, 512, "4Kx128", kSst49, kFwh | kNoChipErase | kBlockErase50 | kUndoc, 64,
          "no part found for BF/58: modelled as the 49LF00xA family"),
        src(J("SST49LF004A", 0xBF, 0x60, 512, "4Kx128", kSst49, kFwh | kNoChipErase | kBlockErase50, 64), kSrcSst49),
        src(J("SST49LF008A", 0xBF, 0x5A, 1024, "4Kx256", kSst49, kFwh | kNoChipErase | kBlockErase50, 64), kSrcSst49),
        src(J("AT49F001", 0x1F, 0x04, 128, "16K,8Kx2,32K,64K", kAt49f001, kBootBottom, 16,
              "which of 04h and 05h is the top-boot part was not found in a datasheet: 04h stays bottom boot"),
            "AT49F001(N)(T) data sheet (1008C, 1008D): one 16 KB boot block with programming lockout, two 8 KB "
            "parameter blocks, main blocks of 32 KB and 64 KB; sector erase ...SA/30h; 10 us per byte typical, "
            "10 s erase cycle"),
        J("AT49F010", 0x1F, 0x17, 128, "chip", kAt49, kChipEraseOnly),
        J("AT49F020", 0x1F, 0x0B, 256, "chip", kAt49, kChipEraseOnly),
        J("AT49F002", 0x1F, 0x07, 256, kBx256B, kAt49, kBootBottom, 16),
        J("AT49F002T", 0x1F, 0x08, 256, kBx256T, kAt49, kBootTop, 16),
        J("AT49F040", 0x1F, 0x13, 512, "16K,496K", kAt49, kChipEraseOnly | kBootBottom | kLockStatusAt2, 16),
        J("AT49F040T", 0x1F, 0x12, 512, "496K,16K", kAt49, kChipEraseOnly | kBootTop | kLockStatusAt2, 16),
        J("W49F002U", 0xDA, 0x0B, 256, kBx256T, times(35, 100, 100), kBootTop, 16),
        J("W49F020", 0xDA, 0x8C, 256, "chip", times(35, 100, 100), kChipEraseOnly | kLockStatusAt2 | kBootBottom, 16,
          "boot block position not documented: bottom"),
        J("W49V002A", 0xDA, 0xB0, 256, kT256, times(35, 100, 100), kTblWp, 16),
        J("W49V002FA", 0xDA, 0x32, 256, kT256, times(35, 100, 100), kTblWp, 16),
        // ---- page write with software data protection ----
        P("AT29C010A", 0x1F, 0xD5, 128, 128, page_times(10, 150, 0), kUndefinedUnloaded),
        P("AT29LV010A", 0x1F, 0x35, 128, 128, page_times(10, 150, 0), kUndefinedUnloaded | kUndoc,
          "details not documented: an AT29C010A"),
        P("AT29C020", 0x1F, 0xDA, 256, 256, page_times(10, 150, 0), kUndefinedUnloaded),
        P("AT29LV020", 0x1F, 0xBA, 256, 256, page_times(10, 150, 0), kUndefinedUnloaded),
        P("AT29C040A", 0x1F, 0xA4, 512, 256, page_times(10, 150, 0), kUndefinedUnloaded),
        P("AT29LV040A", 0x1F, 0xC4, 512, 256, page_times(10, 150, 0), kUndefinedUnloaded | kUndoc,
          "details not documented: an AT29C040A"),
        P("SST29EE010", 0xBF, 0x07, 128, 128, page_times(5, 100, 0), kAlsoSixByteId, 0, "byte-load window not documented: 100 us"),
        P("SST29EE020", 0xBF, 0x10, 256, 128, page_times(5, 100, 0), kAlsoSixByteId, 0, "byte-load window not documented: 100 us"),
        P("SST29LE020", 0xBF, 0x12, 256, 128, page_times(5, 100, 0), kAlsoSixByteId, 0, "byte-load window not documented: 100 us"),
        P("SST29EE512", 0xBF, 0x5D, 64, 128, page_times(5, 100, 0), kAlsoSixByteId, 0, "byte-load window not documented: 100 us"),
        src(P("W29C020", 0xDA, 0x45, 256, 128, page_times(10, 200, 50),
              kAlsoSixByteId | kChipErase6 | kLockStatusAt2 | kBootBottom, 8,
              "the first 8 KB stands for the boot blocks: the lockout setting locks it"),
            "W29C020 data sheet, product identification: 3-byte and 6-byte entries; 00002h and 3FFF2h read FFh "
            "when the first or last 8 KB boot block is locked out, FEh when not"),
        src(P("W29C040", 0xDA, 0x46, 512, 256, page_times(10, 200, 50), kAlsoSixByteId | kChipErase6 | kLockStatusAt2 | kBootBottom,
          16, "the first 16 KB stands for both boot blocks"),
            "W29C040 data sheet pages 4 and 8: two 16 KB boot blocks, first and last, locked out by a seven-byte "
            "command (its bytes not in the text reached) that also disables chip erase; 00002h and 7FFF2h read FFh "
            "locked, FEh not"),
        P("W29EE011", 0xDA, 0xC1, 128, 128, page_times(10, 200, 50), kSixByteIdOnly | kChipErase6),
        // ---- SST28SF ----
        ChipPart{"SST28SF040A", 0xBF, 0x04, 0, 512, ChipFamily::Sst28sf, "256x2048", 0, 0, 0, 0, times(35, 2, 20), 0, 0,
                 "256-byte sectors per the datasheet; chip erase time not documented"},
        // ---- status register ----
        I("I28F001BXT", 0x89, 0x94, 0, 128, "112K,4Kx2,8K", kIntelBx, kBootTop | kBootNeedsVhh, 8),
        I("I28F001BXB", 0x89, 0x95, 0, 128, "8K,4Kx2,112K", kIntelBx, kBootBottom | kBootNeedsVhh, 8),
        I("CAT28F001", 0x31, 0x94, 0, 128, "112K,4Kx2,8K", kIntelBx, kBootTop | kBootNeedsVhh | kUndoc, 8,
          "no datasheet found: a 28F001BX-T"),
        I("I28F002BXT", 0x89, 0x7C, 0, 256, kBx256T, kIntelBx, kBootTop | kBootNeedsVhh, 16),
        I("I28F002BXB", 0x89, 0x7D, 0, 256, kBx256B, kIntelBx, kBootBottom | kBootNeedsVhh, 16),
        I("CAT28F002", 0x31, 0x7C, 0, 256, kBx256T, kIntelBx, kBootTop | kBootNeedsVhh | kUndoc, 16,
          "no datasheet found: a 28F002BX-T"),
        I("MX28F002T", 0xC2, 0x2D, 0, 256, kBx256T, kIntelBx, kBootTop | kBootNeedsVhh | kUndoc, 16,
          "no datasheet found: a 28F002BX-T"),
        I("I28F200BXT", 0x89, 0x74, 0x2274, 256, kBx256T, kIntelBx, kBootTop | kBootNeedsVhh | kByteWord, 16),
        I("I28F200BXB", 0x89, 0x75, 0x2275, 256, kBx256B, kIntelBx, kBootBottom | kBootNeedsVhh | kByteWord, 16),
        I("I28F004BXT", 0x89, 0x78, 0, 512, kBx512T, kIntelBx, kBootTop | kBootNeedsVhh, 16),
        I("I28F004BXB", 0x89, 0x79, 0, 512, kBx512B, kIntelBx, kBootBottom | kBootNeedsVhh, 16),
        I("I28F400BXT", 0x89, 0x70, 0x4470, 512, kBx512T, kIntelBx, kBootTop | kBootNeedsVhh | kByteWord, 16),
        I("I28F400BXB", 0x89, 0x71, 0x4471, 512, kBx512B, kIntelBx, kBootBottom | kBootNeedsVhh | kByteWord, 16),
        I("I28F004B3T", 0x89, 0xD4, 0, 512, "64Kx7,8Kx8", kIntelBx, kBootTop | kBootByWp | kStatusLockBit | kEraseSuspend, 16),
        I("I28F008B3T", 0x89, 0xD2, 0, 1024, "64Kx15,8Kx8", kIntelBx, kBootTop | kBootByWp | kStatusLockBit | kEraseSuspend, 16),
        I("I28F008BVT", 0x89, 0x98, 0, 1024, "128Kx7,96K,8Kx2,16K", kIntelBx, kBootTop | kBootByWp | kUndoc, 16,
          "no datasheet found: SmartVoltage boot-block layout"),
        I("I28F008S5", 0x89, 0xA6, 0, 1024, "64Kx16", kIntelBx, kEraseSuspend | kUndoc, 0, "FlashFile: 16 x 64 KB as the 28F008SA"),
        I("I28F008SA", 0x89, 0xA2, 0, 1024, "64Kx16", kIntelBx, kEraseSuspend),
        I("I28F016S5", 0x89, 0xAA, 0, 2048, "64Kx32", kIntelBx, kEraseSuspend | kUndoc, 0, "geometry not documented"),
        I("I28F016SA", 0x89, 0xA0, 0x66A0, 2048, "64Kx32", kIntelBx, kEraseSuspend | kByteWord | kUndoc, 0,
          "geometry not documented"),
        I("I28F160B3T", 0x89, 0x90, 0x8890, 2048, "64Kx31,8Kx8", kIntelBx,
          kBootTop | kBootByWp | kStatusLockBit | kEraseSuspend | kWordOnly | kUndoc, 16, "geometry not documented"),
        I("I28F400B3T", 0x89, 0x94, 0x8894, 512, "64Kx7,8Kx8", kIntelBx,
          kBootTop | kBootByWp | kStatusLockBit | kEraseSuspend | kWordOnly, 16, "16-bit only: 0089h, 8894h"),
        I("I28F800B5T", 0x89, 0x9C, 0x889C, 1024, "128Kx7,96K,8Kx2,16K", kIntelBx, kBootTop | kBootByWp | kByteWord | kUndoc,
          16, "an 8 Mbit part: 1024 KB"),
        I("I82802AB", 0x89, 0xAD, 0, 512, "64Kx8", kIntelFwh, kFwh, 64),
        I("I82802AC", 0x89, 0xAC, 0, 1024, "64Kx16", kIntelFwh, kFwh, 64),
        I("I82802FWH2", 0x89, 0xAF, 0, 256, "64Kx4", kIntelFwh, kFwh | kUndoc, 64, "no document found: a 256 KB 82802"),
        I("M50FW040", 0x20, 0x2C, 0, 512, "64Kx8", kIntelFwh, kFwh, 64),
        src(I("SST49LF008C", 0xBF, 0x59, 0, 1024, "64Kx15,32K,8Kx2,16K", kIntelFwh,
              kFwh | kSectorErase30 | kEraseSuspend | kProgramInSuspend, 16,
              "the C part uses the status-register commands; one lock register per 64 KB"),
            "SST49LF004C/008C data sheet: uniform 4 KB sectors and 19 overlay blocks (a 16 KB boot block, 8 KB "
            "parameter blocks, a 32 KB parameter block, 64 KB main blocks); TBL# guards the top boot block; "
            "SST49LF016C data sheet (DS25029): status-register commands, sector or block erase, erase suspend with "
            "programs outside the suspended sector or block (one inside it is acknowledged but rejected)",
            64),
        src(I("I28F320J5", 0x89, 0x14, 0x0014, 4096, "128Kx32", times(50, 1000, 0),
              kIdA0Ignored | kByteWord | kEraseSuspend | kProgramInSuspend | kWriteBuffer, 0,
              "a 32 Mbit part; identification ignores A0; program time and buffer time unverified"),
            kSrcStrata),
        src(I("I28F640J5", 0x89, 0x15, 0x0015, 8192, "128Kx64", times(50, 1000, 0),
              kIdA0Ignored | kByteWord | kEraseSuspend | kProgramInSuspend | kWriteBuffer, 0,
              "a 64 Mbit part; identification ignores A0; program time and buffer time unverified"),
            kSrcStrata),
        I("LH28F020SU", 0xB0, 0x32, 0, 256, "16Kx16", times(10, 1000, 0), kSharpProtect | kUndoc, 0,
          "device code not documented: 32h as the device table has it"),
    };
}

struct Alias {
    uint8_t mfg, dev;
    const char* part;
};
// Codes the utility's table uses that no part returns, and the part each stands for.
constexpr Alias kAliases[] = {
    {0x1F, 0x99, "AT49F002T"},   // the sector-erase row of the AT49F002T
    {0x89, 0x64, "I28F400B3T"},  // the row whose identification reads 0089h and 8894h
};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::toupper(static_cast<unsigned char>(c)));
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

}  // namespace

const char* family_name(ChipFamily family) {
    switch (family) {
        case ChipFamily::FirstGen: return "12 V pulse-and-verify";
        case ChipFamily::Embedded12V: return "12 V embedded";
        case ChipFamily::Jedec: return "JEDEC byte program";
        case ChipFamily::PageWrite: return "page write";
        case ChipFamily::Sst28sf: return "SST28SF";
        case ChipFamily::IntelStatus: return "status register";
    }
    return "?";
}

const std::vector<ChipPart>& chip_parts() {
    static const std::vector<ChipPart> parts = build();
    return parts;
}

std::vector<EraseUnit> erase_units(const ChipPart& part) {
    std::vector<EraseUnit> out;
    std::string s = part.layout;
    if (s == "chip") return {EraseUnit{0, part.size()}};
    uint32_t at = 0;
    size_t i = 0;
    while (i < s.size()) {
        size_t end = s.find(',', i);
        std::string item = s.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? s.size() : end + 1;
        char* p = nullptr;
        uint32_t n = uint32_t(std::strtoul(item.c_str(), &p, 10));
        if (*p == 'K') n *= 1024, ++p;
        uint32_t count = 1;
        if (*p == 'x') count = uint32_t(std::strtoul(p + 1, nullptr, 10));
        for (uint32_t k = 0; k < count; ++k) {
            out.push_back(EraseUnit{at, n});
            at += n;
        }
    }
    if (at != part.size()) throw std::logic_error(std::string("layout of ") + part.name + " does not add up to its size");
    return out;
}

const ChipPart* find_chip_part(uint8_t mfg, uint8_t dev) {
    for (const ChipPart& p : chip_parts())
        if (p.mfg == mfg && p.dev == dev && !(p.flags & kWordOnly)) return &p;
    for (const Alias& a : kAliases)
        if (a.mfg == mfg && a.dev == dev) return find_chip_part(a.part);
    for (const ChipPart& p : chip_parts())
        if (p.mfg == mfg && p.dev == dev) return &p;
    return nullptr;
}

const ChipPart* find_chip_part(const std::string& name) {
    if (name.size() == 5 && name[2] == '/') {
        int a = hex_digit(name[0]), b = hex_digit(name[1]), c = hex_digit(name[3]), d = hex_digit(name[4]);
        if (a >= 0 && b >= 0 && c >= 0 && d >= 0) return find_chip_part(uint8_t(a * 16 + b), uint8_t(c * 16 + d));
    }
    for (const ChipPart& p : chip_parts()) {
        std::string n = p.name;
        if (n.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < n.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(name[i])) != n[i]) same = false;
        if (same) return &p;
    }
    return nullptr;
}

}  // namespace pcsim
