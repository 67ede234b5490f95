/*
 * Keeps an image file open for a target and moves whole blocks between it and the bus through one
 * buffer. StartDataPhase checks a transfer against the current image position, reads the blocks
 * ahead for an input phase and records what is pending. FinishDataPhase uses that record to write
 * the blocks of an output phase back. The image pointer is null exactly when no usable image is
 * open, and the methods that touch the image test it first.
 */
#include "cdi/board/ScsiFile.h"

#include "foundation/Serial.h"
#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/chips/ScsiBus.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

enum Opcode : uint8_t {
    kTestUnitReady = 0x00,
    kModeSelect = 0x15,
    kModeSense = 0x1A,
};

} // namespace

CScsiFile::CScsiFile() = default;

CScsiFile::~CScsiFile() = default;

bool CScsiFile::ParseAttribute(CStringScanner& scanner) {
    const char* start = scanner.GetCursor();
    if (scanner.MatchKeyword("file=", "")) {
        CStr path;
        if (!scanner.ReadWord(path)) {
            // The cursor goes back before the keyword, so a failed parse consumes nothing.
            scanner.SetCursor(start);
            return false;
        }
        SetImageFile(path);
        return true;
    }
    return CScsiDevice::ParseAttribute(scanner);
}

const char* CScsiFile::FormatAttributes(CStringFormatter& out, const char* separator) {
    const char* sep = CScsiDevice::FormatAttributes(out, separator);
    if (!m_path.IsEmpty()) {
        out.Printf("%sfile=%s", sep, m_path.GetText());
        // Whatever a caller appends after the file name is set off by a space, whichever separator
        // came in.
        sep = " ";
    }
    return sep;
}

// ---------------------------------------------------------------------------------------------
// The image

bool CScsiFile::OpenImage() {
    // This mode needs an existing, writable file: it neither creates nor truncates one.
    m_image = std::make_unique<CFileSerial>(m_path.GetText(), "r+b");
    if (m_image->GetInput() != nullptr)
        return true;
    m_image.reset();
    ErrorMessage("Cannot open %s", m_path.GetText());
    return false;
}

void CScsiFile::SetImageFile(const CStr& path) {
    if (path == m_path)
        return;
    m_image.reset();
    // The path is kept even if opening fails, so setting the same path again does not retry;
    // RewindImage does.
    m_path = path;
    if (!m_path.IsEmpty())
        OpenImage();
}

bool CScsiFile::RewindImage() {
    m_image.reset();
    return !m_path.IsEmpty() && OpenImage();
}

bool CScsiFile::HasImage() const { return m_image != nullptr; }

int64_t CScsiFile::GetImageBlocks() const {
    if (!m_image)
        return -1;
    const int size = m_image->GetSize();
    // A partial block at the end is not counted: 1300 bytes are 2 blocks.
    return size < 0 ? -1 : size / kBlockBytes;
}

int64_t CScsiFile::GetCurrentBlock() const {
    if (!m_image)
        return -1;
    const int position = m_image->GetPosition();
    return position < 0 ? -1 : position / kBlockBytes;
}

bool CScsiFile::SeekBlock(int64_t block) {
    if (!m_image) {
        SetSense(kSenseNotReady);
        return false;
    }
    // The image layer addresses at most INT_MAX bytes.
    const int64_t position = block * kBlockBytes;
    // The range is checked before the narrowing to int. Block 4194303 is the last that passes, at
    // byte 2147483136; block 4194304 would start at 2^31.
    if (block < 0 || position > INT_MAX || m_image->SetPosition(int(position)) < 0) {
        SetSense(kSenseMediumError);
        return false;
    }
    return true;
}

bool CScsiFile::StartDataPhase(uint32_t lines, int64_t blocks) {
    if (!m_image) {
        SetSense(kSenseNotReady);
        return false;
    }
    const bool in = (lines & ScsiLine::kIn) != 0;
    // The transfer begins wherever the last seek or transfer left the image. At block 98 of a
    // 100-block image, 3 blocks would end at 101: a read or a disk write is refused, while a
    // target that can grow may write them.
    const int64_t first = GetCurrentBlock();
    // A read past the end of the image, a write past the end of a disk image and a transfer
    // larger than any the initiator's buffer could take are illegal requests.
    if (blocks < 0 || blocks > kMaxTransferBlocks || first < 0 ||
        (first + blocks) * kBlockBytes > INT_MAX ||
        ((in || !CanGrow()) && first + blocks > GetImageBlocks())) {
        SetSense(kSenseIllegalRequest);
        return false;
    }
    // Tested after the range checks, so an empty transfer is still refused when the image position
    // is unknown.
    if (blocks == 0)
        return true;
    const size_t bytes = size_t(blocks) * kBlockBytes;
    m_buffer.assign(bytes, 0);
    // Input blocks are all read before the phase is requested, so a short read becomes a medium
    // error instead of a partial transfer.
    if (in && m_image->Read(m_buffer.data(), int(bytes)) != int(bytes)) {
        SetSense(kSenseMediumError);
        return false;
    }
    // Recorded before the request, so that FinishDataPhase finds direction, size and first block
    // whenever the phase ends.
    m_pendingLines = lines;
    m_pendingBlocks = blocks;
    m_pendingFirst = first;
    return RequestData(lines, m_buffer.data(), int(bytes));
}

void CScsiFile::FinishDataPhase() {
    // An input phase needs no work here, since its blocks left the image before the phase began.
    if (m_pendingBlocks > 0 && (m_pendingLines & ScsiLine::kOut) && m_image) {
        const int bytes = int(m_pendingBlocks * kBlockBytes);
        // Positioned again (a stream that was read must seek before it is written), and flushed
        // at once, so that the image file holds every write the player finished.
        if (m_image->SetPosition(int(m_pendingFirst * kBlockBytes)) < 0 ||
            m_image->Write(m_buffer.data(), bytes) != bytes ||
            std::fflush(m_image->GetOutput()) != 0)
            SetSense(kSenseMediumError);
    }
    // Cleared after a failed write too, so that another call cannot write the same buffer again.
    m_pendingLines = 0;
    m_pendingBlocks = -1;
}

// ---------------------------------------------------------------------------------------------
// Commands

bool CScsiFile::Execute() {
    switch (Opcode()) {
    case kTestUnitReady:
        TraceTarget("UNITREADY");
        if (m_image)
            return true;
        SetSense(kSenseNotReady);
        return false;
    case kModeSelect:
        TraceTarget("MODESELECT %02X", CommandByte(4));
        return true;
    case kModeSense: {
        TraceTarget("MODESENSE %02X %02X", CommandByte(2), CommandByte(4));
        // The answer is as many zero bytes as byte 4 allows, at most 255; a length of 0 succeeds
        // without a data phase.
        m_buffer.assign(CommandByte(4), 0);
        if (!m_buffer.empty())
            RequestData(ScsiLine::kDta | ScsiLine::kIn, m_buffer.data(), int(m_buffer.size()));
        return true;
    }
    default:
        return CScsiDevice::Execute();
    }
}

bool CScsiFile::CheckDataPhase() { return Opcode() == kModeSense || CScsiDevice::CheckDataPhase(); }
