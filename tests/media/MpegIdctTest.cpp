// The video decoder's inverse DCT: the IEEE 1180 accuracy test against a double-precision
// reference, and the shortcuts for sparse blocks against the full transform.
#include "media/mpeg/MpegIdct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>

namespace {

// Checks the inverse transform in three ways: statistically against a double-precision reference,
// exactly against 64-bit integer arithmetic, and with a row mask against all rows marked. For the
// accuracy test, random samples pass through ForwardDct and are rounded to integer coefficients,
// which then feed both ReferenceIdct and InverseTransform. The transforms under test work in
// place, so a test that compares two results copies its block first. The generators have fixed
// seeds, so a failing block comes back on the next run.
constexpr double kPi = 3.14159265358979323846;

// The random numbers of the accuracy test: uniform integers in [-low, high].
class Ieee1180Random {
  public:
    // Takes low as a magnitude, so Next(256, 255) yields -256..255. The state wraps modulo 2^32;
    // the scaled value lies in [0, 512) here, and truncating it before subtracting 256 gives each
    // integer an interval of equal width.
    int32_t Next(int32_t low, int32_t high) {
        m_state = m_state * 1103515245u + 12345u;
        // Clearing the top and bottom bits keeps i at 0x7FFFFFFE or less, below the divisor, so
        // the quotient stays under 1 and high + 1 cannot come out.
        const uint32_t i = m_state & 0x7FFFFFFEu;
        const double x = static_cast<double>(i) / static_cast<double>(0x7FFFFFFF) *
                         static_cast<double>(low + high + 1);
        return static_cast<int32_t>(x) - low;
    }

  private:
    uint32_t m_state = 1;
};

// basis[k][n] = C(k) / 2 x cos((2n + 1) k pi / 16): the 1-D DCT, applied to rows and columns.
struct DctBasis {
    // The first index is the frequency, the second the sample. The matrix is orthonormal, so its
    // transpose is its inverse, which is why one table serves both directions.
    double value[8][8];
    DctBasis() {
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n)
                value[k][n] =
                    (k == 0 ? std::sqrt(0.5) : 1.0) / 2 * std::cos((2 * n + 1) * k * kPi / 16);
    }
};
const DctBasis kBasis;

// Transforms the rows first, then the columns of that result. A flat block of value s gives a DC
// of 8 * s, so samples in -256..255 give a DC between -2048 and 2040.
void ForwardDct(const double (&in)[64], double (&out)[64]) {
    double rows[64];
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double sum = 0.0;
            for (int x = 0; x < 8; ++x)
                sum += kBasis.value[u][x] * in[8 * y + x];
            rows[8 * y + u] = sum;
        }
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double sum = 0.0;
            for (int y = 0; y < 8; ++y)
                sum += kBasis.value[v][y] * rows[8 * y + u];
            out[8 * v + u] = sum;
        }
}

// Sums over the frequency index where ForwardDct sums over the sample index. The result is left
// unrounded for the caller.
void ReferenceIdct(const double (&in)[64], double (&out)[64]) {
    double rows[64];
    for (int v = 0; v < 8; ++v)
        for (int x = 0; x < 8; ++x) {
            double sum = 0.0;
            for (int u = 0; u < 8; ++u)
                sum += kBasis.value[u][x] * in[8 * v + u];
            rows[8 * v + x] = sum;
        }
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double sum = 0.0;
            for (int v = 0; v < 8; ++v)
                sum += kBasis.value[v][y] * rows[8 * v + x];
            out[8 * y + x] = sum;
        }
}

int RoundClamp(double value, int low, int high) {
    // Halves round upwards: 2.5 becomes 3 and -2.5 becomes -2. Clamping happens before the cast,
    // so the conversion to int stays in range.
    const double r = std::floor(value + 0.5);
    return static_cast<int>(r < low ? low : r > high ? high : r);
}

struct Range {
    int32_t low;
    int32_t high;
    // Either 1 or -1, multiplied into each sample; with -1 the range 256/255 covers -255..256.
    int sign;
    const char* name;
};

void PrintTo(const Range& range, std::ostream* out) { *out << range.name; }

class Ieee1180Test : public ::testing::TestWithParam<Range> {};

