#pragma once
// The integer inverse DCT of the video decoder: rows, then columns, in 32-bit integers with
// the results clamped to -256..255. It meets the IEEE 1180 accuracy limits.

#include <cstdint>

// Replaces 64 coefficients (natural order, row-major) by 64 sample differences.
void InverseTransform(int16_t* block);
// The same, told which rows hold a non-zero coefficient (bit r for row r): zero rows are not
// transformed, and a block of only a first row needs no full column pass.
void InverseTransformRows(int16_t* block, unsigned rowMask);
