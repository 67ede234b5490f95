// The OS-9 module scan of a ROM image in host memory: every module header found at an even offset
// is checked and its fields, name and stored CRC recorded, in image order. The type rules are
// matched against the list to tell which player, board, model, extension and cartridge a ROM
// belongs to. The scan only reads; it never looks past the image.
#pragma once

#include "foundation/Str.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CArchive;

struct CRomModule {
    static constexpr uint16_t kSync = 0x4AFC;
    static constexpr uint32_t kNoCrc = 0xFFFFFFFF;
    static constexpr int kHeaderBytes = 80; // the fixed header and every type-dependent field

    uint32_t imageOffset = 0xFFFFFFFF; // of the sync word
    uint16_t sync = 0;
    uint16_t systemRevision = 0;
    uint32_t size = 0;
    uint32_t owner = 0;
    uint32_t nameOffset = 0;
    uint16_t access = 0;
    uint8_t type = 0; // 1 program, 2 subroutine, 4 data, 11 trap library, 12 system, 13 file
                      // manager, 14 device driver, 15 device descriptor
    uint8_t language = 0;
    uint8_t attributes = 0;
    uint8_t revision = 0;
    uint16_t edition = 0;
    uint32_t usageOffset = 0;
    uint32_t symbolOffset = 0;
    uint16_t reserved[7] = {};
    uint16_t parity = 0;
    uint32_t executionOffset = 0;      // types 1, 11, 12, 13, 14
    uint32_t exceptionOffset = 0;      // types 1, 11, 12, 13, 14
    uint32_t memorySize = 0;           // types 1, 11, 14
    uint32_t stackSize = 0;            // types 1, 11
    uint32_t initDataOffset = 0;       // types 1, 11
    uint32_t initReferencesOffset = 0; // types 1, 11
    uint32_t initializationOffset = 0; // type 11
    uint32_t terminationOffset = 0;    // type 11
    uint32_t crc = kNoCrc;             // the module's last three bytes, when inside the image
    CStr name;
    CStr text; // compared by the rules' "~" condition; the scan leaves it empty

    // Reads and checks the header at the archive's position (big-endian); false at the first
    // failed check, the fields read so far kept. An archive that ends inside the header fails.
    bool ReadHeader(CArchive& archive);
};

class CRomModuleList {
  public:
    CRomModuleList() = default;

    // Appends a fresh record with that image offset; its index.
    int Add(uint32_t imageOffset);
    int GetCount() const { return static_cast<int>(m_modules.size()); }
    CRomModule* GetAt(int index);
    const CRomModule* GetAt(int index) const;
    void Free();

  private:
    std::vector<CRomModule> m_modules; // image order
};

// The one's complement of the XOR of the 23 header words from offset 0 to 0x2C.
uint16_t ComputeHeaderParity(const uint8_t* header);

// Every module header at an even offset i below length - 48 with the bytes 4A FC 00 01; headers
// inside other modules are found too.
CRomModuleList ScanModules(const uint8_t* image, size_t length);