TEST_P(Ieee1180Test, MeetsTheAccuracyLimits) {
    const Range range = GetParam();
    constexpr int kBlocks = 10000;
    Ieee1180Random random;
    int64_t errorSum[64] = {};
    int64_t squaredSum[64] = {};
    int peak = 0;
    for (int n = 0; n < kBlocks; ++n) {
        double spatial[64];
        for (double& value : spatial)
            value = range.sign * random.Next(range.low, range.high);
        double coefficients[64];
        ForwardDct(spatial, coefficients);
        double quantised[64];
        int16_t block[64];
        for (int i = 0; i < 64; ++i) {
            // Both inverse transforms start from these same integers, so rounding the coefficients
            // adds nothing to the measured error.
            const int c = RoundClamp(coefficients[i], -2048, 2047);
            quantised[i] = c;
            block[i] = static_cast<int16_t>(c);
        }
        double reference[64];
        ReferenceIdct(quantised, reference);
        InverseTransform(block);
        for (int i = 0; i < 64; ++i) {
            // The reference is clamped to the same -256..255 as the decoder's samples; otherwise
            // saturated samples would count as errors.
            const int error = block[i] - RoundClamp(reference[i], -256, 255);
            errorSum[i] += error;
            squaredSum[i] += error * error;
            peak = std::max(peak, std::abs(error));
        }
    }
    EXPECT_LE(peak, 1);
    double totalError = 0.0;
    double totalSquared = 0.0;
    for (int i = 0; i < 64; ++i) {
        // Averages are taken per position, so a fault in one output cannot hide among the other
        // 63. A limit of 0.015 over 10000 blocks allows a net error of about 150.
        const double mean = static_cast<double>(errorSum[i]) / kBlocks;
        const double meanSquare = static_cast<double>(squaredSum[i]) / kBlocks;
        EXPECT_LE(std::fabs(mean), 0.015) << "pixel " << i;
        EXPECT_LE(meanSquare, 0.06) << "pixel " << i;
        totalError += static_cast<double>(errorSum[i]);
        totalSquared += static_cast<double>(squaredSum[i]);
    }
    // The limits over all 640000 samples are tighter than those per position, so a small bias
    // shared by the whole block fails here even if each position passes.
    EXPECT_LE(std::fabs(totalError / (64.0 * kBlocks)), 0.0015);
    EXPECT_LE(totalSquared / (64.0 * kBlocks), 0.02);
}

