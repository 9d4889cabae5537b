// The virtual PC's devices (first cut: POST port only).
#include "sim/devices.h"

#include "sim/machine.h"

namespace pcsim {

uint32_t PostPort::in(uint16_t, int) {
    ++reads_;
    return last_;
}
void PostPort::out(uint16_t, uint32_t value, int) {
    last_ = uint8_t(value);
    m_.record().post_codes.push_back(PostWrite{last_, m_.clock().now()});
}

CmosRtc::CmosRtc(Machine& m) : m_(m) {}
uint32_t CmosRtc::in(uint16_t, int) { return 0xFF; }
void CmosRtc::out(uint16_t, uint32_t, int) {}
void CmosRtc::refresh_time() {}
uint32_t Pic::in(uint16_t, int) { return 0xFF; }
void Pic::out(uint16_t, uint32_t, int) {}
uint32_t Pit::in(uint16_t, int) { return 0xFF; }
void Pit::out(uint16_t, uint32_t, int) {}
void Pit::flush() {}
void Pit::speaker_changed(uint8_t, uint8_t) {}
std::vector<ScriptedKey> parse_key_script(const std::string&) { return {}; }
KeyboardController::KeyboardController(Machine& m, std::vector<ScriptedKey> keys) : m_(m), keys_(std::move(keys)) {}
uint32_t KeyboardController::in(uint16_t, int) { return 0xFF; }
void KeyboardController::out(uint16_t, uint32_t, int) {}
uint16_t KeyboardController::bios_read_key() { return 0; }
bool KeyboardController::bios_key_available() { return false; }
bool KeyboardController::bios_store_key(uint16_t) { return false; }
uint32_t SystemPortA::in(uint16_t, int) { return value; }
void SystemPortA::out(uint16_t, uint32_t v, int) { value = uint8_t(v); }
uint32_t Crtc::in(uint16_t, int) { return 0xFF; }
void Crtc::out(uint16_t, uint32_t, int) {}
uint32_t PciLog::in(uint16_t, int) { return 0xFFFFFFFF; }
void PciLog::out(uint16_t, uint32_t, int) {}

Devices::Devices(Machine& m)
    : post(m), cmos(m), pit(m), kbc(m, parse_key_script(m.board().keys)), port92(m), pci(m) {
    m.ports().map(0x80, 0x80, &post);
}

std::unique_ptr<Devices> make_devices(Machine& machine) { return std::make_unique<Devices>(machine); }

}  // namespace pcsim
