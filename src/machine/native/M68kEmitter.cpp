/*
 * Writes bytes, words, longs and texts in sequence into a region of 16-bit cells, and lets a
 * caller patch or read back what was written. The constructor, SetRegion or ContinueFrom supplies
 * the region; emissions then move m_position forward, checking Fits before they store. A negative
 * m_position is the shared failure mark: Fits and IsEmitted both refuse it, so later emissions
 * return -1 and pokes and peeks leave memory alone. Only a new region clears it.
 */
#include "machine/native/M68kEmitter.h"

#include <cstring>

CM68kEmitter::CM68kEmitter(uint16_t* buffer, int32_t sizeBytes, uint32_t busAddress) {
    SetRegion(buffer, sizeBytes, busAddress);
}

void CM68kEmitter::EmitModule() {}

void CM68kEmitter::SetRegion(uint16_t* buffer, int32_t sizeBytes, uint32_t busAddress) {
    m_buffer = buffer;
    m_size = buffer != nullptr && sizeBytes > 0 ? sizeBytes : 0;
    m_busAddress = busAddress;
    m_cursor = buffer;
    m_position = buffer != nullptr ? 0 : -1;
}

void CM68kEmitter::ContinueFrom(CM68kEmitter& other) {
    // Aligning first keeps the start even, as a region begins on a whole cell. With the other
    // emitter at 5 of 20 bytes and bus address 0x1000, this one gets cell 3, 14 bytes and 0x1006.
    other.Align();
    const int32_t start = other.m_position;
    if (start < 0) {
        // Nothing of the other region is left to cover.
        SetRegion(nullptr, 0, 0xFFFFFFFF);
        return;
    }
    SetRegion(other.m_buffer + start / 2, other.m_size - start, other.m_busAddress + start);
}

int32_t CM68kEmitter::Emit() {
    EmitModule();
    return m_position;
}

// ---------------------------------------------------------------------------------------------
// Emission

int32_t CM68kEmitter::Fail() {
    m_position = -1;
    m_cursor = nullptr;
    return -1;
}

void CM68kEmitter::Advance(int32_t n) {
    m_position += n;
    // At an odd position the cursor stays on the half-filled cell, whose low byte comes next.
    m_cursor = m_buffer + m_position / 2;
}

void CM68kEmitter::StoreByte(int32_t offset, uint8_t value) {
    // An even offset is the high byte of its cell and an odd one the low byte, whatever the host's
    // byte order: offset 5 is the low byte of cell 2.
    uint16_t& cell = m_buffer[offset / 2];
    if (offset & 1)
        cell = static_cast<uint16_t>((cell & 0xFF00) | value);
    else
        cell = static_cast<uint16_t>((cell & 0x00FF) | (value << 8));
}

uint8_t CM68kEmitter::LoadByte(int32_t offset) const {
    const uint16_t cell = m_buffer[offset / 2];
    return static_cast<uint8_t>((offset & 1) ? cell : cell >> 8);
}

int32_t CM68kEmitter::EmitByte(uint8_t value) {
    if (!Fits(1))
        return Fail();
    const int32_t at = m_position;
    StoreByte(at, value);
    Advance(1);
    return at;
}

int32_t CM68kEmitter::ReserveAligned(int32_t n) {
    const int32_t pad = m_position & 1;
    // Padding and data are checked together, so a failure leaves no stray pad byte. For a long at
    // position 3 the pad goes to 3, the result is 4 and the position becomes 8.
    if (!Fits(pad + n))
        return Fail();
    if (pad != 0)
        EmitByte(0);
    const int32_t at = m_position;
    Advance(n);
    return at;
}

int32_t CM68kEmitter::EmitWord(uint16_t value) {
    const int32_t at = ReserveAligned(2);
    if (at >= 0)
        m_buffer[at / 2] = value;
    return at;
}

