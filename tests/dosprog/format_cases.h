// Formatter cases run by FMTCHECK.EXE on real DOS and compared on the host with
// the C library: the DOS build reads its arguments through -m16 varargs and divides
// with 32-bit instructions, which the host tests of the formatter do not see.
// Each case calls emit(buffer size, format, arguments...).
#pragma once
#include <stdint.h>

template <typename Emit>
void format_cases(Emit&& emit) {
    constexpr uint16_t kLine = 80;
    emit(kLine, "%d %d %d", 0, -1, int32_t(INT32_MIN));
    emit(kLine, "%d %i %ld", int32_t(INT32_MAX), -60, int32_t(-123456789));
    emit(kLine, "%u %lu %u", 0u, uint32_t(0xFFFFFFFFu), 0x80000000u);
    emit(kLine, "%x %X %lx %lX", 0u, 0xDEADBEEFu, uint32_t(0xFFFFFFFFu), uint32_t(0xFFFE2000u));
    emit(kLine, "[%05d] [%5d] [%-5d] [%2d]", -42, -42, 42, -12345);
    emit(kLine, "[%08lX] [%04X] [%2x]", uint32_t(0x2000u), 0x12345u, 0xABCDEFu);
    emit(kLine, "[%12s] [%-6s] [%2s] [%c%c] 100%%", "PLAT.BIN", "ab", "long", 'Y', '7');
    emit(kLine, "Write to flash memory failed at %X:%lX", 0u, uint32_t(0xFFFE2000u));
    emit(kLine, "Undefined error number %d", -60);
    emit(12, "Write to flash memory failed at %X:%lX", 0u, uint32_t(0xFFFE2000u));
    emit(4, "%05d", -42);
}
