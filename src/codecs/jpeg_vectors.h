// GCC-style vector types for the JPEG kernels that run on several lanes at
// once (x86-64 only; elsewhere the scalar forms are used).  Functions that
// use them are compiled twice, for AVX2 and for the baseline, and the
// loader picks one.
#pragma once

#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#define KORVOS2_JPEG_VECTORS 1
#if defined(__clang__)
// clang wants the clones declared alike in every unit; it builds the
// baseline form only.
#define KORVOS2_JPEG_CLONES
#else
#define KORVOS2_JPEG_CLONES __attribute__((target_clones("avx2", "default")))
#endif

typedef int32_t I32x8 __attribute__((vector_size(32)));
typedef uint32_t U32x8 __attribute__((vector_size(32)));
typedef int16_t I16x8 __attribute__((vector_size(16)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));
typedef uint8_t U8x8 __attribute__((vector_size(8)));
typedef uint8_t U8x16 __attribute__((vector_size(16)));
typedef int16_t I16x16 __attribute__((vector_size(32)));
typedef uint16_t U16x16 __attribute__((vector_size(32)));
typedef uint8_t U8x32 __attribute__((vector_size(32)));
#endif
