// The DOS services of the virtual PC (first cut: processes, memory, exit).
#include "sim/dos.h"

#include <stdexcept>

#include "sim/machine.h"

namespace pcsim {

struct DosServices::State {
    uint16_t next_free = 0x0100;
    uint16_t psp = 0;
};

DosServices::DosServices(Machine& machine) : m_(machine), s_(new State) {
    m_.set_service(0x21, [this](Regs& r) {
        switch (r.ah) {
            case 0x48: {
                uint16_t seg = s_->next_free;
                s_->next_free = uint16_t(s_->next_free + r.bx + 1);
                r.ax = uint16_t(seg + 1);
                r.eflags &= ~FLAG_CF;
                return;
            }
            case 0x4C: {
                m_.record().vectors_at_exit.clear();
                for (int v = 0; v < 256; ++v) m_.record().vectors_at_exit.push_back(m_.vector(uint8_t(v)));
                end_run(EndKind::Exit, r.al, "program ended");
            }
            default: m_.run_service(0xFF, r); return;
        }
    });
}

DosServices::~DosServices() { delete s_; }

uint16_t DosServices::create_process(const std::string&, const std::string& command_tail, uint32_t paragraphs) {
    uint16_t psp = uint16_t(s_->next_free + 1);
    s_->next_free = uint16_t(s_->next_free + paragraphs + 1);
    uint8_t* p = m_.memory().low() + psp * 16u;
    p[0] = 0xCD;
    p[1] = 0x20;
    p[0x80] = uint8_t(command_tail.size());
    for (size_t i = 0; i < command_tail.size(); ++i) p[0x81 + i] = uint8_t(command_tail[i]);
    p[0x81 + command_tail.size()] = '\r';
    s_->psp = psp;
    return psp;
}

DosServices::LoadedProgram DosServices::load_program(const std::string&, const std::string&) {
    throw std::runtime_error("program loading is not built yet");
}

uint16_t DosServices::current_psp() const { return s_->psp; }

std::string DosServices::host_path(const std::string&) const { return {}; }

}  // namespace pcsim
