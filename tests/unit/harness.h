// Running pieces of the host build on a pcsim machine: the seam is attached, the
// data record reset, and the body runs until it returns or the run ends.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/screen.h"
#include "flash/device_table.h"
#include "machine/dos.h"
#include "platform/platform_file.h"
#include "run/command_line.h"
#include "state/run_state.h"
#include "sim/board/machine.h"
#include "target/host/host_run.h"

namespace harness {

// Runs body as the program; returns how the run ended (an Exit with status -1
// when the body simply returned).
inline pcsim::RunEnd run_on(pcsim::Machine& m, const std::function<void()>& body) {
    host::attach(m);
    program_data_reset();
    device_table_reset();
    pcsim::RunEnd end{pcsim::EndKind::Exit, -1, "body returned"};
    try {
        body();
    } catch (const pcsim::RunEndSignal& s) {
        end = s.end;
    }
    m.finish(end);
    return end;
}

// Runs body and fails the test unless it returns normally (the run did not end).
inline void run_to_completion(pcsim::Machine& m, const std::function<void()>& body) {
    pcsim::RunEnd end = run_on(m, body);
    if (end.kind != pcsim::EndKind::Exit || end.status != -1)
        ADD_FAILURE() << "the run ended: " << pcsim::end_kind_name(end.kind) << " " << end.status << " " << end.detail;
}

// The run's steps 1-10 with this command line (words[0] is the program's path):
// options, command line, screen, platform file and machine preparation. For use
// inside a body given to run_on.
inline void steps_to_machine_preparation(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    run_state().options |= kStartOptions;
    command_line_step(int(words.size()), argv.data());
    screen_probe_step();
    open_screen_step();
    platform_file_load();
    platform_file_validate();
    machine_prepare();
}

inline pcsim::Board quiet_board() {
    pcsim::Board b = pcsim::demo_board();
    b.keys = "";
    b.time_limit_ms = 20000;
    return b;
}

}  // namespace harness
