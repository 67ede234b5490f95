/*
 * Records, one field at a time, what the decoders of both planes consumed. FrameStart sizes and
 * rewinds the buffers, Line closes one line's share in the offset arrays, and FrameEnd closes the
 * last control segment. Plane bytes are copied out of the renderer, but control words are written
 * by the renderer itself, through pointers set into the word vectors here. Those pointers must be
 * set again after a vector grows and cleared when its words are dropped.
 */
#include "cdi/video/CdiCapture.h"

#include "cdi/video/CdiVideo.h"

#include <algorithm>

CCdiCapture::CCdiCapture() { DisableCapture(kAllKinds); }

CCdiCapture::~CCdiCapture() {
    DisableCapture(kAllKinds);
    // Another monitor may have been installed since; that one stays.
    if (m_video != nullptr && m_video->GetMonitor() == this)
        m_video->SetMonitor(nullptr);
}

void CCdiCapture::EnableCapture(uint32_t kinds) { m_enabled |= kinds & kAllKinds; }

void CCdiCapture::DisableCapture(uint32_t kinds) {
    for (PlaneCapture& plane : m_planes) {
        if (kinds & kPlaneData) {
            // An empty offset array marks the kind as not set up: Line skips it, and FrameStart
            // sets it up again if it is enabled.
            plane.offsets = {};
            plane.data = {};
            plane.dataCap = 0;
        }
        if (kinds & kDisplayControl) {
            plane.controlOffsets = {};
            plane.words = {};
            plane.wordCap = 0;
        }
    }
    // The renderer must not keep writing into freed words.
    if ((kinds & kDisplayControl) && m_video != nullptr) {
        for (int p = 1; p <= 2; ++p) {
            m_video->Plane(p).dcpCapture = nullptr;
            m_video->Plane(p).dcpCaptureEnd = nullptr;
        }
    }
    m_enabled &= ~kinds;
    // The mask is every kind but sound. With no lines left, Line only counts.
    if ((m_enabled & 0x1E) == 0) {
        m_width = 0;
        m_lines = 0;
        m_lineCounter = 0;
    }
}

void CCdiCapture::AudioData() {}

void CCdiCapture::PointCapture(int plane, uint32_t used, uint32_t room) {
    PlaneCapture& c = m_planes[plane];
    PlaneState& state = m_video->Plane(plane);
    if (c.words.empty()) {
        state.dcpCapture = nullptr;
        state.dcpCaptureEnd = nullptr;
        return;
    }
    const size_t size = c.words.size();
    // At least doubles, up to the cap. With size 4830, cap 6592, 4600 used and room 366, only 230
    // are left; doubling gives 9660, so the size becomes 6592.
    if (size - used < room && size < c.wordCap)
        c.words.resize(std::min<size_t>(c.wordCap, std::max<size_t>(2 * size, used + room)));
    // Taken from data() again each time, because a resize may have moved the words.
    state.dcpCapture = c.words.data() + used;
    state.dcpCaptureEnd = c.words.data() + c.words.size();
}

