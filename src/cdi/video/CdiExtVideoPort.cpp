/*
 * Lends out pixel addresses inside the renderer's external video buffer, which the first line
 * request creates. The buffer and its size live in the renderer, so this class adds no state but
 * the reference. Present passes on flags alone, as the pixels are already in place.
 */
#include "cdi/video/CdiExtVideoPort.h"

#include "cdi/video/CdiVideo.h"

#include <cstring>
#include <new>

void CCdiExtVideoPort::Close() {
    CCdiVideo::ExternalVideo& ext = m_video.External();
    ext.buffer.reset();
    ext.bufferWidth = 0;
    ext.bufferHeight = 0;
}

uint8_t* CCdiExtVideoPort::GetLine(int x, int y, int, int) {
    CCdiVideo::ExternalVideo& ext = m_video.External();
    // The port's size is read only while there is no buffer, so a new size takes effect after
    // Close.
    if (!ext.buffer) {
        const int width = GetWidth();
        const int height = GetHeight();
        // The producer's picture size is outside input: an empty or oversized one gets no
        // buffer, so nothing is drawn and nothing is read.
        if (width <= 0 || height <= 0 || width > kMaxExternalSize || height > kMaxExternalSize)
            return nullptr;
        const size_t bytes = static_cast<size_t>(width) * 3 * static_cast<size_t>(height);
        ext.buffer.reset(new (std::nothrow) uint8_t[bytes]);
        if (!ext.buffer)
            return nullptr;
        std::memset(ext.buffer.get(), 0, bytes);
        ext.bufferWidth = width;
        ext.bufferHeight = height;
        SetBytesPerLine(width * 3);
        m_video.ClipExternalWindow();
    }
    CVideo* host = m_video.GetHost();
    if (host == nullptr || !host->IsDrawingEnabled())
        return nullptr;
    if (x < 0 || y < 0 || x >= ext.bufferWidth || y >= ext.bufferHeight)
        return nullptr;
    // With a 352-pixel-wide buffer, x = 2 and y = 1 give byte (352 + 2) * 3 = 1062.
    return ext.buffer.get() + (static_cast<size_t>(y) * ext.bufferWidth + x) * 3;
}

void CCdiExtVideoPort::Unlock(uint8_t*) {}

void CCdiExtVideoPort::Present() { m_video.SetExternalViewFlags(GetViewFlags()); }
