/*
 * Finds modules in a ROM image by their header pattern and collects them in a list. ScanModules
 * walks the bytes, adds an entry for each match and lets ReadHeader fill it through an archive
 * over the image. If the header holds up, the scan adds the name and the stored CRC. An entry
 * whose header fails stays in the list with its offset, so users of the list must expect partly
 * filled modules.
 */
#include "driver/RomModules.h"

#include "foundation/Archive.h"

#include <algorithm>

namespace {

// The three type sets are nested: types with program fields also have a memory size, and those
// also have execution fields. ReadHeader reads the optional fields in that order.
bool HasExecution(uint8_t type) {
    return type == 1 || type == 11 || type == 12 || type == 13 || type == 14;
}
bool HasMemorySize(uint8_t type) { return type == 1 || type == 11 || type == 14; }
bool HasProgramFields(uint8_t type) { return type == 1 || type == 11; }

uint16_t WordAt(const uint8_t* bytes) { return uint16_t(bytes[0] << 8 | bytes[1]); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Header

bool CRomModule::ReadHeader(CArchive& archive) {
    try {
        // The archive is read in sequence, so the order of these calls is the layout of the
        // header. A false return leaves the fields read so far in place.
        archive.TransferWord(sync);
        if (sync != kSync)
            return false;
        archive.TransferWord(systemRevision);
        if (systemRevision != 1)
            return false;
        archive.TransferLong(size);
        archive.TransferLong(owner);
        archive.TransferLong(nameOffset);
        // Offsets are compared in 64 bits: a size below 4 must not wrap into a huge bound.
        const int64_t bound = int64_t(size) - 4;
        // The name cannot start inside the fixed header of 0x30 bytes nor in the last four bytes
        // of the module. With a size of 0x100, offsets from 0x30 to 0xFB pass.
        if (nameOffset < 0x30 || int64_t(nameOffset) >= bound)
            return false;
        archive.TransferWord(access);
        archive.TransferByte(type);
        archive.TransferByte(language);
        archive.TransferByte(attributes);
        archive.TransferByte(revision);
        archive.TransferWord(edition);
        archive.TransferLong(usageOffset);
        // Four bytes from this offset must end before the bound: with a size of 0x100 the largest
        // offset that passes is 0xF7.
        if (int64_t(usageOffset) + 4 >= bound)
            return false;
        archive.TransferLong(symbolOffset);
        if (int64_t(symbolOffset) + 4 >= bound)
            return false;
        archive.TransferWords(reserved, 7);
        archive.TransferWord(parity);
        // The parity covers the header words as the file holds them.
        uint16_t words = 0;
        words ^= sync;
        words ^= systemRevision;
        // XOR does not depend on order, so a long counts as its two halves.
        for (uint32_t value : {size, owner, nameOffset})
            words ^= uint16_t(value >> 16) ^ uint16_t(value);
        words ^= access;
        // Neighbouring single bytes are joined into the word they form in the header, the first
        // one as the high byte.
        words ^= uint16_t(type << 8 | language);
        words ^= uint16_t(attributes << 8 | revision);
        words ^= edition;
        for (uint32_t value : {usageOffset, symbolOffset})
            words ^= uint16_t(value >> 16) ^ uint16_t(value);
        for (uint16_t value : reserved)
            words ^= value;
        // The stored word is the complement of the XOR, so a good header gives 0xFFFF when the
        // parity word is included.
        if (parity != uint16_t(~words))
            return false;
        // The fields from here on follow the parity word and are not covered by it. They are read
        // only once the type that selects them has passed the check.
        if (HasExecution(type)) {
            archive.TransferLong(executionOffset);
            archive.TransferLong(exceptionOffset);
        }
        if (HasMemorySize(type))
            archive.TransferLong(memorySize);
        if (HasProgramFields(type)) {
            archive.TransferLong(stackSize);
            archive.TransferLong(initDataOffset);
            archive.TransferLong(initReferencesOffset);
        }
        if (type == 11) {
            archive.TransferLong(initializationOffset);
            archive.TransferLong(terminationOffset);
        }
    } catch (const CArchiveException&) {
        // The image ends inside the header.
        return false;
    }
    return true;
}

uint16_t ComputeHeaderParity(const uint8_t* header) {
    uint16_t words = 0;
    // Covers the 23 words before the parity word, so the caller must supply at least 46 bytes.
    for (int offset = 0; offset <= 0x2C; offset += 2)
        words ^= WordAt(header + offset);
    return uint16_t(~words);
}

// ---------------------------------------------------------------------------------------------
// List

int CRomModuleList::Add(uint32_t imageOffset) {
    m_modules.emplace_back();
    m_modules.back().imageOffset = imageOffset;
    // The index of the new entry stays right as the list grows, while a pointer from GetAt should
    // not be kept across another Add.
    return GetCount() - 1;
}

CRomModule* CRomModuleList::GetAt(int index) {
    return (index >= 0 && index < GetCount()) ? &m_modules[size_t(index)] : nullptr;
}

const CRomModule* CRomModuleList::GetAt(int index) const {
    return (index >= 0 && index < GetCount()) ? &m_modules[size_t(index)] : nullptr;
}

void CRomModuleList::Free() {
    m_modules.clear();
    // clear alone may keep the storage, so this asks for it to be given back.
    m_modules.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------------
// Scan

CRomModuleList ScanModules(const uint8_t* image, size_t length) {
    CRomModuleList list;
    // This guard also keeps length - 48 below from wrapping to a huge unsigned bound.
    if (image == nullptr || length <= 48)
        return list;
    // Only even offsets are tried. The scan goes on two bytes after a match, not at the module's
    // end, so a pattern inside a module gets an entry too.
    for (size_t i = 0; i < length - 48; i += 2) {
        if (image[i] != 0x4A || image[i + 1] != 0xFC || image[i + 2] != 0x00 ||
            image[i + 3] != 0x01)
            continue;
        const int index = list.Add(uint32_t(i));
        CRomModule& module = *list.GetAt(index);
        // Near the end of the image the archive is shorter than a full header, and ReadHeader then
        // reports failure instead of reading past the image.
        const size_t available = std::min<size_t>(CRomModule::kHeaderBytes, length - i);
        CMemoryArchive archive(static_cast<const void*>(image + i), int(available));
        archive.BeginLoading();
        if (!module.ReadHeader(archive))
            continue;
        // Module bounds in 64 bits, cut at the image's end.
        const uint64_t moduleEnd = uint64_t(i) + module.size;
        const uint64_t nameEnd = std::min<uint64_t>(moduleEnd, length);
        // The name offset counts from the start of the module, not of the image.
        const uint64_t nameStart = uint64_t(i) + module.nameOffset;
        uint64_t end = nameStart;
        // The name ends at a zero byte or, without one, at the end of the module or image. A start
        // beyond that limit skips the loop and leaves the name unset.
        while (end < nameEnd && image[end] != 0)
            end++;
        if (nameStart < nameEnd)
            module.name =
                CStr(reinterpret_cast<const char*>(image + nameStart), int(end - nameStart), false);
        // The last three bytes hold the CRC, high byte first: 12 34 56 in hexadecimal gives
        // 0x123456. It is stored without being checked, and a module that runs past the image gets
        // none.
        if (moduleEnd <= length && module.size >= 3) {
            const uint8_t* last = image + moduleEnd - 3;
            module.crc = uint32_t(last[0]) << 16 | uint32_t(last[1]) << 8 | last[2];
        }
    }
    return list;
}
