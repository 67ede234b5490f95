/*
 * Hands out pointers into a frame buffer that the first line request creates and Close drops.
 * Present moves the drawn frame into a second buffer, counts the call and may run the limit hook.
 * The pixel queries decode either buffer through the sink's pixel format, so their callers need
 * not know its bit or byte order.
 */
#include "machine/sinks/MemoryVideo.h"

#include <algorithm>
#include <utility>

CMemoryVideo::CMemoryVideo() = default;

CMemoryVideo::~CMemoryVideo() = default;

// Drops only the frame being drawn; the presented frame and the present count stay. The empty
// m_frame makes the next GetLine allocate again.
void CMemoryVideo::Close() {
    m_frame.clear();
    m_frame.shrink_to_fit();
    m_frameWidth = 0;
    m_frameHeight = 0;
}

void CMemoryVideo::SetPreferredFormat(const CPixelFormat* format) {
    m_hasPreferred = format != nullptr;
    if (format != nullptr)
        m_preferred = *format;
    // The current buffer was laid out for the old format, so it is dropped and Allocate applies
    // the new one.
    Close();
}

void CMemoryVideo::SetFrameLimit(uint64_t frames, std::function<void()> reached) {
    m_frameLimit = frames;
    m_limitReached = std::move(reached);
}

bool CMemoryVideo::Allocate() {
    // The format must change before the size is read, since the line length is derived from it.
    if (m_hasPreferred && ComparePixelFormat(&m_preferred) != 0)
        ChangePixelFormat(&m_preferred);
    const int size = GetPixelFormat().size;
    if (m_width <= 0 || m_height <= 0 || size == 0)
        return false;
    // Rounded up to whole bytes: 10 pixels of 1 bit need (10 + 7) / 8 = 2 bytes.
    const int bytesPerLine = static_cast<int>((static_cast<int64_t>(m_width) * size + 7) / 8);
    m_frame.assign(static_cast<size_t>(bytesPerLine) * m_height, 0);
    m_frameWidth = m_width;
    m_frameHeight = m_height;
    SetBytesPerLine(bytesPerLine);
    return true;
}

uint8_t* CMemoryVideo::GetLine(int x, int y, int count, int) {
    if (!IsDrawingEnabled())
        return nullptr;
    if (m_frame.empty() && !Allocate())
        return nullptr;
    // The caller may write `count` lines from here; refuse requests that would leave the frame.
    const int lines = std::max(count, 1);
    if (x < 0 || y < 0 || x >= m_frameWidth || y + lines > m_frameHeight)
        return nullptr;
    // The result points at the byte that holds the pixel's first bit: x = 5 at 4 bits is bit 20,
    // so byte 2 of the line.
    const size_t bit = static_cast<size_t>(x) * GetPixelFormat().size;
    return m_frame.data() + static_cast<size_t>(y) * GetBytesPerLine() + bit / 8;
}

void CMemoryVideo::Unlock(uint8_t*) {}

void CMemoryVideo::Present() {
    ++m_presents;
    if (!m_frame.empty()) {
        // The buffers change places: the next frame is drawn over the one before the last,
        // and every line of it is drawn again.
        if (m_presented.size() == m_frame.size())
            m_presented.swap(m_frame);
        else
            m_presented = m_frame;
        m_presentedWidth = m_frameWidth;
        m_presentedHeight = m_frameHeight;
        m_presentedPitch = GetBytesPerLine();
    }
    // Runs after the buffers change places, so the hook can read the frame just presented. The
    // equality test keeps later presents from calling it again.
    if (m_frameLimit != 0 && m_presents == m_frameLimit && m_limitReached)
        m_limitReached();
}

uint32_t CMemoryVideo::DecodePixel(const std::vector<uint8_t>& frame, int width, int height,
                                   int pitch, int x, int y) const {
    const CPixelFormat& f = GetPixelFormat();
    if (x < 0 || y < 0 || x >= width || y >= height || f.size == 0 || frame.empty())
        return 0;
    const int size = f.size;
    const size_t start = static_cast<size_t>(y) * pitch * 8 + static_cast<size_t>(x) * size;
    uint64_t value = 0;
    if (size % 8 == 0) {
        const int bytes = size / 8;
        const uint8_t* p = frame.data() + start / 8;
        for (int i = 0; i < bytes; ++i) {
            // Most significant byte first, the bytes 12 34 56 make 0x123456; least significant
            // first, they make 0x563412.
            const int shift = 8 * (f.lsbFirst ? i : bytes - 1 - i);
            value |= static_cast<uint64_t>(p[i]) << shift;
        }
    } else {
        for (int i = 0; i < size; ++i) {
            const size_t bit = start + i;
            // With 4-bit pixels, x = 1 covers bits 4 to 7 of the line: the low half of the byte
            // when the most significant bit comes first, the high half otherwise.
            const int shift =
                f.lsbFirst ? static_cast<int>(bit & 7) : 7 - static_cast<int>(bit & 7);
            const int valueBit = f.lsbFirst ? i : size - 1 - i;
            if ((frame[bit >> 3] >> shift) & 1)
                value |= uint64_t{1} << valueBit;
        }
    }
    const auto channel = [&](PixelChannel c) -> uint32_t {
        const int w = f.Width(c);
        if (w == 0)
            return 0;
        const uint32_t bits = static_cast<uint32_t>(value >> f.Position(c)) &
                              static_cast<uint32_t>((uint64_t{1} << w) - 1);
        // Scales to 8 bits by shifting alone, so a full 5-bit value of 31 becomes 248, not 255.
        return w >= 8 ? bits >> (w - 8) : bits << (8 - w);
    };
    return channel(PixelChannel::R) << 16 | channel(PixelChannel::G) << 8 |
           channel(PixelChannel::B);
}

uint32_t CMemoryVideo::GetPresentedPixel(int x, int y) const {
    return DecodePixel(m_presented, m_presentedWidth, m_presentedHeight, m_presentedPitch, x, y);
}

uint32_t CMemoryVideo::GetPixel(int x, int y) const {
    return DecodePixel(m_frame, m_frameWidth, m_frameHeight, GetBytesPerLine(), x, y);
}

std::vector<uint8_t> CMemoryVideo::GetPresentedBgr24() const {
    std::vector<uint8_t> pixels;
    if (m_presented.empty())
        return pixels;
    pixels.resize(static_cast<size_t>(m_presentedWidth) * 3 * m_presentedHeight);
    uint8_t* out = pixels.data();
    for (int y = 0; y < m_presentedHeight; ++y) {
        for (int x = 0; x < m_presentedWidth; ++x) {
            const uint32_t rgb = GetPresentedPixel(x, y);
            *out++ = static_cast<uint8_t>(rgb);
            *out++ = static_cast<uint8_t>(rgb >> 8);
            *out++ = static_cast<uint8_t>(rgb >> 16);
        }
    }
    return pixels;
}
