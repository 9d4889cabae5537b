// The flash device table: the built-in parts, the merge of the platform file's
// rows into the spare rows, the lookups and the /DEV listing.
#include "flash/device_table.h"

#include "console/keyboard.h"
#include "flash/algorithms.h"
#include "lib/format.h"
#include "lib/strings.h"
#include "machine/dos.h"
#include "platform/platform_file.h"
#include "state/errors.h"

namespace {

constexpr uint16_t kNameField = 20;
constexpr uint16_t kNameBlanks = 19;  // names are blank-filled to this length
constexpr uint16_t kRowsPerPage = 18;
constexpr uint8_t kListExitStatus = 255;

// A row with its name blank-filled to 19 characters; a 20-character name fills the
// field and ends at the first reserved byte.
constexpr FlashDevice row(uint8_t mfg, uint8_t part, uint16_t algorithm, uint16_t size_kb, const char* name,
                          uint8_t support) {
    FlashDevice d{mfg, part, algorithm, size_kb, {}, {}, support};
    uint16_t i = 0;
    for (; i < kNameField && name[i]; ++i) d.name[i] = name[i];
    for (; i < kNameBlanks; ++i) d.name[i] = ' ';
    return d;
}

constexpr FlashDevice spare() { return row(0, 0, 0, 0, "", 0); }

// Order matters: lookups and the identification probe take the first row with a
// pair of codes, so a later row with the same codes only shows in the listing.
#define TORVEX_BUILTIN_ROWS \
    row(0x01, 0xA1, 1, 32, "AMD    28F256", 2), \
    row(0x01, 0x25, 1, 64, "AMD    28F512", 2), \
    row(0x01, 0xA2, 0, 128, "AMD    28F010A", 2), \
    row(0x01, 0xA7, 1, 128, "AMD    28F010", 2), \
    row(0x01, 0x20, 2, 128, "AMD    29F010", 2), \
    row(0x01, 0x29, 0, 256, "AMD    28F020A", 2), \
    row(0x01, 0x2A, 1, 256, "AMD    28F020", 2), \
    row(0x01, 0xB0, 10, 256, "AMD    29F002T", 2), \
    row(0x01, 0x34, 10, 256, "AMD    29F002B", 2), \
    row(0x01, 0xDC, 10, 256, "AMD    29F002BXT", 2), \
    row(0x01, 0x5D, 10, 256, "AMD    29F002BXB", 2), \
    row(0x01, 0xB0, 10, 256, "AMD    29F002NT", 1), \
    row(0x01, 0xB5, 2, 512, "AMD    29LV004", 0), \
    row(0x01, 0x4F, 2, 512, "AMD    29LV040B", 0), \
    row(0x01, 0x77, 10, 512, "AMD    29F004BXT", 0), \
    row(0x01, 0x23, 15, 512, "AMD    29F400", 1), \
    row(0x01, 0xD6, 15, 512, "AMD    29F800", 0), \
    row(0x01, 0xA4, 2, 512, "AMD/TI-TMS 29F040", 2), \
    row(0x01, 0xD2, 15, 2048, "AMD    29F160D", 0), \
    row(0x01, 0x41, 10, 4096, "AMD    29F032B", 0), \
    row(0x52, 0xB0, 10, 256, "Alliance   AS29F002", 0), \
    row(0x37, 0x86, 2, 512, "AMIC   A29040", 0), \
    row(0x37, 0x8C, 2, 256, "AMIC   A290021T\t  ", 0), \
    row(0x1F, 0xD5, 3, 128, "ATMEL  29C010", 2), \
    row(0x1F, 0x35, 3, 128, "ATMEL  29LV010", 2), \
    row(0x1F, 0x04, 2, 128, "ATMEL  49F001", 0), \
    row(0x1F, 0x35, 3, 128, "ATMEL  29LV010A", 0), \
    row(0x1F, 0x17, 2, 128, "ATMEL  49F010", 0), \
    row(0x1F, 0xDA, 8, 256, "ATMEL  29C020", 2), \
    row(0x1F, 0xBA, 8, 256, "ATMEL  29LV020", 0), \
    row(0x1F, 0x0B, 13, 256, "ATMEL  49F020", 0), \
    row(0x1F, 0x08, 13, 256, "ATMEL  49F002 chip", 0), \
    row(0x1F, 0x99, 18, 256, "ATMEL  49F002 sect.", 0), \
    row(0x1F, 0x0B, 13, 256, "ATMEL  49LV020", 0), \
    row(0x1F, 0xC4, 8, 512, "ATMEL  29LV040A", 0), \
    row(0x1F, 0xA4, 8, 512, "ATMEL  29C040A", 0), \
    row(0x1F, 0x12, 13, 512, "ATMEL  49F040T", 0), \
    row(0x1F, 0x13, 13, 512, "ATMEL  49F040", 0), \
    row(0xDC, 0x02, 2, 256, "BMI BM29FS020", 0), \
    row(0xDC, 0x04, 2, 512, "BMI BM29FS040", 0), \
    row(0xAD, 0x40, 2, 512, "BMI BM29F040", 0), \
    row(0x1C, 0x04, 24, 512, "EON    EN29F040", 0), \
    row(0x04, 0x51, 9, 256, "Fujitsu MBM29F200T", 0), \
    row(0x04, 0xB0, 10, 256, "Fujitsu MBM29F002T", 1), \
    row(0x04, 0x23, 15, 512, "Fujitsu MBM29F400T", 0), \
    row(0x04, 0xA4, 2, 512, "Fujitsu MBM29F040C", 0), \
    row(0xAD, 0xB0, 2, 256, "HYUNDAI HY29F002T", 0), \
    row(0xAD, 0xA4, 2, 512, "HYUNDAI HY29F040AC", 0), \
    row(0xD5, 0xB4, 1, 128, "ISSI   28F010", 0), \
    row(0xD5, 0xBD, 1, 256, "ISSI   28F020", 0), \
    row(0x31, 0xB8, 1, 64, "Catalyst  CAT28F512", 0), \
    row(0x31, 0x94, 4, 128, "Catalyst  CAT28F001", 0), \
    row(0x31, 0xB4, 1, 128, "Catalyst  CAT28F010", 0), \
    row(0x31, 0xB1, 1, 192, "Catalyst  CAT28F015", 0), \
    row(0x31, 0x7C, 4, 256, "Catalyst  CAT28F002", 0), \
    row(0x31, 0xBD, 1, 256, "Catalyst  CAT28F020", 0), \
    row(0x89, 0xB9, 1, 32, "Intel  28F256", 2), \
    row(0x89, 0xB8, 1, 64, "Intel  28F512", 2), \
    row(0x89, 0xB4, 1, 128, "Intel  28F010", 2), \
    row(0x89, 0xBD, 1, 256, "Intel  28F020", 2), \
    row(0x89, 0x94, 4, 128, "Intel  28F001 BX-T", 2), \
    row(0x89, 0x95, 4, 128, "Intel  28F001 BX-B", 2), \
    row(0x89, 0x7C, 4, 256, "Intel  28F002 BX-T", 2), \
    row(0x89, 0x7D, 4, 256, "Intel  28F002 BX-B", 2), \
    row(0x89, 0x74, 4, 256, "Intel  28F200 BX-T", 2), \
    row(0x89, 0x75, 4, 256, "Intel  28F200 BX-B", 2), \
    row(0x89, 0x78, 4, 512, "Intel  28F004 BX-T", 2), \
    row(0x89, 0x79, 4, 512, "Intel  28F004 BX-B", 2), \
    row(0x89, 0xD4, 4, 512, "Intel  28F004 B3", 0), \
    row(0x89, 0x70, 21, 512, "Intel  28F400 BX-T", 0), \
    row(0x89, 0x71, 4, 512, "Intel  28F400 BX-B", 2), \
    row(0x89, 0x98, 4, 1024, "Intel  28F008 BV", 0), \
    row(0x89, 0x98, 4, 1024, "Intel  28F008 BE", 0), \
    row(0x89, 0xD2, 4, 1024, "Intel  28F008 B3", 0), \
    row(0x89, 0xA6, 4, 1024, "Intel  28F008 S5", 0), \
    row(0x89, 0xA6, 4, 1024, "Intel  28F008 S3", 0), \
    row(0x89, 0xA6, 4, 1024, "Intel  28F008 SC", 0), \
    row(0x89, 0xA2, 4, 1024, "Intel  28F008 SA", 0), \
    row(0x89, 0xAA, 4, 2048, "Intel  28F016 S5", 0), \
    row(0x89, 0xAA, 4, 2048, "Intel  28F016 S3", 0), \
    row(0x89, 0xAA, 4, 2048, "Intel  28F016 SC", 0), \
    row(0x89, 0xA0, 4, 2048, "Intel  28F016 SA", 0), \
    row(0x89, 0x90, 21, 2048, "Intel  28F160 B3-T", 0), \
    row(0x89, 0x64, 16, 512, "Intel  28F400 B3", 0), \
    row(0x89, 0x9C, 4, 512, "Intel  28F800 B5", 0), \
    row(0x89, 0xAF, 4, 256, "Intel  FWH2", 0), \
    row(0x89, 0xAD, 4, 512, "Intel  FWH4", 0), \
    row(0x89, 0xAC, 4, 1024, "Intel  FWH8", 0), \
    row(0x89, 0x14, 4, 2048, "Intel Strata 16Mbit", 0), \
    row(0x89, 0x15, 4, 4096, "Intel Strata 32Mbit", 0), \
    row(0x1C, 0xD0, 1, 128, "Mitsubishi  28F101", 2), \
    row(0xC2, 0x11, 7, 128, "MX 28F1000", 2), \
    row(0xC2, 0x2A, 11, 256, "MX 28F2000", 2), \
    row(0xC2, 0x2D, 4, 256, "MX 28F002T", 0), \
    row(0xC2, 0x18, 10, 128, "MX 29F001T", 0), \
    row(0xC2, 0xB0, 10, 256, "MX 29F002", 0), \
    row(0xC2, 0x45, 2, 512, "MX 29F004", 0), \
    row(0xC2, 0xA4, 25, 512, "MX 29F040", 1), \
    row(0xC2, 0x36, 10, 256, "MX 29F022T", 0), \
    row(0x40, 0x02, 17, 256, "Mosel V29C51002T", 0), \
    row(0x40, 0x03, 22, 512, "Mosel V29C51004T", 0), \
    row(0x40, 0x03, 22, 512, "Syncmos F29C51004T", 0), \
    row(0x9D, 0x1D, 18, 256, "PMC Pm29F/LV002T", 0), \
    row(0xB0, 0x32, 14, 256, "Sharp LH28F020", 0), \
    row(0x20, 0x07, 1, 128, "SGS M28F101", 2), \
    row(0x20, 0xB0, 10, 256, "SGS M29F002T", 2), \
    row(0x20, 0xE2, 2, 512, "SGS M29F040B", 0), \
    row(0x20, 0xD5, 9, 512, "SGS M29F400T", 2), \
    row(0x20, 0x2C, 4, 512, "SGS M50FW040", 0), \
    row(0xBF, 0x07, 5, 128, "SST 29EE010/29LE010", 2), \
    row(0xBF, 0x10, 12, 256, "SST 29EE020", 2), \
    row(0xBF, 0x5D, 5, 64, "SST 29EE512", 2), \
    row(0xBF, 0x04, 6, 512, "SST 28SF040/28VF040A", 2), \
    row(0xBF, 0x12, 12, 256, "SST 29LE020", 0), \
    row(0xBF, 0xB5, 13, 128, "SST 39SF010", 0), \
    row(0xBF, 0xB6, 20, 256, "SST 39SF020", 0), \
    row(0xBF, 0xD6, 20, 256, "SST 39VF020", 0), \
    row(0xBF, 0xD7, 13, 512, "SST 39VF040", 0), \
    row(0xBF, 0x77, 20, 512, "SST 39SF040P", 0), \
    row(0xBF, 0x04, 19, 512, "SST 28LF040", 0), \
    row(0xBF, 0x57, 20, 256, "SST 49LF002", 0), \
    row(0xBF, 0x58, 20, 512, "SST 49LF004", 0), \
    row(0xBF, 0x59, 20, 1024, "SST 49LF008", 0), \
    row(0xBF, 0x60, 20, 512, "SST 49LF004A", 0), \
    row(0xDA, 0x45, 12, 256, "Winbond W29C020", 1), \
    row(0xDA, 0xB0, 23, 256, "Winbond W49V002", 0), \
    row(0xDA, 0x32, 23, 256, "Winbond W49V002F", 0), \
    row(0xDA, 0x0B, 23, 256, "Winbond W49F002", 0), \
    row(0xDA, 0x46, 8, 512, "Winbond W29C040", 0), \
    row(0xDA, 0xC1, 5, 128, "Winbond W29EE011", 0), \
    row(0x01, 0x51, 9, 256, "AMD    29F200T", 2), \

#define TORVEX_SPARE_ROWS spare(), spare(), spare(), spare(), spare()

// Initialised at compile time: the DOS program has no static constructors. GCC
// spells the check __constinit, clang (the fuzz build) as an attribute.
#if defined(__clang__)
#define TORVEX_CONSTINIT [[clang::require_constant_initialization]]
#else
#define TORVEX_CONSTINIT __constinit
#endif

TORVEX_CONSTINIT FlashDevice g_table[kDeviceTableRows] = {TORVEX_BUILTIN_ROWS TORVEX_SPARE_ROWS, FlashDevice{}};

bool row_is_empty(const FlashDevice& d) { return d.mfg_id == 0 && d.part_id == 0; }

void copy_row(FlashDevice& to, const uint8_t* from) { mem_copy(&to, from, sizeof(FlashDevice)); }

// The name field as a text of its own, so that a 20-character name never runs on
// into bytes a platform row may have filled.
char g_name_text[kNameField + 1];

const char* name_text(const FlashDevice& d) {
    mem_copy(g_name_text, d.name, kNameField);
    g_name_text[kNameField] = 0;
    return g_name_text;
}

const char* support_text(uint8_t level) {
    switch (level) {
        case 0: return "Alpha Release";
        case 1: return "Beta Release";
        case 2: return "Production Release";
        default: return "Unknown Release";  // only a platform row can carry another level
    }
}

void list_heading(const char* heading) {
    stdout_write(heading);
    stdout_write("MfgID\tPartID\tAlgorithm  Part Size        Part Name\t       Support\n");
    stdout_write("-----\t------\t---------  ---------   -------------------  -----------------\n");
}

}  // namespace

