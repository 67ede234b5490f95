#pragma once
// The tables of MPEG-1 audio layers I and II (ISO/IEC 11172-3), as the standard prints them.

#include <cstdint>

// Total bitrates in kbit/s by layer (I, II, III) and bitrate index; 0 free format, -1 the
// forbidden index 15.
extern const int kAudioBitrates[3][16];
// Sampling frequencies in Hz by code; 0 for the reserved code.
extern const int kAudioSamplingRates[4];
// Joint-stereo bound (first intensity-coded subband) by mode extension, layers I and II.
extern const int kAudioJointStereoBounds[4];

// Scale factors by their 6-bit index, 2.0 x 2^(-i/3); index 63, where nothing is allocated,
// gives almost nothing.
extern const double kAudioScaleFactors[64];

// One layer II quantisation class: steps, the requantisation constants C and D, whether three
// samples share one code, and the bits of one code.
struct AudioQuantClass {
    uint16_t steps;
    double c;
    double d;
    bool grouping;
    uint8_t bits;
};
extern const AudioQuantClass kAudioQuantClasses[17];

// One subband of a layer II allocation table: the allocation field's width and the steps by
// allocation value (0 nothing transmitted, or a value the width cannot reach).
struct AudioAllocationRow {
    uint8_t nbal;
    uint16_t steps[16];
};
extern const AudioAllocationRow kAudioAllocationB2a[27];
extern const AudioAllocationRow kAudioAllocationB2b[30];
extern const AudioAllocationRow kAudioAllocationB2c[8];
extern const AudioAllocationRow kAudioAllocationB2d[12];

// The 512 coefficients D[i] of the synthesis window.
extern const double kAudioSynthesisWindow[512];
