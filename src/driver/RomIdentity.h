// The identity of a ROM memory: a CRC-32 over its contents folded to a decimal number from 0 to
// 65535 (the ROM code), and the keyed check values under which known ROMs are listed in the
// "roms" sections of "orvane.ini" and "cdiroms.ini" and by which the report checks a
// configuration.
#pragma once

#include "foundation/Str.h"

#include <cstddef>
#include <cstdint>

class CM68kMemory;

// Key of the known-ROM lists and of the unknown-ROM marker.
inline constexpr uint32_t kKnownRomKey = 0x43444931;
// Key of the report's configuration check value; differs from the known-ROM key.
inline constexpr uint32_t kReportKey = 0x52505254;

// The reflected CRC-32 of IEEE 802.3 (polynomial 0xEDB88320) continued from crc over the bytes,
// with no inversion at either end.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* bytes, size_t count);

// The CRC-32 (register starting at 0xFFFFFFFF) over the bytes that a ROM code covers: all but the
// last 65533 bytes of a memory of 65535 bytes or more, only the first byte of a smaller one.
uint32_t RomCrc(const CM68kMemory& memory);

// (value >> 16) XOR (value AND 0xFFFF) as decimal text.
CStr FoldToDecimal(uint32_t value);

// A keyed 32-bit string hash: a linear congruential generator stirred by each byte of the text,
// its low 16 bits then fed into the CRC-32 whose register starts at the key.
uint32_t HashString(const char* text, uint32_t key);

// The ROM code of a memory; empty for null.
CStr GetMemoryRomCode(const CM68kMemory* memory);

// The check number stored with a known ROM code: FoldToDecimal(HashString(code, K)) as a number.
uint32_t GetRomCheckValue(const char* romCode);

// Whether a known-ROM entry's value ("%d,%s") begins with the check number of its key.
bool IsKnownRomEntry(const char* romCode, const char* value);
// The name part of a known-ROM entry: after its leading digits and one comma that follows them.
CStr GetKnownRomName(const char* value);
