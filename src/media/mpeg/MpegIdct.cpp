#include "media/mpeg/MpegIdct.h"

namespace {

// 4096 x sqrt(2) x cos(k pi / 16) and their combinations: 5681 = 4551 + 1130, 3218 = 4816 -
// 1598, 5352 = 2217 + 3135.
constexpr int32_t kC1 = 1130;
constexpr int32_t kC2 = 4551;
constexpr int32_t kC3 = 6811;
constexpr int32_t kC4 = 4816;
constexpr int32_t kC5 = 1598;
constexpr int32_t kC6 = 8034;
constexpr int32_t kC7 = 2217;
constexpr int32_t kC8 = 7569;
constexpr int32_t kC9 = 3135;

inline int16_t Clamp(int64_t value) {
    return static_cast<int16_t>(value < -256 ? -256 : value > 255 ? 255 : value);
}

// One row of eight coefficients into eight intermediates.
inline void RowPass(const int16_t* in, int32_t* out) {
    const int32_t x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
    const int32_t x4 = in[4], x5 = in[5], x6 = in[6], x7 = in[7];
    const int32_t a = kC1 * (x1 + x7);
    const int32_t p1 = a + kC2 * x1;
    const int32_t p7 = a - kC3 * x7;
    const int32_t b = kC4 * (x3 + x5);
    const int32_t p5 = b - kC5 * x5;
    const int32_t p3 = b - kC6 * x3;
    const int32_t s0 = 4096 * (x0 + x4) + 16;
    const int32_t s1 = 4096 * (x0 - x4) + 16;
    const int32_t w = kC7 * (x2 + x6);
    const int32_t q6 = w - kC8 * x6;
    const int32_t q2 = w + kC9 * x2;
    const int32_t A = p1 + p5, B = p1 - p5, C = p7 + p3, D = p7 - p3;
    const int32_t E = s0 + q2, F = s0 - q2, G = s1 + q6, H = s1 - q6;
    // Coefficients at the edge of their range take these products past 32 bits.
    const auto m = static_cast<int32_t>((181 * int64_t{B + D} + 128) >> 8);
    const auto n = static_cast<int32_t>((181 * int64_t{B - D} + 128) >> 8);
    out[0] = (E + A) >> 5;
    out[1] = (G + m) >> 5;
    out[2] = (H + n) >> 5;
    out[3] = (F + C) >> 5;
    out[4] = (F - C) >> 5;
    out[5] = (H - n) >> 5;
    out[6] = (G - m) >> 5;
    out[7] = (E - A) >> 5;
}

// The column pass over all eight columns at once, so that the compiler can keep the columns in
// vector lanes. Rows 1-3 and 5-7 are multiplied: in 32 bits while their values stay below
// 65536 (any product sum then stays below 2^31), in 64 bits for the rare blocks beyond.
template <typename T> void ColumnPass(const int32_t (*t)[8], int16_t* block) {
    for (int c = 0; c < 8; ++c) {
        const T y0 = t[0][c], y1 = t[1][c], y2 = t[2][c], y3 = t[3][c];
        const T y4 = t[4][c], y5 = t[5][c], y6 = t[6][c], y7 = t[7][c];
        const T a = kC1 * (y1 + y7) + 2048;
        const T p1 = (a + kC2 * y1) >> 12;
        const T p7 = (a - kC3 * y7) >> 12;
        const T b = kC4 * (y3 + y5) + 2048;
        const T p5 = (b - kC5 * y5) >> 12;
        const T p3 = (b - kC6 * y3) >> 12;
        const T s0 = y0 + y4;
        const T s1 = y0 - y4;
        const T w = kC7 * (y2 + y6) + 2048;
        const T q6 = (w - kC8 * y6) >> 12;
        const T q2 = (w + kC9 * y2) >> 12;
        const T A = p1 + p5, B = p1 - p5, C = p7 + p3, D = p7 - p3;
        const T E = s0 + q2 + 512, F = s0 - q2 + 512;
        const T G = s1 + q6 + 512, H = s1 - q6 + 512;
        const T m = (181 * (B + D) + 128) >> 8;
        const T n = (181 * (B - D) + 128) >> 8;
        block[0 * 8 + c] = Clamp(static_cast<int64_t>((E + A) >> 10));
        block[1 * 8 + c] = Clamp(static_cast<int64_t>((G + m) >> 10));
        block[2 * 8 + c] = Clamp(static_cast<int64_t>((H + n) >> 10));
        block[3 * 8 + c] = Clamp(static_cast<int64_t>((F + C) >> 10));
        block[4 * 8 + c] = Clamp(static_cast<int64_t>((F - C) >> 10));
        block[5 * 8 + c] = Clamp(static_cast<int64_t>((H - n) >> 10));
        block[6 * 8 + c] = Clamp(static_cast<int64_t>((G - m) >> 10));
        block[7 * 8 + c] = Clamp(static_cast<int64_t>((E - A) >> 10));
    }
}

// Whether a row of intermediates stays below 65536 in magnitude.
inline bool IsSmall(const int32_t* row) {
    bool small = true;
    for (int c = 0; c < 8; ++c)
        small = small && static_cast<uint32_t>(row[c] + 65535) < 131071u;
    return small;
}

} // namespace

void InverseTransformRows(int16_t* block, unsigned rowMask) {
    int32_t t[8][8];
    if (rowMask == 0) {
        for (int i = 0; i < 64; ++i)
            block[i] = 0;
        return;
    }
    if (rowMask == 1) {
        // Only the first row: every column holds one value, so each column is constant.
        RowPass(block, t[0]);
        for (int c = 0; c < 8; ++c) {
            const int16_t value = Clamp((t[0][c] + 512) >> 10);
            for (int r = 0; r < 8; ++r)
                block[r * 8 + c] = value;
        }
        return;
    }
    bool small = true;
    for (int r = 0; r < 8; ++r) {
        if (rowMask & (1u << r)) {
            RowPass(block + 8 * r, t[r]);
            if (r != 0 && r != 4)
                small = small && IsSmall(t[r]);
        } else {
            for (int c = 0; c < 8; ++c)
                t[r][c] = 0;
        }
    }
    if (small)
        ColumnPass<int32_t>(t, block);
    else
        ColumnPass<int64_t>(t, block);
}

void InverseTransform(int16_t* block) {
    unsigned rowMask = 0;
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            if (block[8 * r + c] != 0) {
                rowMask |= 1u << r;
                break;
            }
        }
    }
    InverseTransformRows(block, rowMask);
}
