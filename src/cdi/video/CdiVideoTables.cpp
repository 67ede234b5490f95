/*
 * Computes clamping, plane mixing, YUV, DYUV delta and transparency tables in one constructor and
 * hands out a single shared const instance, so that drawing a pixel needs lookups instead of
 * divisions.
 */
#include "cdi/video/CdiVideoTables.h"

CdiVideoTables::CdiVideoTables() {
    // Index i stands for the value i - 512, so the entries cover -512 to 511; index 768 stands for
    // 256 and clamps to 255.
    for (int i = 0; i < 1024; ++i) {
        const int v = i - kClampBias;
        clamp[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        ccirClamp[i] = static_cast<uint8_t>(v < 16 ? 16 : v > 255 ? 255 : v);
    }
    for (int w = 0; w <= 64; ++w) {
        for (int x = 0; x < 256; ++x) {
            // Row 63 passes x through: x = 255 gives 16096 / 63 = 255, and x = 0 gives 31 / 63 =
            // 0.
            const int weight = w == 64 ? 0 : w;
            const int value = (weight * x - 16 * weight + 1039) / 63;
            mix[w][x] = static_cast<uint8_t>(value);
            dimMix[w][x] = static_cast<uint8_t>(value >> 1);
        }
    }
    for (int k = 0; k < 256; ++k) {
        yuv[k].red = static_cast<int16_t>((351 * k - 44928) / 256);
        yuv[k].greenV = static_cast<int16_t>((22912 - 179 * k) / 256);
        yuv[k].greenU = static_cast<int16_t>((11008 - 86 * k) / 256);
        yuv[k].blue = static_cast<int16_t>((444 * k - 56832) / 256);
    }
    static constexpr uint8_t kDelta[16] = {0,   1,   4,   9,   16,  27,  44,  79,
                                           128, 177, 212, 229, 240, 247, 252, 255};
    static constexpr uint16_t kTransparency[16] = {0xFFFF, 0xAAAA, 0xCCCC, 0xF0F0, 0xFF00, 0xFAFA,
                                                   0xFFAA, 0,      0,      0x5555, 0x3333, 0x0F0F,
                                                   0x00FF, 0x5F5F, 0x55FF, 0};
    for (int i = 0; i < 16; ++i) {
        dyuvDelta[i] = kDelta[i];
        transparency[i] = kTransparency[i];
    }
}

const CdiVideoTables& GetCdiVideoTables() {
    static const CdiVideoTables tables;
    return tables;
}
