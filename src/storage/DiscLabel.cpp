#include "storage/DiscLabel.h"

#include <cstring>

#include "foundation/Archive.h"
#include "storage/ByteOrder.h"

namespace {

enum class FieldKind { Bytes, Words, Longs };

// The label's fields in disc order; texts are transferred as bytes.
struct LabelField {
    FieldKind kind;
    int count; // bytes, words or longs
};

constexpr LabelField kLabelFields[] = {
    {FieldKind::Bytes, 1  }, // label type
    {FieldKind::Bytes, 5  }, // standard identifier
    {FieldKind::Bytes, 1  }, // version
    {FieldKind::Bytes, 1  }, // reserved
    {FieldKind::Bytes, 32 }, // system identifier
    {FieldKind::Bytes, 32 }, // volume identifier
    {FieldKind::Bytes, 12 }, // reserved
    {FieldKind::Longs, 1  }, // volume space size
    {FieldKind::Bytes, 32 }, // coded character set
    {FieldKind::Words, 6  }, // set size, sequence number, block size (each twice)
    {FieldKind::Longs, 5  }, // path table size at 136, path table address at 148
    {FieldKind::Bytes, 38 }, // reserved, root directory record
    {FieldKind::Bytes, 128}, // volume set (album) identifier
    {FieldKind::Bytes, 128}, // publisher identifier
    {FieldKind::Bytes, 128}, // data preparer identifier
    {FieldKind::Bytes, 128}, // application identifier
    {FieldKind::Bytes, 37 }, // copyright file name and its reserved bytes
    {FieldKind::Bytes, 37 }, // abstract file
    {FieldKind::Bytes, 37 }, // bibliographic file
    {FieldKind::Bytes, 17 }, // creation date and time zone
    {FieldKind::Bytes, 17 }, // modification date
    {FieldKind::Bytes, 17 }, // expiration date
    {FieldKind::Bytes, 17 }, // effective date
    {FieldKind::Bytes, 1  }, // file structure version
    {FieldKind::Bytes, 1  }, // reserved
    {FieldKind::Bytes, 512}, // application use
    {FieldKind::Bytes, 653}, // reserved
};

constexpr int FieldBytes(const LabelField& field) {
    return field.kind == FieldKind::Words   ? 2 * field.count
           : field.kind == FieldKind::Longs ? 4 * field.count
                                            : field.count;
}

constexpr int LabelFieldBytes() {
    int total = 0;
    for (const LabelField& field : kLabelFields) {
        total += FieldBytes(field);
    }
    return total;
}
static_assert(LabelFieldBytes() == DiscLabel::kBytes, "the fields fill the label");

// The field up to its first NUL, without trailing blanks.
CStr TextField(const uint8_t* bytes, int width) {
    const char* text = reinterpret_cast<const char*>(bytes);
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(width));
    int n = nul != nullptr ? static_cast<int>(static_cast<const char*>(nul) - text) : width;
    while (n > 0 && text[n - 1] == ' ') {
        --n;
    }
    CStr out;
    out.AssignBytes(text, n);
    return out;
}

} // namespace

DiscLabel::DiscLabel() { m_bytes.fill(0xFF); }

CStr DiscLabel::GetStandardId() const { return TextField(&m_bytes[1], 5); }
CStr DiscLabel::GetVolumeId() const { return TextField(&m_bytes[40], 32); }
CStr DiscLabel::GetVolumeSetId() const { return TextField(&m_bytes[190], 128); }
CStr DiscLabel::GetPublisherId() const { return TextField(&m_bytes[318], 128); }
uint32_t DiscLabel::GetPathTableSize() const { return GetBig32(&m_bytes[136]); }
uint32_t DiscLabel::GetPathTableAddress() const { return GetBig32(&m_bytes[148]); }

bool DiscLabel::IsValid() const {
    const CStr id = GetStandardId();
    return (id == "CD-I" || id == "CD001") && GetVersion() == 1;
}

void ReadDiscLabel(DiscLabel& label, CArchive& archive) {
    uint8_t* out = label.GetBytes();
    for (const LabelField& field : kLabelFields) {
        for (int i = 0; i < field.count && field.kind != FieldKind::Bytes; ++i) {
            // Numbers are kept as the disc holds them: big-endian.
            if (field.kind == FieldKind::Words) {
                const uint16_t value = archive.GetWord();
                *out++ = static_cast<uint8_t>(value >> 8);
                *out++ = static_cast<uint8_t>(value);
            } else {
                const uint32_t value = archive.GetLong();
                for (int shift = 24; shift >= 0; shift -= 8) {
                    *out++ = static_cast<uint8_t>(value >> shift);
                }
            }
        }
        if (field.kind == FieldKind::Bytes) {
            archive.GetBytes(out, field.count);
            out += field.count;
        }
    }
}

void ReadPathRecord(PathRecord& record, CArchive& archive) {
    record.nameLength = archive.GetByte();
    record.extendedAttributeLength = archive.GetByte();
    record.firstBlock = archive.GetLong();
    record.parent = archive.GetWord();
    record.name.resize(record.nameLength);
    archive.GetBytes(record.name.data(), record.nameLength);
    if ((record.nameLength & 1) != 0) {
        archive.GetByte();
    }
}

const uint8_t* GetSectorUserData(const uint8_t* rawSector) {
    switch (rawSector[15]) {
    case 1:
        return rawSector + 16;
    case 2:
        return rawSector + 24;
    default:
        return nullptr;
    }
}