void CCdiCapture::FrameStart() {
    if (m_video == nullptr)
        return;
    const VideoMode& mode = m_video->GetMode();
    const int width = std::max(mode.displayWidth, 0);
    const int lines = std::max(mode.activeLines, 0);
    if (width != m_width || lines != m_lines) {
        // DisableCapture also drops the enable bits, but here only the buffers of the old size
        // must go.
        const uint32_t keep = m_enabled;
        DisableCapture(0x1E);
        m_enabled = keep;
        m_width = width;
        m_lines = lines;
    }
    m_lineCounter = 0;
    const int first = std::max(mode.firstActiveLine, 0);
    const int decodeWidth = std::max({mode.decodeWidth, width, 0});
    for (int p = 1; p <= 2; ++p) {
        PlaneCapture& c = m_planes[p];
        c.overflow = false;
        if (m_enabled & kPlaneData) {
            if (c.offsets.empty()) {
                c.offsets.assign(static_cast<size_t>(lines) + 1, 0);
                // Starts at one byte a pixel; Line grows it when needed. At 384 by 280 that is
                // 107520 bytes, with a cap of 215040 if the decode width is also 384.
                c.data.resize(static_cast<size_t>(width) * lines);
                // A run-length line can take two bytes a pixel.
                c.dataCap = static_cast<uint32_t>(2 * decodeWidth * lines);
            }
            c.offsets[0] = 0;
        }
        if (m_enabled & kDisplayControl) {
            if (c.controlOffsets.empty()) {
                c.controlOffsets.assign(static_cast<size_t>(lines) + 2, 0);
                c.words.resize(16 * static_cast<size_t>(lines) + 350);
                // The field program may run 96 cycles on every line before the first active
                // one, and the DCA program 16 on every active line.
                c.wordCap = std::max<uint32_t>(static_cast<uint32_t>(c.words.size()),
                                               static_cast<uint32_t>(96 * first + 16 * lines));
            }
            c.controlOffsets[0] = 0;
        }
        m_video->Plane(p).dcpCaptureOverflow = false;
        // Room for the field program, which runs before the first Line call.
        PointCapture(p, 0, static_cast<uint32_t>(96 * first + 350));
    }
}

void CCdiCapture::Line() {
    if (m_video == nullptr)
        return;
    const int k = m_lineCounter;
    // Calls beyond the active lines are counted but record nothing.
    if (k < m_lines) {
        for (int p = 1; p <= 2; ++p) {
            PlaneCapture& c = m_planes[p];
            if (!c.offsets.empty()) {
                const uint32_t at = c.offsets[k];
                const int wanted = m_video->GetPlaneLineByteCount(p);
                if (at + static_cast<uint32_t>(wanted) > c.data.size() && c.data.size() < c.dataCap)
                    c.data.resize(std::min<size_t>(
                        c.dataCap, std::max<size_t>(2 * c.data.size(), at + wanted)));
                const int room = static_cast<int>(c.data.size() - at);
                const int copied = m_video->CopyPlaneLineData(p, c.data.data() + at, room);
                if (copied < wanted)
                    c.overflow = true;
                // Ends line k and starts line k + 1: copies of 384 and then 200 bytes give offsets
                // 0, 384, 584.
                c.offsets[k + 1] = at + static_cast<uint32_t>(copied);
            }
            if (!c.controlOffsets.empty()) {
                PlaneState& state = m_video->Plane(p);
                const uint32_t used = state.dcpCapture != nullptr
                                          ? static_cast<uint32_t>(state.dcpCapture - c.words.data())
                                          : 0;
                // On the first call this is the length of the field program, which so becomes
                // segment 0.
                c.controlOffsets[k + 1] = used;
                c.overflow = c.overflow || state.dcpCaptureOverflow;
                PointCapture(p, used, 16 + 350);
            }
        }
    }
    ++m_lineCounter;
}

void CCdiCapture::FrameEnd() {
    if (m_video == nullptr)
        return;
    for (int p = 1; p <= 2; ++p) {
        PlaneCapture& c = m_planes[p];
        PlaneState& state = m_video->Plane(p);
        if (!c.controlOffsets.empty() && state.dcpCapture != nullptr) {
            // After 280 lines this is entry 281, the last of 282, and ends the final line's
            // segment. The minimum holds it there when more lines were counted.
            const size_t at = std::min<size_t>(static_cast<size_t>(m_lineCounter) + 1,
                                               c.controlOffsets.size() - 1);
            c.controlOffsets[at] = static_cast<uint32_t>(state.dcpCapture - c.words.data());
            c.overflow = c.overflow || state.dcpCaptureOverflow;
        }
        // Nothing is captured between fields; FrameStart sets the pointers again.
        state.dcpCapture = nullptr;
        state.dcpCaptureEnd = nullptr;
    }
}