const FlashDevice& device_row(uint16_t index) { return g_table[index < kDeviceTableRows ? index : kDeviceRowsInUse]; }

int16_t find_device(uint8_t mfg_id, uint8_t part_id) {
    for (uint16_t i = 0; i < kDeviceRowsInUse && g_table[i].mfg_id != 0; ++i)
        if (g_table[i].mfg_id == mfg_id && g_table[i].part_id == part_id) return int16_t(i);
    return -1;
}

const char* device_name(int16_t index) {
    if (index < 0 || index >= int16_t(kDeviceRowsInUse) || g_table[index].mfg_id == 0) return "Not Found";
    return name_text(g_table[index]);
}

uint16_t device_size_kb(int16_t index) {
    if (index < 0 || index >= int16_t(kDeviceRowsInUse) || g_table[index].mfg_id == 0) return 0;
    return g_table[index].size_kb;
}

int16_t merge_platform_devices() {
    // A record ends the file's table when either code is 0, or where the table
    // would run past the bytes read (platform_device_row gives null).
    auto record = [](uint16_t k) -> const FlashDevice* {
        const uint8_t* r = platform_device_row(k);
        if (!r) return nullptr;
        const FlashDevice* d = reinterpret_cast<const FlashDevice*>(r);
        return d->mfg_id == 0 || d->part_id == 0 ? nullptr : d;
    };
    // Only the file's first record replaces rows: every row with its codes.
    const FlashDevice* first = record(0);
    uint16_t i = 0;
    for (; i < kDeviceRowsInUse && !row_is_empty(g_table[i]); ++i)
        if (first && g_table[i].mfg_id == first->mfg_id && g_table[i].part_id == first->part_id)
            copy_row(g_table[i], reinterpret_cast<const uint8_t*>(first));
    // Every record, the first one included, is appended from the first empty row.
    for (uint16_t k = 0; const FlashDevice* d = record(k); ++k) {
        if (i >= kDeviceRowsInUse) return ERR_DEVICE_TABLE_FULL;
        if (d->algorithm >= kAlgorithmCount) return ERR_DEVICE_TABLE_TYPE;
        copy_row(g_table[i++], reinterpret_cast<const uint8_t*>(d));
    }
    for (; i < kDeviceTableRows; ++i) g_table[i].mfg_id = g_table[i].part_id = 0;
    return 0;
}

