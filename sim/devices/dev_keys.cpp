// The key script: a board's or a command line's keys turned into scan codes
// (set 1, US layout) and BIOS key codes, with their timing.
#include <cctype>
#include <stdexcept>

#include "sim/board/clock.h"
#include "sim/devices/dev_keys.h"

namespace pcsim {

namespace {

// Printable characters by set-1 make code, unshifted and shifted; a blank is a
// code without a character.
struct ScanRow {
    uint8_t first_make;
    const char* plain;
    const char* shifted;
};
constexpr ScanRow kScanRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

struct NamedKey {
    const char* name;
    uint8_t make;
    uint8_t ascii;
};
constexpr uint8_t kMakeF1 = 0x3B;
constexpr NamedKey kNamedKeys[] = {
    {"enter", 0x1C, '\r'}, {"esc", 0x01, 0x1B}, {"escape", 0x01, 0x1B}, {"space", 0x39, ' '},
    {"tab", 0x0F, '\t'},   {"backspace", 0x0E, 0x08},
};
constexpr int kFunctionKeys = 10;

constexpr uint64_t kMaxScriptMs = 3600ull * 1000;  // an hour between two keys is plenty

bool key_for_char(char c, ScriptedKey* key) {
    for (const ScanRow& row : kScanRows) {
        for (int pass = 0; pass < 2; ++pass) {
            const char* chars = pass ? row.shifted : row.plain;
            for (int i = 0; chars[i]; ++i) {
                if (chars[i] != c) continue;
                key->make = uint8_t(row.first_make + i);
                key->bios_code = uint16_t(key->make << 8 | uint8_t(c));
                return true;
            }
        }
    }
    return false;
}

bool key_for_name(const std::string& lower, ScriptedKey* key) {
    // Ctrl+A to Ctrl+Z: the letter's key, with the control code (01h-1Ah) as
    // its character.
    if (lower.size() == 6 && lower.compare(0, 5, "ctrl+") == 0 && lower[5] >= 'a' && lower[5] <= 'z') {
        if (!key_for_char(lower[5], key)) return false;
        key->bios_code = uint16_t(key->make << 8 | (lower[5] - 'a' + 1));
        return true;
    }
    for (const NamedKey& k : kNamedKeys) {
        if (lower != k.name) continue;
        key->make = k.make;
        key->bios_code = uint16_t(k.make << 8 | k.ascii);
        return true;
    }
    if (lower.size() >= 2 && lower[0] == 'f') {
        std::string digits = lower.substr(1);
        if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 2) return false;
        int n = std::stoi(digits);
        if (n < 1 || n > kFunctionKeys) return false;
        key->make = uint8_t(kMakeF1 + n - 1);
        key->bios_code = uint16_t(key->make << 8);  // extended key: no character
        return true;
    }
    return false;
}

uint64_t parse_ms(const std::string& token, const std::string& digits) {
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("key script: \"" + token + "\" needs a number of milliseconds");
    uint64_t ms = std::stoull(digits);
    if (ms > kMaxScriptMs) throw std::invalid_argument("key script: \"" + token + "\" is longer than an hour");
    return ms;
}

}  // namespace

std::vector<ScriptedKey> parse_key_script(const std::string& script) {
    std::vector<ScriptedKey> keys;
    bool have_wait = false, have_hold = false;
    uint64_t wait_ns = 0, hold_ns = 0;
    std::string pending;  // the wait/hold token that still needs a key
    size_t i = 0;
    while (i < script.size()) {
        if (std::isspace(static_cast<unsigned char>(script[i])) || script[i] == ',') {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < script.size() && !std::isspace(static_cast<unsigned char>(script[end])) && script[end] != ',') ++end;
        std::string token = script.substr(i, end - i);
        i = end;
        std::string lower;
        for (char c : token) lower += char(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("wait:", 0) == 0) {
            wait_ns += parse_ms(token, token.substr(5)) * kMs;
            have_wait = true;
            pending = token;
            continue;
        }
        if (lower.rfind("hold:", 0) == 0) {
            hold_ns = parse_ms(token, token.substr(5)) * kMs;
            have_hold = true;
            pending = token;
            continue;
        }
        ScriptedKey key{};
        bool known = token.size() == 1 ? key_for_char(token[0], &key) : key_for_name(lower, &key);
        if (!known) throw std::invalid_argument("key script: unknown key \"" + token + "\"");
        key.delay_ns = have_wait ? wait_ns : kDefaultKeyDelayNs;
        key.hold_ns = have_hold ? hold_ns : kDefaultKeyHoldNs;
        keys.push_back(key);
        have_wait = have_hold = false;
        wait_ns = hold_ns = 0;
        pending.clear();
    }
    if (!pending.empty()) throw std::invalid_argument("key script: \"" + pending + "\" is not followed by a key");
    return keys;
}

}  // namespace pcsim
