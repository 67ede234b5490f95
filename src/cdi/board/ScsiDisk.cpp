/*
 * Maps the block commands of a disk onto the image kept by the base class. Execute decodes address
 * and count from the command bytes, seeks the image and starts a data phase from there.
 * CheckDataPhase runs when that phase has ended and has received blocks written out. Opcodes not
 * handled here go to CScsiFile in both methods.
 */
#include "cdi/board/ScsiDisk.h"

#include "machine/chips/ScsiBus.h"

namespace {

enum Opcode : uint8_t {
    kRead6 = 0x08,
    kWrite6 = 0x0A,
    kReadCapacity = 0x25,
    kRead10 = 0x28,
    kWrite10 = 0x2A,
};

void PutLong(uint8_t* out, uint32_t value) {
    out[0] = uint8_t(value >> 24);
    out[1] = uint8_t(value >> 16);
    out[2] = uint8_t(value >> 8);
    out[3] = uint8_t(value);
}

} // namespace

CScsiDisk::CScsiDisk() { SetInquiry(0x00, "ORVANE SCSIDISK"); }

// The 6-byte form has a 21-bit address whose top five bits sit in byte 1: bytes 1 to 3 of 01 02 03
// give block 0x010203.
int64_t CScsiDisk::BlockAddress() const {
    if (Opcode() == kRead6 || Opcode() == kWrite6)
        return int64_t(CommandByte(1) & 0x1F) << 16 | int64_t(CommandByte(2)) << 8 | CommandByte(3);
    return int64_t(CommandByte(2)) << 24 | int64_t(CommandByte(3)) << 16 |
           int64_t(CommandByte(4)) << 8 | CommandByte(5);
}

int64_t CScsiDisk::BlockCount() const {
    // A count of 0 in a 6-byte command moves no block.
    if (Opcode() == kRead6 || Opcode() == kWrite6)
        return CommandByte(4);
    return int64_t(CommandByte(7)) << 8 | CommandByte(8);
}

bool CScsiDisk::Execute() {
    switch (Opcode()) {
    case kRead6:
    case kRead10:
    case kWrite6:
    case kWrite10: {
        const bool read = Opcode() == kRead6 || Opcode() == kRead10;
        TraceTarget(read ? "READ %u:%d" : "WRITE %u:%d", uint32_t(BlockAddress()),
                    int(BlockCount()));
        // The seek must come first, because StartDataPhase takes its first block from the image
        // position. A failed seek has already set the sense.
        return SeekBlock(BlockAddress()) &&
               StartDataPhase(ScsiLine::kDta | (read ? ScsiLine::kIn : ScsiLine::kOut),
                              BlockCount());
    }
    case kReadCapacity: {
        TraceTarget("READCAPACITY %u", uint32_t(CommandByte(2)) << 24 |
                                           uint32_t(CommandByte(3)) << 16 |
                                           uint32_t(CommandByte(4)) << 8 | CommandByte(5));
        if (!HasImage())
            return false;
        // The number of blocks, not the address of the last one.
        PutLong(m_capacity, uint32_t(GetImageBlocks()));
        // Bytes 4 to 7 give the block length; a 1 MiB image answers 2048 blocks of 512 bytes.
        PutLong(m_capacity + 4, kBlockBytes);
        RequestData(ScsiLine::kDta | ScsiLine::kIn, m_capacity, sizeof m_capacity);
        return true;
    }
    default:
        return CScsiFile::Execute();
    }
}

bool CScsiDisk::CheckDataPhase() {
    switch (Opcode()) {
    case kRead6:
    case kRead10:
    case kWrite6:
    case kWrite10:
        FinishDataPhase();
        return true;
    case kReadCapacity:
        return true;
    default:
        return CScsiFile::CheckDataPhase();
    }
}
