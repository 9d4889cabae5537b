// Speaker tunes on timer channel 2: the checkpoint tick and the patterns by which
// a failed run tells its ending by ear.
#pragma once
#include <stdint.h>

// divisor: timer divisor of the tone (1,193,182 Hz / divisor), 0 for a rest;
// duration in tune units of 65 ms. A note of duration 0 ends a tune.
struct TuneNote {
    uint16_t divisor;
    uint16_t duration;
};

extern const TuneNote tune_tick[];
extern const TuneNote tune_alarm[];
extern const TuneNote tune_three_beeps[];
extern const TuneNote tune_two_beeps[];
extern const TuneNote tune_one_beep[];

// Plays the notes in order; returns when the tune is over. Busy waits only, so it
// works with interrupts masked.
void tune_play(const TuneNote* tune);
