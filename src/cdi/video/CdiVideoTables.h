#pragma once
// Colour arithmetic of the renderer, all as tables built once: clamps, plane mixing, the
// YUV-to-RGB terms and DYUV deltas, and the transparency masks.

#include <cstdint>

struct CdiVideoTables {
    // Clamps are indexed at sum - 16 + kClampBias; sums of two mix values stay inside.
    static constexpr int kClampBias = 512;
    uint8_t clamp[1024];
    uint8_t ccirClamp[1024]; // 16 below 16
    // mix[w][x] = (w x - 16 w + 1039) / 63; row 64 equals row 0 (all 16).
    uint8_t mix[65][256];
    uint8_t dimMix[65][256];
    // The four YUV-to-RGB terms of k = 0..255, side by side so that a pixel finds its terms
    // from one place.
    struct YuvTerms {
        int16_t red;    // R(k) = (351 k - 44928) / 256
        int16_t greenV; // Gv(k) = (22912 - 179 k) / 256
        int16_t greenU; // Gu(k) = (11008 - 86 k) / 256
        int16_t blue;   // B(k) = (444 k - 56832) / 256
    };
    YuvTerms yuv[256];
    uint8_t dyuvDelta[16];
    uint16_t transparency[16];

    CdiVideoTables();
};

// Built at the first renderer construction.
const CdiVideoTables& GetCdiVideoTables();
