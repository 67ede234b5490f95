// Disc labels and path tables. A disc label is the 2048-byte volume descriptor that a CD-i disc
// ("CD-I") or an ISO 9660 disc ("CD001") keeps from block 16 of its data area (absolute sector
// 166) onwards; a type-255 label ends the list. The path table that the disc label names lists
// every directory with its first block and its parent.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "foundation/Str.h"

class CArchive;

// Absolute sectors: the data area starts at 00:02:00, the first label is its block 16.
constexpr int32_t kDiscDataSector = 150;
constexpr int32_t kDiscLabelSector = 166;

// One label, held exactly as on the disc; numbers in it are big-endian.
class DiscLabel {
  public:
    static constexpr int kBytes = 2048;
    // Label types the system knows; 255 ends the labels.
    static constexpr uint8_t kTypeDisc = 1;
    static constexpr uint8_t kTypeFileStructure = 2;
    static constexpr uint8_t kTypeTerminator = 255;

    // A fresh label is all 0xFF.
    DiscLabel();

    uint8_t GetType() const { return m_bytes[0]; }
    uint8_t GetVersion() const { return m_bytes[6]; }
    // Each text field without what follows its first NUL and without trailing blanks.
    CStr GetStandardId() const;           // bytes 1-5, "CD-I" or "CD001"
    CStr GetVolumeId() const;             // bytes 40-71
    CStr GetVolumeSetId() const;          // bytes 190-317, the album
    CStr GetPublisherId() const;          // bytes 318-445
    uint32_t GetPathTableSize() const;    // bytes, at offset 136
    uint32_t GetPathTableAddress() const; // first block of the path table, at offset 148
    // A "CD-I" or "CD001" label of version 1.
    bool IsValid() const;

    const uint8_t* GetBytes() const { return m_bytes.data(); }
    uint8_t* GetBytes() { return m_bytes.data(); }

  private:
    std::array<uint8_t, kBytes> m_bytes;
};

// Reads the label's fields from a loading archive over its 2048 bytes, in the archive's default
// byte order (big-endian). Archive errors throw CArchiveException.
void ReadDiscLabel(DiscLabel& label, CArchive& archive);

// One path table record: a directory, its first block and its parent's record number (from 1).
// The root's name is one NUL byte.
struct PathRecord {
    uint8_t nameLength = 0;
    uint8_t extendedAttributeLength = 0;
    uint32_t firstBlock = 0;
    uint16_t parent = 0;
    std::string name; // nameLength bytes
};

// Reads one record and the pad byte that follows an odd name length. Archive errors (a record cut
// off by the end) throw CArchiveException.
void ReadPathRecord(PathRecord& record, CArchive& archive);

// The 2048 user-data bytes of a raw 2352-byte sector by its mode byte (byte 15): mode 1 at
// byte 16, mode 2 at byte 24; null for any other mode.
const uint8_t* GetSectorUserData(const uint8_t* rawSector);
