// Writing a built file: the whole file or nothing.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace toolfile {

// Writes bytes to path through a temporary file beside it, renamed over path only
// once every byte is written, so a failed write (a full disk, a bad directory)
// leaves no partial file and any earlier file of that name as it was. Throws
// std::runtime_error naming the path on failure.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Makes the missing folders above an output file (for "out/new/PLATFORM.BIN",
// out/new), as every host tool does before it writes. Throws std::runtime_error
// naming the folder when one cannot be made (a file of that name, no permission).
void make_folders_for(const std::string& path);

}  // namespace toolfile
