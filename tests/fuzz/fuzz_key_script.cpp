// Fuzz target: pcsim's key-script reader (board files and `pcsim run --keys`).
//
// Invariants beyond "no crash": a script is read or refused with
// std::invalid_argument, nothing else; every key it gives is a set-1 make code
// of a key it knows, with the BIOS code's high byte equal to it, and no wait or
// hold longer than the script wrote.
#include <stddef.h>
#include <stdint.h>

#include <stdexcept>
#include <string>

#include "sim/board/clock.h"
#include "sim/devices/dev_keys.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string script(reinterpret_cast<const char*>(data), size);
    std::vector<pcsim::ScriptedKey> keys;
    try {
        keys = pcsim::parse_key_script(script);
    } catch (const std::invalid_argument& e) {
        fuzz::check(std::string(e.what()).rfind("key script: ", 0) == 0, std::string("a refusal of another kind: ") + e.what());
        return 0;
    } catch (const std::exception& e) {
        fuzz::fail(std::string("the reader let another exception out: ") + e.what());
    }
    // Each wait or hold is at most an hour, and a key follows at most every
    // wait in front of it: no delay can exceed an hour per byte of the script.
    const uint64_t bound = uint64_t(size) * 3600 * pcsim::kSec;
    fuzz::check(keys.size() <= size, "more keys than characters");
    for (const pcsim::ScriptedKey& k : keys) {
        // Set 1 make codes of the main block and F1-F10: 01h-44h.
        fuzz::check(k.make >= 0x01 && k.make <= 0x44, "a make code outside the keys it knows");
        fuzz::check((k.bios_code >> 8) == k.make, "a BIOS code that does not carry the make code");
        fuzz::check(k.delay_ns <= bound && k.hold_ns <= 3600 * pcsim::kSec, "a wait longer than the script asks");
    }
    return 0;
}