void list_devices() {
    static char line[96];
    list_heading("\tL I S T   O F   S U P P O R T E D   F L A S H   D E V I C E S\n\n");
    uint16_t on_page = 0;
    for (uint16_t i = 0; i < kDeviceRowsInUse && g_table[i].mfg_id != 0; ++i) {
        if (on_page == kRowsPerPage) {
            stdout_write("\t\t<<< Press a key to continue >>>\n\n");
            key_wait();
            list_heading("\tL I S T   O F   S U P P O R T E D   F L A S H   P A R T S\n\n");
            on_page = 0;
        }
        const FlashDevice& d = g_table[i];
        format(line, sizeof line, " %02xh\t %02xh\t   %2d\t     %4d      %s  %s\n", unsigned(d.mfg_id), unsigned(d.part_id),
               unsigned(d.algorithm), unsigned(d.size_kb), name_text(d), support_text(d.support_level));
        stdout_write(line);
        ++on_page;
    }
    program_exit(kListExitStatus);
}

// Host tests run the program many times in one process; the DOS program never
// calls this, so its link drops the second copy of the rows.
void device_table_reset() {
    static const FlashDevice kInitial[kDeviceTableRows] = {TORVEX_BUILTIN_ROWS TORVEX_SPARE_ROWS, FlashDevice{}};
    mem_copy(g_table, kInitial, sizeof g_table);
}
