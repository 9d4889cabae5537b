// DOS names over the host directory that stands for the board's drive. DOS rules:
// an optional drive letter (only the board's drive exists as a file drive; the
// diskette, when there is one, is reached through INT 13h only), "\" or "/" as
// separators, "." and ".." (the root has no ".." entry, so ".." there is "path not
// found"), components truncated to 8.3 and matched without regard to case. Host
// entries whose names are not valid 8.3 names, and every symbolic link, are
// invisible: nothing a DOS name says reaches outside the directory.
#include <algorithm>
#include <cctype>
#include <system_error>

#include "sim/dos/dos_internal.h"

namespace pcsim {

namespace fs = std::filesystem;

namespace {

// Characters DOS accepts in a file name besides letters and digits.
bool dos_name_char(unsigned char c) {
    if (std::isalnum(c)) return true;
    if (c >= 0x80) return true;  // code page characters
    static const char kSpecial[] = "!#$%&'()-@^_`{}~";
    for (const char* s = kSpecial; *s; ++s)
        if (c == static_cast<unsigned char>(*s)) return true;
    return false;
}

std::string upper(std::string s) {
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A component as DOS reads it: the name part truncated to 8 characters and the
// extension to 3, upper case. Empty when DOS would refuse the component (a wildcard,
// a character DOS does not allow, no name part, a second dot).
std::string dos_component(const std::string& text) {
    size_t dot = text.find('.');
    std::string name = text.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : text.substr(dot + 1);
    if (name.empty() || ext.find('.') != std::string::npos) return {};
    for (unsigned char c : name + ext)
        if (!dos_name_char(c)) return {};
    if (name.size() > 8) name.resize(8);
    if (ext.size() > 3) ext.resize(3);
    return upper(ext.empty() ? name : name + "." + ext);
}

// The DOS name a host entry shows, or empty when the entry is not a valid 8.3 name
// as it stands (host names are never truncated: a long name is invisible).
std::string visible_name(const std::string& host) {
    std::string d = dos_component(host);
    if (d.empty() || d.size() != host.size()) return {};
    return d;
}

struct Entry {
    fs::path path;
    bool is_dir = false;
};

// The host entry of `dir` that a DOS component names. Symbolic links, devices and
// the like are skipped. Two host names that differ only in case would name the
// same DOS entry; the first in byte order wins, so the answer does not depend on
// the order the host lists them in.
bool find_entry(const fs::path& dir, const std::string& dos, Entry* out) {
    std::error_code ec;
    std::vector<std::string> matches;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string host = it->path().filename().string();
        if (visible_name(host) != dos) continue;
        matches.push_back(host);
    }
    std::sort(matches.begin(), matches.end());
    for (const auto& host : matches) {
        fs::path p = dir / host;
        fs::file_status st = fs::symlink_status(p, ec);
        if (ec || fs::is_symlink(st)) continue;
        if (!fs::is_regular_file(st) && !fs::is_directory(st)) continue;
        out->path = p;
        out->is_dir = fs::is_directory(st);
        return true;
    }
    return false;
}

bool separator(char c) { return c == '\\' || c == '/'; }

// True when `p` lies inside `root` once both are made canonical; the last line of
// defence behind the rules above.
bool inside(const fs::path& root, const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    fs::path q = fs::weakly_canonical(p, ec);
    if (ec) return false;
    auto mismatch = std::mismatch(r.begin(), r.end(), q.begin(), q.end());
    return mismatch.first == r.end();
}

}  // namespace

ResolvedName DosServices::State::resolve(const std::string& name) const {
    ResolvedName out;
    const DosConfig& cfg = m.board().dos;
    std::string rest = name;
    if (rest.size() >= 2 && rest[1] == ':') {
        // A drive the board does not have is refused like a missing path.
        if (std::toupper(static_cast<unsigned char>(rest[0])) != std::toupper(static_cast<unsigned char>(cfg.drive))) {
            out.error = doserr::kPathNotFound;
            return out;
        }
        rest = rest.substr(2);
    }
    if (cfg.directory.empty() || rest.empty()) {
        out.error = cfg.directory.empty() ? doserr::kPathNotFound : doserr::kFileNotFound;
        return out;
    }
    std::vector<std::string> parts;
    if (!separator(rest[0])) parts = current_dir;
    std::vector<std::string> components;
    {
        size_t start = separator(rest[0]) ? 1 : 0;
        for (size_t i = start; i <= rest.size(); ++i) {
            if (i == rest.size() || separator(rest[i])) {
                components.push_back(rest.substr(start, i - start));
                start = i + 1;
            }
        }
    }
    fs::path root = cfg.directory;
    for (size_t i = 0; i < components.size(); ++i) {
        const std::string& c = components[i];
        bool last = i + 1 == components.size();
        if (c.empty()) {
            // "A\\B" or a trailing separator: no such path.
            out.error = doserr::kPathNotFound;
            return out;
        }
        if (c == ".") continue;
        if (c == "..") {
            if (parts.empty()) {
                out.error = doserr::kPathNotFound;
                return out;
            }
            parts.pop_back();
            continue;
        }
        std::string d = dos_component(c);
        if (d.empty()) {
            out.error = last ? doserr::kFileNotFound : doserr::kPathNotFound;
            return out;
        }
        parts.push_back(d);
    }
    // Walk the host directory along the DOS components.
    fs::path dir = root;
    out.dos = std::string(1, char(std::toupper(static_cast<unsigned char>(cfg.drive)))) + ":";
    for (size_t i = 0; i < parts.size(); ++i) {
        out.dos += "\\" + parts[i];
        Entry e;
        bool found = find_entry(dir, parts[i], &e);
        if (i + 1 < parts.size()) {
            if (!found || !e.is_dir) {
                out.error = doserr::kPathNotFound;
                return out;
            }
            dir = e.path;
            continue;
        }
        out.host = found ? e.path : dir / parts[i];
        out.exists = found;
        out.is_dir = found && e.is_dir;
    }
    if (parts.empty()) {
        // The root itself.
        out.dos += "\\";
        out.host = root;
        out.exists = out.is_dir = true;
    }
    if (!inside(root, out.host)) {
        out = ResolvedName{};
        out.error = doserr::kPathNotFound;
    }
    return out;
}

std::string DosServices::State::current_dir_text() const {
    std::string s;
    for (const auto& c : current_dir) s += (s.empty() ? "" : "\\") + c;
    return s;
}

uint16_t DosServices::State::change_dir(const std::string& dos_name) {
    ResolvedName r = resolve(dos_name);
    if (r.error || !r.exists || !r.is_dir) return doserr::kPathNotFound;
    // r.dos is "C:\A\B" or "C:\".
    current_dir.clear();
    std::string path = r.dos.substr(3);
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        current_dir.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return 0;
}

std::string DosServices::host_path(const std::string& dos_name) const {
    ResolvedName r = s_->resolve(dos_name);
    return r.error ? std::string() : r.host.string();
}

}  // namespace pcsim
