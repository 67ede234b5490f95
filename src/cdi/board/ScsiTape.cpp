/*
 * Runs tape commands on the image as one sequence of blocks. Reads and writes carry no address:
 * each starts where the image position stands, and only spacing moves it otherwise. Other commands
 * go to CScsiFile.
 */
#include "cdi/board/ScsiTape.h"

#include "machine/chips/ScsiBus.h"

namespace {

enum Opcode : uint8_t {
    kRequestSense = 0x03,
    kRead6 = 0x08,
    kWrite6 = 0x0A,
    kWriteFilemarks = 0x10,
    kSpace = 0x11,
    kInquiry = 0x12,
    kModeSense = 0x1A,
};

} // namespace

CScsiTape::CScsiTape() { SetInquiry(0x01, "ORVANE SCSITAPE"); }

int64_t CScsiTape::Count() const {
    return int64_t(CommandByte(2)) << 16 | int64_t(CommandByte(3)) << 8 | CommandByte(4);
}

bool CScsiTape::Execute() {
    switch (Opcode()) {
    case kRead6:
        // The fixed-block bit is not looked at: counts are always blocks.
        TraceTarget("READ %d", int(Count()));
        return StartDataPhase(ScsiLine::kDta | ScsiLine::kIn, Count());
    case kWrite6:
        TraceTarget("WRITE %d", int(Count()));
        return StartDataPhase(ScsiLine::kDta | ScsiLine::kOut, Count());
    // The image has no place for file marks, so the command succeeds and leaves it unchanged.
    case kWriteFilemarks:
        TraceTarget("WRITEMARKS %d", int(Count()));
        return true;
    case kSpace: {
        const int code = CommandByte(1) & 7;
        // A 24-bit two's complement count.
        const int64_t count = (CommandByte(2) & 0x80) ? Count() - (int64_t(1) << 24) : Count();
        TraceTarget("SPACE %d %d", code, int(count));
        // Code 0 spaces over blocks from the current one: a count of FF FF FE is -2, which takes
        // block 10 to block 8. SeekBlock refuses a target before block 0.
        if (code == 0)
            return SeekBlock(GetCurrentBlock() + count);
        // With no marks stored, spacing back over any number of them ends at the start of the
        // image.
        if (code == 1 && count < 0)
            RewindImage();
        else
            SetSense(kSenseIllegalRequest);
        return true;
    }
    default:
        return CScsiFile::Execute();
    }
}

bool CScsiTape::CheckDataPhase() {
    switch (Opcode()) {
    case kRead6:
    case kWrite6:
        FinishDataPhase();
        return true;
    case kModeSense:
    case kRequestSense:
    case kInquiry:
        return CScsiFile::CheckDataPhase();
    default:
        return false;
    }
}
