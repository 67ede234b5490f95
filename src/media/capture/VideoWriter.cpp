/*
 * Paces frames and passes the due ones to WriteFrame. They arrive whole through PutFrame, or are
 * drawn through GetLine into a buffer that Present hands over. Both ways share one frame counter
 * and describe the rows by m_bytesPerLine, which is negative for the writer's own bottom-up
 * buffer.
 */
#include "media/capture/VideoWriter.h"

#include "foundation/Trace.h"

#include <algorithm>
#include <new>

CVideoWriter::CVideoWriter() = default;

CVideoWriter::~CVideoWriter() = default;

void CVideoWriter::Close() {
    m_frameCounter = 0;
    ReleaseFrameBuffer();
}

void CVideoWriter::ReleaseFrameBuffer() {
    std::vector<uint8_t>().swap(m_frameBuffer);
    m_bufferWidth = 0;
    m_bufferHeight = 0;
    m_bufferRowBytes = 0;
}

uint8_t* CVideoWriter::GetLine(int x, int y, int, int) {
    // The width limit keeps the row size below within an int.
    if (m_width <= 0 || m_height <= 0 || m_width > 0x7FFFFFFF / 3 - 3)
        return nullptr;
    if (m_frameBuffer.empty() || m_bufferWidth != m_width || m_bufferHeight != m_height) {
        // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes, rounded up to 16.
        const int rowBytes = (m_width * 3 + 3) & ~3;
        try {
            m_frameBuffer.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(m_height), 0);
        } catch (const std::bad_alloc&) {
            ReleaseFrameBuffer();
            return nullptr;
        }
        m_bufferWidth = m_width;
        m_bufferHeight = m_height;
        m_bufferRowBytes = rowBytes;
        m_bytesPerLine = -rowBytes;
    }
    if (x < 0 || x >= m_width || y < 0 || y >= m_height)
        return nullptr;
    return m_frameBuffer.data() + static_cast<size_t>(m_height - 1 - y) * m_bufferRowBytes +
           3 * static_cast<size_t>(x);
}

void CVideoWriter::Present() {
    if (m_frameBuffer.empty())
        return;
    // The top row is the last in memory; with the negative stride, row r is then found below it in
    // the picture.
    if (IsFrameDue())
        WriteFrame(m_frameBuffer.data() +
                   static_cast<size_t>(m_bufferHeight - 1) * m_bufferRowBytes);
    ++m_frameCounter;
}

void CVideoWriter::WriteFrame(const uint8_t*) {}

void CVideoWriter::SetWriteRate(int framesPerSecond) {
    if (framesPerSecond < 0) {
        WarningMessage("Write rate %d is negative; every frame is written", framesPerSecond);
        framesPerSecond = 0;
    }
    m_writeRate = framesPerSecond;
}

void CVideoWriter::SetWriteScale(int factor) {
    const int scale = std::clamp(factor, 1, kMaxScale);
    if (scale != factor)
        WarningMessage("Write scale %d is outside 1 to %d; using %d", factor, kMaxScale, scale);
    // The file is finished while m_scale still holds the scale it was written with.
    if (scale != m_scale)
        Close();
    m_scale = scale;
}

int CVideoWriter::GetFrameStep() const {
    if (m_writeRate <= 0 || m_frameRate <= 0)
        return 1;
    // Whole division, so the kept rate can exceed the one asked for: 25 over 10 gives a step of 2,
    // keeping frames 0, 2, 4.
    return std::max(1, m_frameRate / m_writeRate);
}

bool CVideoWriter::IsFrameDue() const { return m_frameCounter % GetFrameStep() == 0; }

int CVideoWriter::GetSourceRate() const {
    return m_frameRate > 0 ? m_frameRate : kDefaultFrameRate;
}

int CVideoWriter::GetEffectiveScale() const {
    int scale = m_scale;
    if (m_width > 0)
        scale = std::min(scale, m_width);
    if (m_height > 0)
        scale = std::min(scale, m_height);
    return std::max(scale, 1);
}

void CVideoWriter::PutFrame(int formatCode, int frameRate, int width, int height, int stride,
                            const uint8_t* pixels) {
    if (formatCode != m_formatCode || frameRate != m_frameRate || width != m_width ||
        height != m_height || stride != m_bytesPerLine) {
        // Close comes before the new values are stored, so a file being finished still sees the
        // format, rate and size of its own frames.
        Close();
        SetPixelFormat(formatCode);
        m_frameRate = frameRate;
        SetFrameSize(width, height);
        m_bytesPerLine = stride;
    }
    // Only whole 24-bit frames whose rows lie apart are stored.
    const bool usable = formatCode == kFormatBgr24 && pixels != nullptr && width > 0 &&
                        height > 0 && (stride >= 3 * width || -stride >= 3 * width);
    if (usable && IsFrameDue())
        WriteFrame(pixels);
    // Frames that are skipped or unusable count too, so pacing follows the source and not the
    // number written.
    ++m_frameCounter;
}
