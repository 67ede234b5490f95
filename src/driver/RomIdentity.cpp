/*
 * Derives the numbers that identify a ROM. RomCrc runs over the memory and FoldToDecimal shortens
 * the result to the ROM code; GetRomCheckValue then hashes that code's text with a fixed key.
 * IsKnownRomEntry recomputes this number to test a stored entry, so a change to any step here
 * makes existing lists stop matching.
 */
#include "driver/RomIdentity.h"

#include "machine/bus/M68kMemory.h"

#include <array>
#include <cctype>

namespace {

// Each entry is the effect of one byte pushed through eight single-bit steps. Entry 128 shifts
// down to 1 and then takes the polynomial, giving 0xEDB88320.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// The generator of the string hash.
constexpr uint32_t kHashSeed = 0x4F52564E;
constexpr uint32_t kHashMultiplier = 1664525;
constexpr uint32_t kHashAddend = 1013904223;

uint32_t UpdateCrcByte(uint32_t crc, uint8_t byte) {
    return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// Bytes at the end of a memory that its ROM code leaves out.
constexpr uint32_t kUncoveredBytes = 65534;

} // namespace

uint32_t UpdateCrc32(uint32_t crc, const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; i++)
        crc = UpdateCrcByte(crc, bytes[i]);
    return crc;
}

uint32_t RomCrc(const CM68kMemory& memory) {
    uint32_t crc = 0xFFFFFFFF;
    const uint16_t* cells = memory.GetBuffer();
    uint32_t remaining = memory.GetSize();
    // A memory without a buffer keeps the start value, which folds to the code "0" and not to an
    // empty one.
    if (cells == nullptr)
        return crc;
    uint32_t cell = 0;
    // The codes in the known-ROM lists cover exactly these bytes.
    for (; remaining > kUncoveredBytes; remaining -= 2, cell++) {
        // The high byte of a cell goes first, whatever the byte order of the host.
        crc = UpdateCrcByte(crc, uint8_t(cells[cell] >> 8));
        crc = UpdateCrcByte(crc, uint8_t(cells[cell]));
    }
    // One byte beyond the loop is covered: for 65536 bytes the loop takes two and this takes the
    // third.
    if (remaining > 0)
        crc = UpdateCrcByte(crc, uint8_t(cells[cell] >> 8));
    return crc;
}

CStr FoldToDecimal(uint32_t value) {
    CStr text;
    // For 0x12345678 this is 0x1234 XOR 0x5678 = 0x444C, so the text is "17484".
    text.Format("%u", (value >> 16) ^ (value & 0xFFFF));
    return text;
}

uint32_t HashString(const char* text, uint32_t key) {
    uint32_t state = kHashSeed;
    for (const char* p = text ? text : ""; *p; p++)
        state = (state ^ uint8_t(*p)) * kHashMultiplier + kHashAddend;
    uint32_t crc = UpdateCrcByte(key, uint8_t(state >> 8));
    return UpdateCrcByte(crc, uint8_t(state));
}

CStr GetMemoryRomCode(const CM68kMemory* memory) {
    return memory ? FoldToDecimal(RomCrc(*memory)) : CStr();
}

uint32_t GetRomCheckValue(const char* romCode) {
    const uint32_t hash = HashString(romCode, kKnownRomKey);
    return (hash >> 16) ^ (hash & 0xFFFF);
}

bool IsKnownRomEntry(const char* romCode, const char* value) {
    // A leading digit is required, since an empty value would otherwise read as 0 and fit a code
    // whose check number is 0.
    if (value == nullptr || !std::isdigit(static_cast<unsigned char>(*value)))
        return false;
    uint64_t number = 0;
    for (const char* p = value; std::isdigit(static_cast<unsigned char>(*p)); p++) {
        number = number * 10 + uint64_t(*p - '0');
        // Stopping here keeps a long run of digits from overflowing the 64-bit number.
        if (number > 0xFFFFFFFFu)
            return false;
    }
    return number == GetRomCheckValue(romCode);
}

CStr GetKnownRomName(const char* value) {
    const char* p = value ? value : "";
    while (std::isdigit(static_cast<unsigned char>(*p)))
        p++;
    // Only the first comma is skipped, so a name may contain commas itself.
    if (*p == ',')
        p++;
    return CStr(p);
}
