// The full-screen interface of TORVEX.EXE compared across machines: its screen on
// pcsim, and the cells where another machine's text memory differs from it.
#pragma once
#include <string>

#include "sim/firmware/screen.h"

namespace consolescreen {

// TORVEX.EXE run on pcsim with `tail` and no platform file: the error window of
// -7 over the function list, as it stands while the program waits for its key.
// `keys` is the board's key script ("Y" for the confirmation, or empty).
pcsim::TextScreen missing_platform_on_pcsim(const std::string& test_name, const std::string& tail,
                                            const std::string& keys);

// The cells of text_memory (4000 bytes, character then attribute) that differ from
// `want`, leaving out the checkpoint clock at the foot (its time of day differs):
// empty when all agree, otherwise the count and the first cells.
std::string cell_differences(const std::string& text_memory, const pcsim::TextScreen& want);

// The checkpoint clock's 12 characters (hh:mm:ss(CP)) in text_memory.
std::string clock_text(const std::string& text_memory);

}  // namespace consolescreen
