// The keyboard: waits for a key through the BIOS or, once interrupts are masked,
// from the keyboard controller's data port; and the confirmation prompt at the
// start of a run.
#pragma once
#include <stdint.h>

// Waits for a key. With /REMOTE, or while the BIOS keyboard still works, through
// INT 16h: the character with high byte 0, or scan code x 256 for an extended
// key. Under DOS 2 or after platform initialization (direct mode) from port 60h:
// returns only once a key has been pressed and released, with its 7-bit scan code.
// The wait is for a person and has no time-out.
uint16_t key_wait();

// "Do you want to Update BIOS?[Y/N]": returns on Y or y. N or n offers a restart:
// with /REBO the machine is reset; otherwise the power-management command is sent
// and the question asked again. Other keys are ignored.
void confirm_update_prompt();
