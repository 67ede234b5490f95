// The bus fast path: inline definitions of CM68kEmulator::Access and its typed wrappers.
// A plain RAM or ROM access is one page-map entry, one range compare and the rights rule, then
// the 16-bit cell; clocks and read/write counts are charged here, never by instruction handlers.
// Devices, split longs, aliased and traced accesses leave through the out-of-line slow path.
#pragma once

#include "foundation/Trace.h"
#include "machine/cpu/M68kEmulator.h"

#include <bit>
#include <cstring>

inline uint16_t* CM68kEmulator::Access(uint32_t address, uint32_t flags, uint32_t value) {
    if (m_busCheck != 0) [[unlikely]]
        return AccessChecked(address, flags, value);
    if (m_regs[kRegSr] & kSrSupervisor)
        flags |= AccessFlags::kSupervisor;
    const bool counted = (flags & (AccessFlags::kPeek | AccessFlags::kNoCount)) == 0;
    if (counted) {
        // Counts are in words: a byte adds 0, a word 1, a long 2.
        if (flags & AccessFlags::kRead)
            m_readCount += (flags & AccessFlags::kSizeMask) >> 1;
        else if (flags & AccessFlags::kWrite)
            m_writeCount += (flags & AccessFlags::kSizeMask) >> 1;
    }
    if ((flags & AccessFlags::kAlignCheck) && (address & 1)) [[unlikely]]
        RaiseAddressError(address, flags, value);
    if (counted)
        m_clock += (flags & AccessFlags::kLong) ? 8 : 4;
    if (!(flags & AccessFlags::kInterruptAck) && address < 0x1000000 &&
        !IsTraceCategoryOn(kTraceMem)) [[likely]] {
        const MemoryEntry* entry = m_pageMap[address >> 16];
        const uint32_t offset = address - entry->base;
        // 64-bit sum: an address just below the base of a memory that starts mid-page must not
        // wrap around into range.
        if (uint64_t{offset} + (flags & AccessFlags::kSizeMask) <= entry->size) [[likely]] {
            if ((flags & entry->rights & AccessFlags::kDirectionBits) != 0 &&
                (flags & entry->requiredRights) == entry->requiredRights) [[likely]]
                return &entry->buffer[offset >> 1];
            return AccessViaOwner(entry, address, flags, value);
        }
    }
    return AccessSlowPath(address, flags, value);
}

// Host views of the big-endian data in 16-bit cells: a long is two cells, high word first, and
// the byte at an even address is the high half of its cell.
namespace m68kcells {
inline constexpr bool kLittleHost = std::endian::native == std::endian::little;
// Host byte offset of an emulated byte within its page.
inline constexpr uint32_t kByteSwap = kLittleHost ? 1 : 0;
inline uint32_t LoadWord(const uint8_t* p) {
    uint16_t cell;
    std::memcpy(&cell, p, 2);
    return cell;
}
inline void StoreWord(uint8_t* p, uint32_t value) {
    const auto cell = static_cast<uint16_t>(value);
    std::memcpy(p, &cell, 2);
}
inline uint32_t LoadLong(const uint8_t* p) {
    uint32_t cells;
    std::memcpy(&cells, p, 4);
    return kLittleHost ? std::rotl(cells, 16) : cells;
}
inline void StoreLong(uint8_t* p, uint32_t value) {
    const uint32_t cells = kLittleHost ? std::rotl(value, 16) : value;
    std::memcpy(p, &cells, 4);
}
} // namespace m68kcells

// The processor's everyday access, to plain RAM or ROM: the page holding the address with the
// counts and clocks charged exactly as Access charges them, or null when the access needs
// Access itself (extra flags other than program, an odd word address, an address above 24
// bits, no plain page, a long running into the next page). Outside Run, and while a mode word,
// watches, the register trace or the "mem" trace are in force, no page is plain.
template <uint32_t kSize, bool kIsWrite>
ORVANE_M68K_INLINE uint8_t* CM68kEmulator::PlainPage(uint32_t address, uint32_t extra) {
    constexpr uint32_t kOutside = kSize == 1 ? 0xFF000000u : 0xFF000001u;
    if (((extra & ~AccessFlags::kProgram) | (address & kOutside)) != 0) [[unlikely]]
        return nullptr;
    uint8_t* const page = m_runPages->cells[kIsWrite ? 1 : 0][address >> 16];
    if (page == nullptr) [[unlikely]]
        return nullptr;
    if constexpr (kSize == 4) {
        if ((address & 0xFFFF) > 0xFFFC) [[unlikely]] // the long goes on in the next page
            return nullptr;
    }
    if constexpr (kIsWrite)
        m_writeCount += kSize >> 1;
    else
        m_readCount += kSize >> 1;
    m_clock += kSize == 4 ? 8 : 4;
    return page;
}

ORVANE_M68K_INLINE uint32_t CM68kEmulator::ReadWord(uint32_t address, uint32_t extra) {
    if (const uint8_t* page = PlainPage<2, false>(address, extra)) [[likely]]
        return m68kcells::LoadWord(page + (address & 0xFFFF));
    return ReadWordSlow(address, extra);
}

ORVANE_M68K_INLINE uint32_t CM68kEmulator::ReadLong(uint32_t address, uint32_t extra) {
    if (const uint8_t* page = PlainPage<4, false>(address, extra)) [[likely]]
        return m68kcells::LoadLong(page + (address & 0xFFFF));
    return ReadLongSlow(address, extra);
}

