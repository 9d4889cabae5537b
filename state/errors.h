// Error codes and the table of their messages, and the run's two endings that
// every step may call: the fatal path (run/fatal_path.cpp) and the completion
// (run/completion.cpp).
#pragma once
#include <stdint.h>

using ErrorCode = int16_t;

// The codes that the steps raise, by what failed.
constexpr ErrorCode ERR_BACKUP_ALLOC = -1;
constexpr ErrorCode ERR_BACKUP_EXISTS = -2;
constexpr ErrorCode ERR_BACKUP_CREATE = -3;
constexpr ErrorCode ERR_BACKUP_WRITE = -4;
constexpr ErrorCode ERR_BACKUP_CLOSE = -5;
constexpr ErrorCode ERR_BACKUP_UNSUPPORTED = -6;
constexpr ErrorCode ERR_PLATFORM_OPEN = -7;
constexpr ErrorCode ERR_PLATFORM_READ = -8;
constexpr ErrorCode ERR_PLATFORM_CLOSE = -9;
constexpr ErrorCode ERR_PLATFORM_SIGNATURE = -10;
constexpr ErrorCode ERR_PLATFORM_VERSION = -11;
constexpr ErrorCode ERR_PLATFORM_V010_RANGE = -12;
constexpr ErrorCode ERR_PLATFORM_V200_TABLES = -13;
constexpr ErrorCode ERR_DEVICE_TABLE_FULL = -14;
constexpr ErrorCode ERR_DEVICE_TABLE_TYPE = -15;
constexpr ErrorCode ERR_SAVE_RESTORE_COMBINED = -16;
constexpr ErrorCode ERR_SAVE_WITHOUT_RESTORE = -17;
constexpr ErrorCode ERR_PLATFORM_JMP_TABLE = -18;
constexpr ErrorCode ERR_PLATFORM_OFFSET_TABLE = -19;
constexpr ErrorCode ERR_PLATFORM_PARAMS = -20;
constexpr ErrorCode ERR_PART_UNKNOWN = -21;
constexpr ErrorCode ERR_IMAGE_ALLOC = -22;
constexpr ErrorCode ERR_IMAGE_OPEN = -23;
constexpr ErrorCode ERR_IMAGE_READ = -24;
constexpr ErrorCode ERR_IMAGE_COPY = -25;
constexpr ErrorCode ERR_IMAGE_CLOSE = -26;
constexpr ErrorCode ERR_EMS_PRESENT = -27;
constexpr ErrorCode ERR_FLASH_ID_READ = -28;
constexpr ErrorCode ERR_PLATFORM_ID = -29;
constexpr ErrorCode ERR_NO_BCPSYS = -30;
constexpr ErrorCode ERR_PART_NUMBER = -31;
constexpr ErrorCode ERR_SAME_VERSION = -32;
constexpr ErrorCode ERR_VERIFY = -33;
constexpr ErrorCode ERR_FLASH_WRITE = -34;
constexpr ErrorCode ERR_FLASH_ERASE = -35;
constexpr ErrorCode ERR_VPP = -36;
constexpr ErrorCode ERR_ERASE_SEQUENCE = -37;
constexpr ErrorCode ERR_DMI_TOO_LARGE = -38;
constexpr ErrorCode ERR_NOT_APPROVED = -39;
constexpr ErrorCode ERR_DMI_OEM_ALLOC = -40;
constexpr ErrorCode ERR_DMI_OEM_SPACE = -41;
constexpr ErrorCode ERR_DMI_OEM_VERSION = -42;
constexpr ErrorCode ERR_NO_BCPDMI = -43;
constexpr ErrorCode ERR_XMS_PRESENT = -44;
constexpr ErrorCode ERR_IMAGE_CHECKSUM = -45;
constexpr ErrorCode ERR_IMAGE_SIZE = -46;
constexpr ErrorCode ERR_DMI_SYSTEM_VERSION = -47;
constexpr ErrorCode ERR_IMAGE_OLDER = -48;
constexpr ErrorCode ERR_RTC = -49;

struct ErrorEntry {
    ErrorCode code;
    const char* message;
};

constexpr uint16_t kErrorCount = 49;
extern const ErrorEntry error_table[kErrorCount];

// The table message of a code, or null when the table does not hold it.
const char* error_message(ErrorCode code);

// Ends the run: posts the code, shows the error, undoes the run's changes to the
// machine and returns to DOS with status 256 - N for error -N, or restarts the
// machine, or (once the flash is partly rewritten) loops telling the user to
// restart from a crisis diskette. A non-empty text replaces the table message of a
// code the table holds. Never returns.
[[noreturn]] void fatal_error(ErrorCode code, const char* text = nullptr);

// Steps 15 and 30: the final window, then the restart or the return to DOS.
[[noreturn]] void completion();