int32_t CM68kEmitter::EmitLong(uint32_t value) {
    const int32_t at = ReserveAligned(4);
    if (at >= 0) {
        m_buffer[at / 2] = static_cast<uint16_t>(value >> 16);
        m_buffer[at / 2 + 1] = static_cast<uint16_t>(value);
    }
    return at;
}

int32_t CM68kEmitter::EmitString(const char* text) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // The whole text is checked up front, so one that does not fit is not partly written. A null
    // text emits just the NUL.
    if (!Fits(static_cast<int64_t>(length) + 1))
        return Fail();
    const int32_t at = m_position;
    for (size_t i = 0; i < length; ++i)
        EmitByte(static_cast<uint8_t>(text[i]));
    EmitByte(0);
    return at;
}

int32_t CM68kEmitter::Align() {
    if (m_position >= 0 && (m_position & 1) != 0)
        EmitByte(0);
    return m_position;
}

int32_t CM68kEmitter::Skip(int32_t n) {
    if (n < 0 || !Fits(n))
        return Fail();
    const int32_t at = m_position;
    // The skipped bytes keep whatever the buffer held, yet count as emitted and can be poked
    // later.
    Advance(n);
    return at;
}

bool CM68kEmitter::CheckRoom(int32_t n) const { return n >= 0 && Fits(n); }

// ---------------------------------------------------------------------------------------------
// Access to emitted bytes

bool CM68kEmitter::IsEmitted(int32_t offset, int32_t n) const {
    // The 64-bit sum cannot overflow for a large offset.
    return offset >= 0 && n >= 0 && int64_t{offset} + n <= m_position;
}

void CM68kEmitter::PokeByte(int32_t offset, uint8_t value) {
    if (IsEmitted(offset, 1))
        StoreByte(offset, value);
}

void CM68kEmitter::PokeWord(int32_t offset, uint16_t value) {
    if (!IsEmitted(offset, 2))
        return;
    // Stored bytewise because the offset may be odd, which spreads the word over two cells.
    StoreByte(offset, static_cast<uint8_t>(value >> 8));
    StoreByte(offset + 1, static_cast<uint8_t>(value));
}

void CM68kEmitter::PokeLong(int32_t offset, uint32_t value) {
    if (!IsEmitted(offset, 4))
        return;
    for (int i = 0; i < 4; ++i)
        StoreByte(offset + i, static_cast<uint8_t>(value >> (24 - 8 * i)));
}

void CM68kEmitter::PokeString(int32_t offset, const char* text) {
    const size_t length = text != nullptr ? std::strlen(text) : 0;
    // The length is bounded before the cast so that adding the NUL cannot overflow.
    if (length >= 0x7FFFFFFF || !IsEmitted(offset, static_cast<int32_t>(length) + 1))
        return;
    for (size_t i = 0; i <= length; ++i)
        StoreByte(offset + static_cast<int32_t>(i), i < length ? static_cast<uint8_t>(text[i]) : 0);
}

uint8_t CM68kEmitter::PeekByte(int32_t offset) const {
    return IsEmitted(offset, 1) ? LoadByte(offset) : 0xFF;
}

uint16_t CM68kEmitter::PeekWord(int32_t offset) const {
    if (!IsEmitted(offset, 2))
        return 0xFFFF;
    return static_cast<uint16_t>((LoadByte(offset) << 8) | LoadByte(offset + 1));
}

uint32_t CM68kEmitter::PeekLong(int32_t offset) const {
    if (!IsEmitted(offset, 4))
        return 0xFFFFFFFF;
    return (uint32_t{PeekWord(offset)} << 16) | PeekWord(offset + 2);
}

CStr CM68kEmitter::ReadString(int32_t offset) const {
    CStr text;
    // An offset outside the emitted bytes gives an empty text.
    for (int32_t at = offset; IsEmitted(at, 1); ++at) {
        const uint8_t c = LoadByte(at);
        if (c == 0)
            break;
        text.AppendChar(static_cast<char>(c));
    }
    return text;
}
