// Test platform files: a thin layer over the platform-file builder (tools/) with
// the test procedures of tests/fixtures/procs and descriptions that pass
// validation, for tests to change one thing at a time.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "builders/platform_builder.h"

namespace testplat {

using platbuild::Description;
using platbuild::Descriptor;
using platbuild::Patch;
using platbuild::Procedure;

// The builder's environment: NASM and the test procedures' directory.
const platbuild::Environment& environment();

// A test procedure from tests/fixtures/procs (NAME.asm) placed at offset and
// entered under the given procedure names.
Procedure procedure(const std::string& name, uint32_t offset, std::vector<std::string> names = {});

// A version 2.00 file that passes validation: a 128 KB image buffered at 2 MB,
// one ERASE|PROGRAM block, only the builder's platform_begin stub.
Description valid_v200();
// A version 0.10 file that passes validation: 64 KB at F000:0000.
Description valid_v010();

std::vector<uint8_t> build(const Description& d);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A raw patch: bytes, or a little-endian 32-bit word.
Patch patch(uint32_t offset, std::vector<uint8_t> bytes);
Patch patch32(uint32_t offset, uint32_t value);

}  // namespace testplat
