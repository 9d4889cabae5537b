// Host speed of the CPU emulator: guest instructions per second in a compute
// loop (and the same loop on the bare CPU emulator, without pcsim's hooks), port
// reads per second, byte and word stores per second into RAM below 1 MB, and the
// host time of a 1 MB copy within extended memory in flat mode (rep movsb and a
// byte loop through GS).
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "sim/cpu/emulator.h"
#include "sim/board/machine.h"

namespace {

using pcsim::Machine;

constexpr uint16_t kCodeSegment = 0x2000;
constexpr uint16_t kCompute = 0x0000, kPortReads = 0x0040, kCopyMovsb = 0x0080, kCopyLoop = 0x00C0,
                   kRamStores = 0x0100, kRamWordStores = 0x0140;
constexpr uint32_t kStoreIterations = 10'000'000;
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

// The same guest code on unicorn alone: 1 MB of RAM, no hooks, the far call's
// frame built by hand (it returns to 0100:0000h, where the run stops).
void BM_ComputeLoopPlainUnicorn(benchmark::State& state) {
    std::ifstream f(BENCH_GUEST, std::ios::binary);
    std::vector<uint8_t> code((std::istreambuf_iterator<char>(f)), {});
    std::vector<uint8_t> ram(1u << 20);
    std::copy(code.begin(), code.end(), ram.begin() + kCodeSegment * 16u);
    uc_engine* uc = nullptr;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK ||
        uc_mem_map_ptr(uc, 0, ram.size(), UC_PROT_ALL, ram.data()) != UC_ERR_OK)
        throw std::runtime_error("unicorn");
    constexpr uint16_t kStack = 0x3000, kReturnSegment = 0x0100;
    for (auto _ : state) {
        const uint16_t frame[4] = {0, kReturnSegment, uint16_t(kComputeIterations), uint16_t(kComputeIterations >> 16)};
        const uint16_t sp = 0xFFF0 - sizeof frame;
        std::memcpy(ram.data() + kStack * 16u + sp, frame, sizeof frame);
        uint64_t v = kStack;
        uc_reg_write(uc, UC_X86_REG_SS, &v);
        v = sp;
        uc_reg_write(uc, UC_X86_REG_ESP, &v);
        v = kCodeSegment;
        uc_reg_write(uc, UC_X86_REG_CS, &v);
        uc_emu_start(uc, kCodeSegment * 16u + kCompute, kReturnSegment * 16u, 0, 0);
    }
    uc_close(uc);
    state.SetItemsProcessed(int64_t(state.iterations()) * kComputeIterations * kComputeInstructionsPerIteration);
    state.SetLabel("items = guest instructions");
}
BENCHMARK(BM_ComputeLoopPlainUnicorn)->Unit(benchmark::kMillisecond);

void BM_PortReads(benchmark::State& state) {
    Bench b;
    for (auto _ : state) b.call(kPortReads, kPortIterations);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPortIterations);
    state.SetLabel("items = port reads");
}
BENCHMARK(BM_PortReads)->Unit(benchmark::kMillisecond);

void BM_RamStores(benchmark::State& state) {
    Bench b;
    for (auto _ : state) b.call(kRamStores, kStoreIterations);
    state.SetItemsProcessed(int64_t(state.iterations()) * kStoreIterations);
    state.SetLabel("items = byte stores");
}
BENCHMARK(BM_RamStores)->Unit(benchmark::kMillisecond);

void BM_RamWordStores(benchmark::State& state) {
    Bench b;
    for (auto _ : state) b.call(kRamWordStores, kStoreIterations);
    state.SetItemsProcessed(int64_t(state.iterations()) * kStoreIterations);
    state.SetLabel("items = word stores");
}
BENCHMARK(BM_RamWordStores)->Unit(benchmark::kMillisecond);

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
