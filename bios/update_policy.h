// What is about to be programmed, and whether it may be: the new BIOS's date,
// time and part number on screen, and the rules that compare the image's BCPSYS
// block with the running BIOS's.
#pragma once
#include <stdint.h>

// Row 22, centred, white on blue: "New BIOS  Date, Time, Part Number:  ...".
void show_new_bios_info();

// The same-part-number, different-version (/N) and not-older (/NOB) rules; ends
// the run with -30, -31, -32 or -48. In mode '2' an image equal to the running
// BIOS is replaced by the BIOS read from the system's flash.
void check_update_policy();

// A BCPSYS date "mm/dd/yy" as month, day and full year. Numbers that the text
// does not hold stay 0; the year is widened afterwards (0 becomes 2000).
struct BiosDate {
    int16_t month, day, year;
};
BiosDate bios_date_read(const char* text);
// Where the three characters of the part-number key begin.
uint16_t part_key_start(const char* part_number);
