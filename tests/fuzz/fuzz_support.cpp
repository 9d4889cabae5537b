#include "tests/fuzz/fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "flash/device_table.h"
#include "state/run_state.h"
#include "sim/board/run_end.h"
#include "target/host/host_run.h"

namespace fuzz {

namespace fs = std::filesystem;

void fail(const std::string& what) {
    fprintf(stderr, "invariant broken: %s\n", what.c_str());
    fflush(stderr);
    abort();
}

namespace {
std::string g_scratch;
void remove_scratch() {
    std::error_code ec;
    if (!g_scratch.empty()) fs::remove_all(g_scratch, ec);
}
}  // namespace

const std::string& fresh_scratch_dir() {
    if (g_scratch.empty()) {
        char templ[] = "/tmp/torvex-fuzz.XXXXXX";
        if (!mkdtemp(templ)) fail("cannot make a scratch directory");
        g_scratch = templ;
        atexit(remove_scratch);
    }
    for (const auto& e : fs::directory_iterator(g_scratch)) fs::remove_all(e.path());
    return g_scratch;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) fail("cannot write " + path);
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

pcsim::Board scratch_board(const std::string& dir, uint64_t time_limit_ms) {
    pcsim::Board b = pcsim::demo_board();
    b.keys = "";
    b.extended_kb = 1024;
    b.dos.directory = dir;
    // A disk that costs no time: the limit bounds the code's own work, and a file
    // access of a real disk alone (17 ms) is longer than the parsers' whole run.
    b.disk.access_us = 0;
    b.disk.sector_ns = 0;
    b.time_limit_ms = time_limit_ms;
    return b;
}

pcsim::RunEnd run_on(pcsim::Machine& m, const std::function<void()>& body) {
    host::attach(m);
    program_data_reset();
    device_table_reset();  // the table is a static of the host build: each run starts from the built-in rows
    pcsim::RunEnd end{pcsim::EndKind::Exit, -1, "body returned"};
    try {
        body();
    } catch (const pcsim::RunEndSignal& s) {
        end = s.end;
    }
    m.finish(end);
    return end;
}

int error_of(const pcsim::RunEnd& end) {
    const int16_t recorded = run_state().error_code;
    if (end.kind == pcsim::EndKind::Exit && end.status == -1) {
        check(recorded == 0, "the body returned after fatal_error");
        return 0;
    }
    if (end.kind == pcsim::EndKind::Exit) {
        check(recorded < 0 && end.status == 256 + recorded,
              "exit status " + std::to_string(end.status) + " for error " + std::to_string(recorded));
        return recorded;
    }
    check(end.kind == pcsim::EndKind::TimeLimit && recorded < 0,
          std::string("the run ended by ") + pcsim::end_kind_name(end.kind) + " outside the fatal path: " + end.detail);
    return recorded;
}

Detach::~Detach() { host::detach(); }

std::vector<std::string> split_parts(const uint8_t* data, size_t size, size_t max_parts) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0 && parts.size() < max_parts)
            parts.emplace_back();
        else
            parts.back() += char(data[i]);
    }
    return parts;
}

Unpacked unpack(const uint8_t* data, size_t size, size_t files, size_t max_size) {
    Unpacked u;
    size_t at = 0;
    auto take = [&](size_t n) {
        n = std::min(n, size - at);
        const uint8_t* p = data + at;
        at += n;
        return std::vector<uint8_t>(p, p + n);
    };
    auto number = [&](int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes && at < size; ++i) v |= uint32_t(data[at++]) << (8 * i);
        return v;
    };
    const std::vector<uint8_t> text = take(number(2));
    u.text.assign(text.begin(), text.end());
    for (size_t k = 0; k < files; ++k) {
        std::vector<uint8_t> f = take(k + 1 < files ? number(4) : size - at);
        if (f.size() > max_size) f.resize(max_size);
        u.files.push_back(std::move(f));
    }
    return u;
}

Arguments::Arguments(const std::string& program, const std::string& tail) {
    strings.push_back(program);
    std::string word;
    for (char c : tail + ' ') {
        if (c == ' ' || c == '\t' || c == 0) {
            if (!word.empty()) strings.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
}

std::vector<size_t> changed_outside(const Snapshot& s, const std::vector<std::pair<size_t, size_t>>& allowed) {
    std::vector<size_t> out;
    for (size_t i = 0; i < s.bytes.size(); ++i) {
        if (s.base[i] == s.bytes[i]) continue;
        bool ok = false;
        for (const auto& [b, e] : allowed) ok = ok || (i >= b && i < e);
        if (!ok) out.push_back(i);
    }
    return out;
}

}  // namespace fuzz
