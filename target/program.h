// The entry point each program defines; the start-up code of the target calls it
// with argv[0] = the program's full path (empty when DOS does not give it).
#pragma once
#include <stdint.h>

int program_main(int argc, char** argv);

// Where a program's data record (every buffer whose physical address goes to the
// machine) lies, chosen by the target's side of the seam: on DOS the program's own
// static record, passed as own_record; on the host the start of the program's data
// segment in the simulated machine's memory, so that physical addresses mean the
// same as on DOS.
void* data_record(void* own_record);
// The record's room in its 64 KB data segment: the rest is stack.
constexpr uint32_t kDataRecordLimit = 0xF000;
