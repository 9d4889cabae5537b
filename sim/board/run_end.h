// How a simulated run ends. Host-build runs unwind with RunEndSignal to the caller
// of the run; the CPU emulator catches it in its hooks, stops, and rethrows.
#pragma once
#include <exception>
#include <string>

namespace pcsim {

// PowerLoss: a flash chip's injected power failure ended the run. Breakpoint: the
// run reached the address it was started to stop at (Emulator::boot).
enum class EndKind { Exit, Reset, Halt, TimeLimit, Fault, PowerLoss, Breakpoint };

const char* end_kind_name(EndKind kind);

struct RunEnd {
    EndKind kind = EndKind::Exit;
    int status = 0;      // exit status for Exit
    std::string detail;  // reset reason, fault description, ...
};

struct RunEndSignal : std::exception {
    RunEnd end;
    explicit RunEndSignal(RunEnd e) : end(std::move(e)) {}
    const char* what() const noexcept override { return end.detail.c_str(); }
};

[[noreturn]] inline void end_run(EndKind kind, int status, std::string detail) {
    throw RunEndSignal(RunEnd{kind, status, std::move(detail)});
}

}  // namespace pcsim
