// Host speed of the CPU emulator: guest instructions per second in a compute
// loop, port reads per second, and the host time of a 1 MB copy within extended
// memory in flat mode (rep movsb and a byte loop through GS).
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "sim/cpu/emulator.h"
#include "sim/board/machine.h"

namespace {

using pcsim::Machine;

constexpr uint16_t kCodeSegment = 0x2000;
constexpr uint16_t kCompute = 0x0000, kPortReads = 0x0040, kCopyMovsb = 0x0080, kCopyLoop = 0x00C0;
constexpr uint32_t kComputeIterations = 10'000'000;
constexpr uint32_t kComputeInstructionsPerIteration = 4;
constexpr uint32_t kPortIterations = 1'000'000;
constexpr uint32_t kCopyBytes = 1u << 20;

pcsim::Board bench_board() {
    pcsim::Board b;
    b.time_limit_ms = uint64_t(1) << 40;  // the benchmarks run for many simulated hours
    return b;
}

struct Bench {
    Machine m{bench_board()};
    Bench() {
        std::ifstream f(BENCH_GUEST, std::ios::binary);
        std::vector<uint8_t> code((std::istreambuf_iterator<char>(f)), {});
        if (code.empty()) throw std::runtime_error("no benchmark guest code");
        std::copy(code.begin(), code.end(), m.memory().low() + kCodeSegment * 16u);
        auto& cpu = m.cpu();
        cpu.seg[pcsim::SEG_SS].selector = 0x3000;
        cpu.sp = 0xFFF0;
        cpu.seg[pcsim::SEG_DS].selector = 0x4000;
        // What the flat-mode switch leaves behind: 4 GB limits on DS, ES and GS.
        for (auto r : {pcsim::SEG_DS, pcsim::SEG_ES, pcsim::SEG_GS}) cpu.seg[r].limit = 0xFFFFFFFF;
        m.memory().set_a20(true);
    }
    void call(uint16_t offset, uint32_t count) {
        uint16_t args[2] = {uint16_t(count), uint16_t(count >> 16)};
        m.far_call(kCodeSegment, offset, args, 2);
    }
};

void BM_ComputeLoop(benchmark::State& state) {
    Bench b;
    for (auto _ : state) b.call(kCompute, kComputeIterations);
    state.SetItemsProcessed(int64_t(state.iterations()) * kComputeIterations * kComputeInstructionsPerIteration);
    state.SetLabel("items = guest instructions");
}
BENCHMARK(BM_ComputeLoop)->Unit(benchmark::kMillisecond);

void BM_PortReads(benchmark::State& state) {
    Bench b;
    for (auto _ : state) b.call(kPortReads, kPortIterations);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPortIterations);
    state.SetLabel("items = port reads");
}
BENCHMARK(BM_PortReads)->Unit(benchmark::kMillisecond);

void BM_FlatCopy1MbRepMovsb(benchmark::State& state) {
    Bench b;
    for (auto _ : state) b.call(kCopyMovsb, kCopyBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * kCopyBytes);
}
BENCHMARK(BM_FlatCopy1MbRepMovsb)->Unit(benchmark::kMillisecond);

void BM_FlatCopy1MbByteLoop(benchmark::State& state) {
    Bench b;
    for (auto _ : state) b.call(kCopyLoop, kCopyBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * kCopyBytes);
}
BENCHMARK(BM_FlatCopy1MbByteLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
