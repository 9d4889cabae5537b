#include "tests/fuzz/fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "flash/device_table.h"
#include "run/run_state.h"
#include "sim/run_end.h"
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
