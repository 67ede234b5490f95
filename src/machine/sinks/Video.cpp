/*
 * Keeps the frame settings of a sink and calls the virtual Close before a changed value is stored,
 * so an override still finds the old one; the work operations do nothing until a sink overrides
 * them.
 */
#include "machine/sinks/Video.h"

namespace {

// The one descriptor that format code 1 selects, looked up once.
const CPixelFormat* Bgr24() {
    static const CPixelFormat* const format = FindNamedPixelFormat(0xC3070210);
    return format;
}

} // namespace

CVideo::CVideo() = default;

CVideo::~CVideo() = default;

void CVideo::Close() {}

uint8_t* CVideo::GetLine(int, int, int, int) { return nullptr; }

void CVideo::Unlock(uint8_t*) {}

void CVideo::Present() {}

void CVideo::SetFrameSize(int width, int height) {
    if (width != m_width || height != m_height) {
        Close();
    }
    m_width = width;
    m_height = height;
}

void CVideo::SetPixelFormat(int code) {
    if (code != m_formatCode) {
        Close();
    }
    m_formatCode = code;
    // A new code that also brings a new format calls Close twice, so overrides must bear a
    // repeated call.
    ChangePixelFormat(code == kFormatBgr24 ? Bgr24() : nullptr);
}

void CVideo::ChangePixelFormat(const CPixelFormat* format) {
    if (ComparePixelFormats(&m_pixelFormat, format) != 0) {
        Close();
        m_pixelFormat.Assign(format);
    }
}

int CVideo::ComparePixelFormat(const CPixelFormat* format) const {
    return ComparePixelFormats(&m_pixelFormat, format);
}