INSTANTIATE_TEST_SUITE_P(Ranges, Ieee1180Test,
                         ::testing::Values(Range{256, 255, 1, "L256H255"},
                                           Range{256, 255, -1, "L256H255Negated"},
                                           Range{5, 5, 1, "L5H5"}, Range{5, 5, -1, "L5H5Negated"},
                                           Range{300, 300, 1, "L300H300"},
                                           Range{300, 300, -1, "L300H300Negated"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MpegIdctTest, ZeroBlockGivesZeroAndDcGivesAFlatBlock) {
    int16_t zero[64] = {};
    InverseTransform(zero);
    for (int16_t value : zero)
        EXPECT_EQ(value, 0);
    // DC coefficient c gives (c + 4) >> 3 everywhere, clamped.
    const struct {
        // For 2047, (2047 + 4) >> 3 is 256, which the clamp brings to 255; for -5, -1 >> 3 is -1
        // because the shift rounds down.
        int dc;
        int expected;
    } cases[] = {
        {0,     0   },
        {8,     1   },
        {-8,    -1  },
        {1024,  128 },
        {2047,  255 },
        {-2048, -256},
        {3,     0   },
        {4,     1   },
        {-4,    0   },
        {-5,    -1  },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dc);
        int16_t block[64] = {};
        block[0] = static_cast<int16_t>(c.dc);
        InverseTransform(block);
        for (int16_t value : block)
            EXPECT_EQ(value, c.expected);
    }
}

TEST(MpegIdctTest, RowShortcutsMatchTheFullTransform) {
    // Blocks with only some rows set, transformed once through the row mask and once with
    // every row marked.
    std::mt19937 random(1180);
    std::uniform_int_distribution<int> value(-2048, 2047);
    std::uniform_int_distribution<unsigned> rows(1, 255);
    for (int n = 0; n < 2000; ++n) {
        SCOPED_TRACE(n);
        // Every fourth block has just its first row set; the others draw a mask from 1 to 255, so
        // an empty mask does not occur.
        const unsigned mask = n % 4 == 0 ? 1u : rows(random);
        int16_t sparse[64] = {};
        // Bit r of the mask stands for row r, and unmarked rows stay zero. The divisor grows
        // towards the high frequencies: at row 7, column 7 it is 15, leaving at most 136.
        for (int r = 0; r < 8; ++r)
            if (mask & (1u << r))
                for (int c = 0; c < 8; ++c)
                    sparse[8 * r + c] = static_cast<int16_t>(value(random) / (1 + c + r));
        int16_t full[64];
        std::copy(sparse, sparse + 64, full);
        InverseTransformRows(sparse, mask);
        InverseTransformRows(full, 0xFF);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(sparse[i], full[i]) << "sample " << i;
    }
}

// The integer transform in 64-bit arithmetic, where no intermediate can overflow.
void WideTransform(int16_t* block) {
    // Holds the row results, scaled up by 128, until the column pass. A lone DC of 8 becomes (4096
    // * 8 + 16) >> 5 = 1024 here, then (1024 + 512) >> 10 = 1 in the columns.
    int64_t t[64];
    for (int r = 0; r < 8; ++r) {
        const int64_t* x = nullptr;
        int64_t v[8];
        for (int c = 0; c < 8; ++c)
            v[c] = block[8 * r + c];
        x = v;
        // Each pair is a rotation that shares one product: p1 is 5681 * x[1] + 1130 * x[7], and p7
        // is 1130 * x[1] - 5681 * x[7].
        const int64_t a = 1130 * (x[1] + x[7]), p1 = a + 4551 * x[1], p7 = a - 6811 * x[7];
        const int64_t b = 4816 * (x[3] + x[5]), p5 = b - 1598 * x[5], p3 = b - 8034 * x[3];
        // The 16 is half of the 32 divided out at the end of the row; since s0 and s1 reach all
        // eight outputs, it rounds each of them once.
        const int64_t s0 = 4096 * (x[0] + x[4]) + 16, s1 = 4096 * (x[0] - x[4]) + 16;
        const int64_t w = 2217 * (x[2] + x[6]), q6 = w - 7569 * x[6], q2 = w + 3135 * x[2];
        const int64_t A = p1 + p5, B = p1 - p5, C = p7 + p3, D = p7 - p3;
        const int64_t E = s0 + q2, F = s0 - q2, G = s1 + q6, H = s1 - q6;
        // 181 / 256 approximates the square root of one half, and 128 rounds the shift.
        const int64_t m = (181 * (B + D) + 128) >> 8, n = (181 * (B - D) + 128) >> 8;
        const int64_t out[8] = {E + A, G + m, H + n, F + C, F - C, H - n, G - m, E - A};
        for (int c = 0; c < 8; ++c)
            t[8 * r + c] = out[c] >> 5;
    }
    for (int c = 0; c < 8; ++c) {
        int64_t y[8];
        for (int r = 0; r < 8; ++r)
            y[r] = t[8 * r + c];
        // Unlike the row pass, the column pass shifts its products down by 12 at once, with 2048
        // to round. That is why s0 and s1 below have no factor of 4096. Exact equality depends on
        // these rounding points.
        const int64_t a = 1130 * (y[1] + y[7]) + 2048;
        const int64_t p1 = (a + 4551 * y[1]) >> 12, p7 = (a - 6811 * y[7]) >> 12;
        const int64_t b = 4816 * (y[3] + y[5]) + 2048;
        const int64_t p5 = (b - 1598 * y[5]) >> 12, p3 = (b - 8034 * y[3]) >> 12;
        const int64_t s0 = y[0] + y[4], s1 = y[0] - y[4];
        const int64_t w = 2217 * (y[2] + y[6]) + 2048;
        const int64_t q6 = (w - 7569 * y[6]) >> 12, q2 = (w + 3135 * y[2]) >> 12;
        const int64_t A = p1 + p5, B = p1 - p5, C = p7 + p3, D = p7 - p3;
        const int64_t E = s0 + q2 + 512, F = s0 - q2 + 512, G = s1 + q6 + 512, H = s1 - q6 + 512;
        const int64_t m = (181 * (B + D) + 128) >> 8, n = (181 * (B - D) + 128) >> 8;
        const int64_t out[8] = {E + A, G + m, H + n, F + C, F - C, H - n, G - m, E - A};
        for (int r = 0; r < 8; ++r)
            block[8 * r + c] = static_cast<int16_t>(std::clamp<int64_t>(out[r] >> 10, -256, 255));
    }
}

TEST(MpegIdctTest, CoefficientsAtTheEdgesOfTheirRangeTransformExactly) {
    // Blocks a stream can carry but natural pictures do not: every coefficient anywhere in
    // -2048..2047, and the extremes themselves.
    std::mt19937 random(2047);
    std::uniform_int_distribution<int> value(-2048, 2047);
    for (int n = 0; n < 4000; ++n) {
        SCOPED_TRACE(n);
        int16_t block[64];
        for (int i = 0; i < 64; ++i) {
            // Four kinds of block take turns: random values, a mix of the two extremes, values on
            // the diagonal alone, and 2047 in just the first and last coefficients.
            const int kind = n % 4;
            block[i] = static_cast<int16_t>(kind == 0   ? value(random)
                                            : kind == 1 ? (random() % 2 ? 2047 : -2048)
                                            : kind == 2 ? (i % 9 == 0 ? value(random) : 0)
                                                        : (i == 63 || i == 0 ? 2047 : 0));
        }
        int16_t wide[64];
        std::copy(block, block + 64, wide);
        WideTransform(wide);
        InverseTransform(block);
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(block[i], wide[i]) << "sample " << i;
    }
}

} // namespace
