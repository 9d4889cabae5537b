// The new-BIOS line and the update policy rules.
#include "bios/update_policy.h"

#include "bios/image_blocks.h"
#include "console/screen.h"
#include "image/image_buffer.h"
#include "lib/format.h"
#include "lib/strings.h"
#include "state/errors.h"
#include "state/run_state.h"

namespace {
constexpr uint16_t kInfoRow = 22;
constexpr uint32_t kWindowBytes = 0x10000;
constexpr uint32_t kWindowE = 0xE0000;
constexpr uint32_t kWindowF = 0xF0000;
constexpr uint16_t kKeyLength = 3;

// Reads one number as "%d" does: blanks, a sign, digits. False when there are no
// digits.
bool read_number(const char*& p, int16_t* value) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* q = p;
    bool negative = false;
    if (*q == '-' || *q == '+') negative = *q++ == '-';
    if (*q < '0' || *q > '9') return false;
    int16_t n = 0;
    while (*q >= '0' && *q <= '9') n = int16_t(n * 10 + (*q++ - '0'));
    *value = negative ? int16_t(-n) : n;
    p = q;
    return true;
}

// The first 64 bytes of a block; bytes past the end of the region read as 0.
void copy_system_block(FlatAddress block, FlatAddress region_end, uint8_t* out) {
    for (uint16_t i = 0; i < kSysCompareLength; ++i)
        out[i] = block + i < region_end ? flat_read8(block + i) : 0;
}

void text_field(const uint8_t* block, uint16_t at, char* out) {
    mem_copy(out, block + at, kSysTextLength);
    out[kSysTextLength] = 0;
}

bool older(const BiosDate& a, const BiosDate& b) {
    if (a.year != b.year) return a.year < b.year;
    if (a.month != b.month) return a.month < b.month;
    return a.day < b.day;
}
}  // namespace

BiosDate bios_date_read(const char* text) {
    BiosDate d{0, 0, 0};
    const char* p = text;
    if (read_number(p, &d.month) && *p++ == '/' && read_number(p, &d.day) && *p++ == '/') read_number(p, &d.year);
    if (d.year < 80) d.year = int16_t(d.year + 2000);
    if (d.year >= 80 && d.year <= 99) d.year = int16_t(d.year + 1900);
    return d;
}

uint16_t part_key_start(const char* part_number) {
    if (mem_compare(part_number, "TEST", 4) == 0 || mem_compare(part_number, "DEVEL", 5) == 0) return 5;
    return 2;
}

// An image without BCPSYS has no date or part number to show: the line is left
// out rather than showing whatever bytes lie at the start of the image.
void show_new_bios_info() {
    if (option(OPT_NO_BIOS_INFO)) return;
    const uint32_t block = image_block_offset(kSigSystem);
    if (block == kNoBlock) return;
    uint8_t fields[kSysCompareLength];
    for (uint16_t i = 0; i < kSysCompareLength; ++i) fields[i] = image_byte(block + i);
    char date[kSysTextLength + 1], time[kSysTextLength + 1], part[kSysTextLength + 1];
    text_field(fields, kSysBiosDate, date);
    text_field(fields, kSysBiosTime, time);
    text_field(fields, kSysPartNumber, part);
    static char line[80];
    format(line, sizeof line, "New BIOS  Date, Time, Part Number:  %s %s %s", date, time, part);
    const TextLine text{0, kInfoRow, ATTR_BANNER, TEXT_CENTRE, line};
    text_line_draw(text);
}

void check_update_policy() {
    RunState& rs = run_state();
    if (rs.update_mode == '1') return;
    const FarPtr e000{0, 0xE000};
    const FlatAddress window =
        far_is_null(far_search(e000, kWindowBytes, kSigSystem, kSignatureLength)) ? kWindowF : kWindowE;
    if (!option(OPT_ONLY_IF_DIFFERENT) && !option(OPT_SAME_PART_NUMBER) && !option(OPT_NO_OLDER)) return;
    str_copy(program_data().search_pattern, kSigSystem, sizeof program_data().search_pattern);
    const FlatAddress sys = flat_search(window, flat_of(program_data().search_pattern), kWindowBytes);
    if (!sys) return;
    const uint32_t block = image_block_offset(kSigSystem);
    if (block == kNoBlock) fatal_error(ERR_NO_BCPSYS);
    uint8_t running[kSysCompareLength], fresh[kSysCompareLength];
    copy_system_block(sys, window + kWindowBytes, running);
    const FlatAddress image_block = rs.image_address + block;
    const FlatAddress image_end = rs.image_address + image_size();
    copy_system_block(image_block, image_end, fresh);
    if (option(OPT_NO_OLDER)) {
        char text[kSysTextLength + 1];
        text_field(running, kSysBiosDate, text);
        const BiosDate was = bios_date_read(text);
        text_field(fresh, kSysBiosDate, text);
        if (older(bios_date_read(text), was)) fatal_error(ERR_IMAGE_OLDER);
    }
    if (option(OPT_ONLY_IF_DIFFERENT) && mem_compare(running, fresh, kSysCompareLength) == 0) {
        if (rs.update_mode != '2') fatal_error(ERR_SAME_VERSION);
        rs.update_mode = '1';
        --rs.function_list_index;
        image_read_system();
        copy_system_block(image_block, image_end, fresh);
    }
    if (option(OPT_SAME_PART_NUMBER)) {
        const char* a = reinterpret_cast<const char*>(running + kSysPartNumber);
        const char* b = reinterpret_cast<const char*>(fresh + kSysPartNumber);
        if (mem_compare(a + part_key_start(a), b + part_key_start(b), kKeyLength) != 0) fatal_error(ERR_PART_NUMBER);
    }
}
