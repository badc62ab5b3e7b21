// Header-field helpers over stdio streams (the stream is always the last
// argument; readers do not test for end of file), text fields, case folding
// and path helpers.  Paths use '/' as the only folder separator.
#pragma once

#include <cstdint>
#include <cstdio>

int read_u16_be(FILE* stream);
int read_s16_be(FILE* stream);
int read_u32_be(FILE* stream);
int read_u16_le(FILE* stream);
int read_s16_le(FILE* stream);
int read_u32_le(FILE* stream);
void write_u16_be(int value, FILE* stream);
void write_u32_be(int value, FILE* stream);
void write_u16_le(int value, FILE* stream);
void write_u32_le(int value, FILE* stream);

int read_decimal_field(FILE* stream, int width);
void write_long_decimal(long value, FILE* stream);
const char* ebcdic_field_to_ascii(const uint8_t* field, int length);
char* read_text_line(char* buffer, int size, FILE* stream);
char* read_config_line(char* buffer, int size, FILE* stream);
void lower_case_in_place(char* text);
void upper_case_in_place(char* text);

void strip_file_name(char* path);
const char* base_name(const char* path);
void strip_extension(char* path);
int has_extension(const char* path);

FILE* open_output_stream(const char* name, const char* mode, int* pipeFlag);
void close_output_stream(FILE* stream, int* pipeFlag);
