#include "builders/json_reading.h"

#include <cctype>

namespace jsonread {

std::string kind_of(const json& v) {
    if (v.is_object()) return "an object";
    if (v.is_array()) return "a list";
    if (v.is_string()) return "a string";
    if (v.is_boolean()) return "true or false";
    if (v.is_number()) return "a number";
    return "null";
}

json parse(const std::string& text) {
    try {
        return json::parse(text);
    } catch (const json::exception& e) {
        // nlohmann's text after its "[json.exception.parse_error.101] " tag.
        std::string what = e.what();
        if (size_t tag = what.find("] "); what.rfind("[json.", 0) == 0 && tag != std::string::npos) what.erase(0, tag + 2);
        throw std::runtime_error("not valid JSON: " + what);
    }
}

void refuse(const std::string& path, const std::string& why) {
    throw std::runtime_error((path.empty() ? std::string("the description") : path) + ": " + why);
}

Object::Object(const json& v, std::string path, const std::vector<std::string>& known) : v_(v), path_(std::move(path)) {
    if (!v_.is_object()) refuse(path_, "expected an object, got " + kind_of(v_));
    for (const auto& [k, value] : v_.items()) {
        bool found = false;
        for (const std::string& n : known) found = found || n == k;
        if (found) continue;
        std::string names;
        for (const std::string& n : known) names += (names.empty() ? "" : ", ") + n;
        refuse(this->path(k.empty() ? "\"\"" : k), "unknown key (known: " + names + ")");
    }
}

const json* Object::get(const std::string& key) const {
    auto it = v_.find(key);
    return it == v_.end() ? nullptr : &*it;
}

const json& Object::need(const std::string& key) const {
    const json* v = get(key);
    if (!v) refuse(path(key), "missing");
    return *v;
}

const json& list(const json& v, const std::string& path) {
    if (!v.is_array()) refuse(path, "expected a list, got " + kind_of(v));
    return v;
}

std::string at(const std::string& path, size_t i) { return path + "[" + std::to_string(i) + "]"; }

std::string text(const json& v, const std::string& path) {
    if (!v.is_string()) refuse(path, "expected a string, got " + kind_of(v));
    return v.get<std::string>();
}

bool boolean(const json& v, const std::string& path) {
    if (!v.is_boolean()) refuse(path, "expected true or false, got " + kind_of(v));
    return v.get<bool>();
}

uint32_t number(const json& v, const std::string& path, uint32_t max) {
    const std::string range = " (0 to " + std::to_string(max) + ")";
    if (v.is_number_integer()) {
        if (v.is_number_unsigned() ? v.get<uint64_t>() > max : true)
            refuse(path, v.dump() + " is out of range" + range);
        return uint32_t(v.get<uint64_t>());
    }
    if (v.is_number()) refuse(path, "expected a whole number, got " + v.dump());
    const std::string forms = "\"0x1F\", \"1Fh\", \"64K\" or \"F000:0000\"";
    if (!v.is_string()) refuse(path, "expected a number (a whole number, or a string like " + forms + "), got " + kind_of(v));
    const std::string s = v.get<std::string>();
    const std::string bad = "\"" + s + "\" is not a number (a whole number, or a string like " + forms + ")";
    auto digits = [&](const std::string& t, int base) -> uint64_t {
        if (t.empty() || t.size() > 10) refuse(path, bad);
        uint64_t n = 0;
        for (char c : t) {
            const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : std::isxdigit(static_cast<unsigned char>(c)) ? std::toupper(c) - 'A' + 10 : 99;
            if (d >= base) refuse(path, bad);
            n = n * uint64_t(base) + uint64_t(d);
        }
        return n;
    };
    uint64_t n;
    if (const size_t colon = s.find(':'); colon != std::string::npos) {
        const uint64_t seg = digits(s.substr(0, colon), 16), off = digits(s.substr(colon + 1), 16);
        if (seg > 0xFFFF || off > 0xFFFF) refuse(path, bad);
        n = seg << 16 | off;
    } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        n = digits(s.substr(2), 16);
    } else if (!s.empty() && (s.back() == 'h' || s.back() == 'H')) {
        n = digits(s.substr(0, s.size() - 1), 16);
    } else if (!s.empty() && (s.back() == 'K' || s.back() == 'k')) {
        n = digits(s.substr(0, s.size() - 1), 10) * 1024;
    } else {
        n = digits(s, 10);
    }
    if (n > max) refuse(path, "\"" + s + "\" is out of range" + range);
    return uint32_t(n);
}

std::vector<uint8_t> hex_bytes(const json& v, const std::string& path) {
    const std::string s = text(v, path);
    std::string digits;
    for (char c : s)
        if (!std::isspace(static_cast<unsigned char>(c)) && c != '-') digits += c;
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) refuse(path, "expected hexadecimal digits, got '" + std::string(1, c) + "'");
    if (digits.size() % 2) refuse(path, "an odd number of hexadecimal digits (two a byte)");
    std::vector<uint8_t> out;
    for (size_t i = 0; i < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace jsonread