ORVANE_M68K_INLINE void CM68kEmulator::WriteWord(uint32_t address, uint32_t value, uint32_t extra) {
    if (uint8_t* page = PlainPage<2, true>(address, extra)) [[likely]]
        m68kcells::StoreWord(page + (address & 0xFFFF), value);
    else
        WriteWordSlow(address, value, extra);
}

ORVANE_M68K_INLINE void CM68kEmulator::WriteLong(uint32_t address, uint32_t value, uint32_t extra) {
    if (uint8_t* page = PlainPage<4, true>(address, extra)) [[likely]]
        m68kcells::StoreLong(page + (address & 0xFFFF), value);
    else
        WriteLongSlow(address, value, extra);
}

ORVANE_M68K_INLINE uint32_t CM68kEmulator::ReadDataByte(uint32_t address, uint32_t extra) {
    if (const uint8_t* page = PlainPage<1, false>(address, extra)) [[likely]]
        return page[(address & 0xFFFF) ^ m68kcells::kByteSwap];
    return ReadDataByteSlow(address, extra);
}

ORVANE_M68K_INLINE void CM68kEmulator::WriteDataByte(uint32_t address, uint32_t value,
                                                     uint32_t extra) {
    if (uint8_t* page = PlainPage<1, true>(address, extra)) [[likely]]
        page[(address & 0xFFFF) ^ m68kcells::kByteSwap] = static_cast<uint8_t>(value);
    else
        WriteDataByteSlow(address, value, extra);
}

inline void CM68kEmulator::PushWord(uint32_t value) {
    MarkRegisterUsed(kRegA7);
    m_regs[kRegA7] -= 2;
    WriteWord(m_regs[kRegA7], value);
}

inline void CM68kEmulator::PushLong(uint32_t value) {
    MarkRegisterUsed(kRegA7);
    m_regs[kRegA7] -= 4;
    WriteLong(m_regs[kRegA7], value);
}

inline uint32_t CM68kEmulator::PopWord() {
    MarkRegisterUsed(kRegA7);
    const uint32_t value = ReadWord(m_regs[kRegA7]);
    m_regs[kRegA7] += 2;
    return value;
}

inline uint32_t CM68kEmulator::PopLong() {
    MarkRegisterUsed(kRegA7);
    const uint32_t value = ReadLong(m_regs[kRegA7]);
    m_regs[kRegA7] += 4;
    return value;
}

// The byte forms move the stack by a whole word, as the 68000 does for byte pushes.
inline void CM68kEmulator::PushByte(uint32_t value) { PushWord(value & 0xFF); }

inline uint32_t CM68kEmulator::PopByte() { return PopWord() & 0xFF; }

ORVANE_M68K_INLINE void CM68kEmulator::JumpTo(uint32_t target) {
    if (target & 1) [[unlikely]]
        RaiseJumpAddressError(target);
    m_regs[kRegPc] = target;
}

// The opcode word at `pc` with program flags and the 3 decode clocks charged. Inside Run the
// fetch window (the plain memory holding PC, see RefillFetchWindow) serves the word directly
// with the same counts and clocks as the bus; any other fetch goes through Access. Rotating the
// offset by one bit turns an odd PC into an index beyond any window.
ORVANE_M68K_INLINE uint16_t CM68kEmulator::FetchOpcodeWord(uint32_t pc) {
    const uint32_t index = std::rotr(pc - m_fetchBase, 1);
    if (index < m_fetchWords) [[likely]] {
        m_readCount += 1;
        m_clock += 4 + 3;
        return m_fetchCells[index];
    }
    return FetchOpcodeSlow(pc);
}

ORVANE_M68K_INLINE uint32_t CM68kEmulator::FetchProgramWord() {
    const uint32_t pc = m_regs[kRegPc];
    const uint32_t index = std::rotr(pc - m_fetchBase, 1);
    uint32_t word;
    if (index < m_fetchWords) [[likely]] {
        m_readCount += 1;
        m_clock += 4;
        word = m_fetchCells[index];
    } else {
        word = ReadWord(pc, AccessFlags::kProgram);
    }
    m_regs[kRegPc] = pc + 2;
    return word;
}

ORVANE_M68K_INLINE uint32_t CM68kEmulator::FetchProgramLong() {
    const uint32_t pc = m_regs[kRegPc];
    const uint32_t index = std::rotr(pc - m_fetchBase, 1);
    uint32_t value;
    if (uint64_t{index} + 1 < m_fetchWords) [[likely]] { // both words inside, with no wrap
        m_readCount += 2;
        m_clock += 8;
        value = m68kcells::LoadLong(reinterpret_cast<const uint8_t*>(m_fetchCells + index));
    } else {
        value = ReadLong(pc, AccessFlags::kProgram);
    }
    m_regs[kRegPc] = pc + 4;
    return value;
}

// Fetches the opcode at PC, appends it as the first instruction word and advances PC.
inline uint16_t CM68kEmulator::FetchOpcode() {
    const uint32_t pc = m_regs[kRegPc];
    const uint16_t opcode = FetchOpcodeWord(pc);
    m_regs[kRegPc] = pc + 2;
    m_instrWords[0] = opcode;
    m_instrWordCount = 1;
    return opcode;
}
