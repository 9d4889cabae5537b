// The key script: scripted keys with their scan codes, BIOS codes and timing.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace pcsim {

class Machine;

// A scripted key: its make and break scan codes, its BIOS code (scan << 8 | ASCII)
// and when it is pressed and released.
struct ScriptedKey {
    uint8_t make;
    uint16_t bios_code;
    uint64_t delay_ns;  // wait after the previous key is consumed, before the press
    uint64_t hold_ns;   // between press and release
    uint8_t break_code() const { return uint8_t(make | 0x80); }
};

constexpr uint64_t kDefaultKeyDelayNs = 50'000'000;
constexpr uint64_t kDefaultKeyHoldNs = 100'000'000;

// Parses a key script: keys separated by blanks or commas. A key is a single
// character (Y, n, 1, ...) or a name (Enter, Esc, Space, Tab, Backspace, F1-F10,
// Ctrl+A to Ctrl+Z); "wait:N" (N ms) delays the next key, "hold:N" holds the next
// key N ms. Names are case-insensitive. Without them a key is pressed 50 ms after
// the previous one was consumed and held 100 ms. Port 60h sees only the key's own
// make and break codes (no shift or Ctrl codes).
// Throws std::invalid_argument naming a token it does not know.
std::vector<ScriptedKey> parse_key_script(const std::string& script);

}  // namespace pcsim
