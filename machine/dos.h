// DOS services: thin wrappers, each one INT 21h call whose result folds into one
// return value (0 or null for failure; the caller chooses the error code).
#pragma once
#include <stdint.h>

#include "target/seam.h"

constexpr uint8_t kCriticalErrorVector = 0x24;

constexpr uint8_t kOpenRead = 0;
constexpr uint8_t kOpenReadWrite = 2;

// Conventional memory block of size / 16 paragraphs (a remainder is dropped);
// offset 0; null on failure.
FarPtr conv_alloc(uint32_t size);
uint8_t conv_free(FarPtr block);

// Names and buffers lie in the program's data record (or in a DOS block).
uint16_t file_create(const char* name);
uint8_t file_delete(const char* name);
uint16_t file_open(const char* name, uint8_t mode);
uint8_t file_close(uint16_t handle);
uint16_t file_read(uint16_t handle, FarPtr buffer, uint16_t count);
uint16_t file_write(uint16_t handle, FarPtr buffer, uint16_t count);
// Moves the position to the end; returns it (the file's length), 0 on failure.
uint32_t file_length(uint16_t handle);

FarPtr vector_get(uint8_t vector);
// Installs a handler; returns the vector that was installed before.
FarPtr vector_set(uint8_t vector, FarPtr handler);

bool major_version_is_2();

// Writes a text to standard output as a DOS text stream: every line feed goes
// out as CR LF.
void stdout_write(const char* text);

// Memory-manager probes: each false when its interrupt vector is all zero.
bool ems_present();
bool xms_present();
bool vcpi_present();
bool dpmi_present();

// The machine preparation step: opens the image file, refuses to run under a
// memory manager, switches APM off and enters flat mode.
void machine_prepare();

// One character from the console without echo (DOS function 08h); waits for it.
uint8_t console_read_char();
