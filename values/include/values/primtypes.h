// Scalar literals of the eleven primitive types and the table that names
// them in the binary format.
#pragma once

#include <cstdint>
#include <cstdio>

// Prints one value in its literal form; returns what fprintf returns.
using text_writer = int (*)(FILE *out, const void *value);
// Parses a token (modified in place: underscores are removed) into *dst;
// 0 on success, 1 on failure.
using text_reader = int (*)(char *token, void *dst);

struct primtype_info {
  char binary_name[5];  // 4 characters, right-aligned, NUL-terminated
  const char *type_name;
  int32_t size;
  text_writer write_str;
  text_reader read_str;
};

extern const primtype_info i8_info, i16_info, i32_info, i64_info;
extern const primtype_info u8_info, u16_info, u32_info, u64_info;
extern const primtype_info f32_info, f64_info, bool_info;

// The eleven records in binary-lookup order, then a null pointer.
extern const primtype_info *const primtypes[12];

int read_str_i8(char *token, void *dst);
int read_str_i16(char *token, void *dst);
int read_str_i32(char *token, void *dst);
int read_str_i64(char *token, void *dst);
int read_str_u8(char *token, void *dst);
int read_str_u16(char *token, void *dst);
int read_str_u32(char *token, void *dst);
int read_str_u64(char *token, void *dst);
int read_str_f32(char *token, void *dst);
int read_str_f64(char *token, void *dst);
int read_str_bool(char *token, void *dst);

int write_str_i8(FILE *out, const void *value);
int write_str_i16(FILE *out, const void *value);
int write_str_i32(FILE *out, const void *value);
int write_str_i64(FILE *out, const void *value);
int write_str_u8(FILE *out, const void *value);
int write_str_u16(FILE *out, const void *value);
int write_str_u32(FILE *out, const void *value);
int write_str_u64(FILE *out, const void *value);
int write_str_f32(FILE *out, const void *value);
int write_str_f64(FILE *out, const void *value);
int write_str_bool(FILE *out, const void *value);
