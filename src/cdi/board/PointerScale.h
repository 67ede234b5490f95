#pragma once
// The host's pointer area of 768 x 560 positions, as the absolute pointing devices report it:
// 0 to 1023 on both axes. Positions outside the area are reported at its edge, so that a host
// pointer dragged past the window never gives a negative or overflowing packet field.

#include <algorithm>
#include <cstdint>

inline constexpr int kPointerAreaWidth = 768;
inline constexpr int kPointerAreaHeight = 560;
inline constexpr int kPointerScaledMax = 1023;

inline int ScalePointerX(int32_t x) {
    return std::clamp<int32_t>(x, 0, kPointerAreaWidth - 1) * kPointerScaledMax /
           (kPointerAreaWidth - 1);
}

inline int ScalePointerY(int32_t y) {
    return std::clamp<int32_t>(y, 0, kPointerAreaHeight - 1) * kPointerScaledMax /
           (kPointerAreaHeight - 1);
}
