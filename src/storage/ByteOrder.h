// Numbers stored in disc images and CHD files: big-endian, except the older binary CD track
// table, which may be little-endian.
#pragma once

#include <cstdint>

inline uint32_t GetBig16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }

inline uint32_t GetBig32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline uint64_t GetBig64(const uint8_t* p) {
    return static_cast<uint64_t>(GetBig32(p)) << 32 | GetBig32(p + 4);
}

inline uint32_t GetLittle32(const uint8_t* p) {
    return static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[1]) << 8 | p[0];
}

inline void PutBig16(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}
