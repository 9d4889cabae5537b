// The tune player and the tunes.
#include "console/tunes.h"

#include "machine/machine.h"

namespace {

constexpr uint16_t kPortPitChannel2 = 0x42;
constexpr uint16_t kPortPitCommand = 0x43;
constexpr uint16_t kPortSystemB = 0x61;
constexpr uint8_t kPitChannel2SquareWave = 0xB6;  // channel 2, low then high byte, mode 3, binary
constexpr uint8_t kSpeakerOn = 0x03;              // timer 2 gate and speaker data

constexpr uint16_t kBeepDivisor = 0x0400;   // 1,165 Hz
constexpr uint16_t kAlarmDivisor = 0x5000;  // 58 Hz

// One tune unit: six 10 ms delays and five 1 ms delays.
constexpr DelayCode kDelay10ms = 0x020A;
constexpr DelayCode kDelay1ms = 0x0201;

void tune_unit() {
    for (int i = 0; i < 6; ++i) io_delay(kDelay10ms);
    for (int i = 0; i < 5; ++i) io_delay(kDelay1ms);
}

}  // namespace

constexpr TuneNote tune_tick[] = {{kBeepDivisor, 1}, {0, 0}};
constexpr TuneNote tune_alarm[] = {{kAlarmDivisor, 10}, {0, 0}};
constexpr TuneNote tune_three_beeps[] = {{0, 4}, {kBeepDivisor, 2}, {0, 4}, {kBeepDivisor, 2},
                                         {0, 4}, {kBeepDivisor, 2}, {0, 0}};
constexpr TuneNote tune_two_beeps[] = {{0, 4}, {kBeepDivisor, 2}, {0, 4}, {kBeepDivisor, 2}, {0, 0}};
constexpr TuneNote tune_one_beep[] = {{0, 4}, {kBeepDivisor, 2}, {0, 0}};

void tune_play(const TuneNote* tune) {
    for (const TuneNote* note = tune; note->duration != 0; ++note) {
        port_write(kPortPitCommand, kPitChannel2SquareWave);
        port_write(kPortPitChannel2, uint8_t(note->divisor));
        port_write(kPortPitChannel2, uint8_t(note->divisor >> 8));
        if (note->divisor != 0) port_write(kPortSystemB, uint8_t(port_read(kPortSystemB) | kSpeakerOn));
        for (uint16_t u = 0; u < note->duration; ++u) tune_unit();
        if (note->divisor != 0) port_write(kPortSystemB, uint8_t(port_read(kPortSystemB) & ~kSpeakerOn));
    }
}
