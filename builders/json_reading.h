// Reading the builders' JSON descriptions with messages that name where a value
// sits and what was expected there: "blocks.descriptors[2].size: expected a
// number, got an object", "procedures[0].offset: missing", "patches[1].hexx:
// unknown key (known: offset, hex, text, u8, u16, u32)".
#pragma once
#include <stdint.h>

#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace jsonread {

using nlohmann::json;

// "a number", "a string", "an object", "a list", "true or false", "null".
std::string kind_of(const json& v);

// Parses text; a syntax error is "not valid JSON: ..." with the line and column.
json parse(const std::string& text);

[[noreturn]] void refuse(const std::string& path, const std::string& why);

// One object of a description: refused unless it is an object whose keys are all
// known. The description itself has the path "".
class Object {
public:
    Object(const json& v, std::string path, const std::vector<std::string>& known);
    std::string path(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    const std::string& path() const { return path_; }
    const json* get(const std::string& key) const;           // nullptr when absent
    const json& need(const std::string& key) const;          // refused as missing when absent
    bool has(const std::string& key) const { return get(key) != nullptr; }

private:
    const json& v_;
    std::string path_;
};

// A list: refused unless it is one. Elements are named path[i].
const json& list(const json& v, const std::string& path);
std::string at(const std::string& path, size_t i);

std::string text(const json& v, const std::string& path);
bool boolean(const json& v, const std::string& path);

// A number from 0 to max: a JSON whole number, or a string: "0x20000", "20000h",
// "64K", "131072", or "F000:0000" (a segment:offset pair, read as
// segment << 16 | offset).
uint32_t number(const json& v, const std::string& path, uint32_t max = 0xFFFFFFFFu);

// Bytes written in hexadecimal digits, blanks (and dashes) between them ignored.
std::vector<uint8_t> hex_bytes(const json& v, const std::string& path);

}  // namespace jsonread
