// The bus fast path: inline definitions of CM68kEmulator::Access and its typed wrappers.
// A plain RAM or ROM access is one page-map entry, one range compare and the rights rule, then
// the 16-bit cell; clocks and read/write counts are charged here, never by instruction handlers.
// Devices, split longs, aliased and traced accesses leave through the out-of-line slow path.
#pragma once

#include "foundation/Trace.h"
#include "machine/cpu/M68kEmulator.h"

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

// The processor's everyday access, to plain RAM or ROM: the cell with the counts and clocks
// charged exactly as Access charges them, or null when the access needs Access itself (checks
// armed, extra flags other than program, an odd word address, an address above 24 bits, the
// "mem" trace, no memory covering it, or rights beyond reading and writing).
template <uint32_t kSize, bool kIsWrite>
inline uint16_t* CM68kEmulator::PlainCell(uint32_t address, uint32_t extra) {
    constexpr uint32_t kOutside = kSize == 1 ? 0xFF000000u : 0xFF000001u;
    if ((m_busCheck | (extra & ~AccessFlags::kProgram) | (address & kOutside)) != 0)
        return nullptr;
    if (IsTraceCategoryOn(kTraceMem)) [[unlikely]]
        return nullptr;
    uint16_t* const page = (kIsWrite ? m_plainWrite : m_plainRead)[address >> 16];
    if (page == nullptr) [[unlikely]]
        return nullptr;
    const uint32_t offset = address & 0xFFFF;
    if constexpr (kSize == 4) {
        if (offset > 0xFFFC) [[unlikely]] // the long goes on in the next page
            return nullptr;
    }
    if constexpr (kIsWrite)
        m_writeCount += kSize >> 1;
    else
        m_readCount += kSize >> 1;
    m_clock += kSize == 4 ? 8 : 4;
    return page + (offset >> 1);
}

inline uint32_t CM68kEmulator::ReadWord(uint32_t address, uint32_t extra) {
    if (const uint16_t* cell = PlainCell<2, false>(address, extra)) [[likely]]
        return *cell;
    return *Access(address, AccessFlags::kReadWord | extra, 0);
}

inline uint32_t CM68kEmulator::ReadLong(uint32_t address, uint32_t extra) {
    const uint16_t* cell = PlainCell<4, false>(address, extra);
    if (cell == nullptr) [[unlikely]]
        cell = Access(address, AccessFlags::kReadLong | extra, 0);
    return (uint32_t{cell[0]} << 16) | cell[1];
}

inline void CM68kEmulator::WriteWord(uint32_t address, uint32_t value, uint32_t extra) {
    uint16_t* cell = PlainCell<2, true>(address, extra);
    if (cell == nullptr) [[unlikely]]
        cell = Access(address, AccessFlags::kWriteWord | extra, value & 0xFFFF);
    *cell = static_cast<uint16_t>(value);
}

inline void CM68kEmulator::WriteLong(uint32_t address, uint32_t value, uint32_t extra) {
    uint16_t* cell = PlainCell<4, true>(address, extra);
    if (cell == nullptr) [[unlikely]]
        cell = Access(address, AccessFlags::kWriteLong | extra, value);
    cell[0] = static_cast<uint16_t>(value >> 16);
    cell[1] = static_cast<uint16_t>(value);
}

inline uint32_t CM68kEmulator::ReadDataByte(uint32_t address, uint32_t extra) {
    const uint16_t* plain = PlainCell<1, false>(address, extra);
    const uint16_t cell =
        plain != nullptr ? *plain : *Access(address, AccessFlags::kReadByte | extra, 0);
    return (address & 1) ? (cell & 0xFFu) : (cell >> 8);
}

inline void CM68kEmulator::WriteDataByte(uint32_t address, uint32_t value, uint32_t extra) {
    uint16_t* cell = PlainCell<1, true>(address, extra);
    if (cell == nullptr) [[unlikely]]
        cell = Access(address, AccessFlags::kWriteByte | extra, value & 0xFF);
    if (address & 1)
        *cell = static_cast<uint16_t>((*cell & 0xFF00) | (value & 0xFF));
    else
        *cell = static_cast<uint16_t>((*cell & 0x00FF) | ((value & 0xFF) << 8));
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

// Fetches the opcode at PC with program flags, appends it as the first instruction word,
// advances PC and charges the 3 decode clocks. Inside Run the fetch window (the plain memory
// holding PC, see RefillFetchWindow) serves the word directly with the same counts and clocks
// as the bus; any other fetch goes through Access.
inline uint16_t CM68kEmulator::FetchOpcode() {
    const uint32_t pc = m_regs[kRegPc];
    const uint32_t offset = pc - m_fetchBase;
    uint16_t opcode;
    if (offset < m_fetchLimit && !(pc & 1)) [[likely]] {
        opcode = m_fetchCells[offset >> 1];
        m_readCount += 1;
        m_clock += 4 + 3;
    } else {
        opcode = FetchOpcodeSlow(pc);
    }
    m_regs[kRegPc] = pc + 2;
    m_instrWords[0] = opcode;
    m_instrWordCount = 1;
    return opcode;
}
