// Freestanding string and memory helpers used by the system code on both targets.
// Every copy is bounded by the destination's size and always NUL-terminates.
#pragma once
#include <stddef.h>
#include <stdint.h>

uint16_t str_len(const char* s);
// Copies at most size - 1 characters; returns the length of the result.
uint16_t str_copy(char* dst, const char* src, uint16_t size);
// Appends as much of src as fits in a buffer of size bytes; returns the new length.
uint16_t str_append(char* dst, const char* src, uint16_t size);
int str_compare(const char* a, const char* b);
// Case-insensitive (ASCII) comparisons.
int str_icompare(const char* a, const char* b);
int str_nicompare(const char* a, const char* b, uint16_t n);
bool str_istarts_with(const char* s, const char* prefix);
char char_upper(char c);
void str_upper(char* s);
const char* str_find_char(const char* s, char c);
const char* str_find_last_char(const char* s, char c);
// The part of a file name after its last "\", else after its last ":", else the
// whole name.
char* file_base_name(char* name);

void mem_copy(void* dst, const void* src, uint16_t n);
void mem_fill(void* dst, uint8_t value, uint16_t n);
int mem_compare(const void* a, const void* b, uint16_t n);
