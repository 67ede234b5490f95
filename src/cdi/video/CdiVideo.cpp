/*
 * Steps two planes through a field line by line and sends the combined lines to the attached host.
 * m_line is also the run state: -1 means stopped, Start sets it to 0 and ScanLine moves it on and
 * wraps it. Lines before the active area run the field programs; active lines are decoded and
 * combined first and then run the line programs, whose register changes therefore show from the
 * next line. Memory windows and mode must be set beforehand, and a mode change reaches the host
 * through ApplyHostGeometry.
 */
#include "cdi/video/CdiVideo.h"

#include "cdi/video/CdiVideoMonitor.h"
#include "cdi/video/CdiVideoTables.h"
#include "foundation/Trace.h"
#include "machine/cpu/M68kEmulator.h"
#include "machine/sinks/Video.h"

#include <algorithm>
#include <cstring>

namespace {

char PlaneLetter(int plane) { return plane == 2 ? 'B' : 'A'; }

// Index 0 is refused because that block is only a sink for stray registers, not a plane to bind or
// enable.
bool IsPlane(int plane) { return plane == 1 || plane == 2; }

} // namespace

PlaneState::PlaneState() {
    // The arrays have no initialisers of their own, so they get the all-ones start value of the
    // other registers here.
    std::fill(std::begin(cpat), std::end(cpat), 0xFFFFFFFFu);
    std::fill(std::begin(rctl), std::end(rctl), 0xFFFFFFFFu);
}

CCdiVideo::CCdiVideo() : m_external(std::make_unique<CCdiExtVideoPort>(*this)) {
    GetCdiVideoTables();
    std::fill(std::begin(m_clut), std::end(m_clut), 0xFFFFFFFFu);
    m_combiner = nullptr;
    m_combinerKey = 0;
}

CCdiVideo::~CCdiVideo() { m_ext.buffer.reset(); }

void CCdiVideo::ConnectionChanged() { ApplyHostGeometry(); }

// Set-up

void CCdiVideo::SetPlaneMemory(int plane, uint32_t base, uint32_t size, const uint16_t* cells,
                               uint32_t defaultProgram) {
    if (!IsPlane(plane))
        return;
    PlaneState& p = m_planes[plane];
    // Without cells the size becomes 0, so a bounds check against memSize fails for every offset
    // and the null pointer is not read.
    p.memBase = cells != nullptr ? base : 0xFFFFFFFF;
    p.memSize = cells != nullptr ? size : 0;
    p.memCells = cells;
    p.defaultProgram = defaultProgram;
}

void CCdiVideo::EnablePlane(int plane) {
    if (!IsPlane(plane))
        return;
    TraceVideo("VIDEO ENABLE PLANE %c", PlaneLetter(plane));
    m_planes[plane].enabled = 1;
}

void CCdiVideo::DisablePlane(int plane) {
    if (!IsPlane(plane))
        return;
    TraceVideo("VIDEO DISABLE PLANE %c", PlaneLetter(plane));
    PlaneState& p = m_planes[plane];
    p.enabled = 0;
    // Switching off does not wait for the next field; clearing this flag also keeps ScanLine from
    // restarting the line program.
    p.enabledThisField = 0;
    p.stopped = 1;
}

void CCdiVideo::Start() {
    TraceVideo("VIDEO START");
    m_field = 0;
    m_line = 0;
}

void CCdiVideo::Stop() {
    TraceVideo("VIDEO STOP");
    m_field = -1;
    m_line = -1;
    // ScanLine normally clears these flags, but it is idle from here on. A flag left set would
    // make the video device raise the same interrupt at every poll.
    m_planes[1].interruptSeen = 0;
    m_planes[2].interruptSeen = 0;
}

bool CCdiVideo::SetMode(const VideoMode& mode) {
    int32_t VideoMode::*const fields[] = {&VideoMode::fieldsPerFrame,  &VideoMode::linesPerField,
                                          &VideoMode::firstActiveLine, &VideoMode::activeLines,
                                          &VideoMode::displayWidth,    &VideoMode::decodeWidth};
    bool changed = false;
    // Negative fields are skipped, and equal ones do not count as a change. Repeating the current
    // mode thus returns false and spares the host a close and a new set-up.
    for (auto field : fields) {
        if (mode.*field >= 0 && mode.*field != m_mode.*field) {
            m_mode.*field = mode.*field;
            changed = true;
        }
    }
    if (!changed)
        return false;
    TraceVideo("VIDEO SETMODE %dx%d (%d) %dHz /%d", m_mode.displayWidth, m_mode.activeLines,
               m_mode.decodeWidth, GetFrameRate(), GetHostScale());
    ApplyHostGeometry();
    return true;
}

int CCdiVideo::GetFrameRate() const {
    const int lines = m_mode.linesPerField;
    // Rounds 15625 lines per second to the nearest rate: 312 lines give (156 + 15625) / 312 = 50,
    // and 262 give (131 + 15625) / 262 = 60. Plain division would make the latter 59.
    return lines > 0 ? (lines / 2 + 15625) / lines : 0;
}

void CCdiVideo::ApplyHostGeometry() {
    CVideo* host = GetVideo();
    if (host == nullptr)
        return;
    // The host is closed even when the mode has no size yet, and then stays without a new format.
    host->Close();
    if (m_mode.displayWidth > 0 && m_mode.activeLines > 0) {
        host->SetPixelFormat(CVideo::kFormatBgr24);
        host->SetFrameRate(GetFrameRate());
        // Host pixels are half-pixels and half-lines: a 384 x 280 mode asks for 768 x 560.
        host->SetFrameSize(2 * m_mode.displayWidth, 2 * m_mode.activeLines);
    }
}

uint32_t CCdiVideo::GetDefaultProgram(int plane) const {
    return IsPlane(plane) ? m_planes[plane].defaultProgram : 0xFFFFFFFF;
}

void CCdiVideo::SetProgramPosition(int line, int count) {
    m_dcpLine = line;
    m_dcpCount = count;
}

// Scanning

uint32_t CCdiVideo::ScanLine() {
    if (m_line < 0)
        return 0;
    PlaneState& a = m_planes[1];
    PlaneState& b = m_planes[2];
    // Flags and fetch counts describe one line only, so the caller has to look at them before the
    // next call.
    a.interruptSeen = 0;
    b.interruptSeen = 0;
    a.fetchWords = 0;
    b.fetchWords = 0;
    const int line = m_line;
    const int first = m_mode.firstActiveLine;
    const int active = m_mode.activeLines;

    if (line == 0) {
        // Both fields of an interlaced frame start their field program at the default
        // address: the second field has no address of its own to run from.
        for (PlaneState* p : {&a, &b}) {
            if (p->defaultProgram != 0xFFFFFFFF)
                p->vsr = p->defaultProgram;
            // The enable is sampled once per field, and a plane that is off starts out stopped so
            // that the program loops pass over it.
            p->enabledThisField = p->enabled;
            p->stopped = p->enabled ? 0 : 1;
        }
        m_dcpLine = 0;
        m_dcpCount = 0;
        if (m_monitor != nullptr)
            m_monitor->FrameStart();
    }

    if (line < first) {
        // The limit keeps a program that never stops from hanging the scan. One still running
        // after 96 steps goes on at the next line, because stopped is not reset between these
        // lines.
        for (int cycle = 0; cycle < 96 && !(a.stopped && b.stopped); ++cycle) {
            RunFieldProgramStep(2);
            RunFieldProgramStep(1);
            ++m_dcpCount;
        }
    } else if (line < first + active) {
        // Decoding does not depend on a host, so the planes' pointers and fetch counts advance the
        // same when nothing is drawn.
        DecodePlaneLine(1);
        DecodePlaneLine(2);
        CVideo* host = GetVideo();
        if (host != nullptr && host->IsDrawingEnabled()) {
            const int activeLine = line - first;
            const int field = m_field < 0 ? 0 : m_field;
            // Swaps 1 and 2: a one-field mode asks for two host lines, an interlaced one for a
            // single line.
            const int lines = m_mode.fieldsPerFrame ^ 3;
            uint8_t* out = host->GetLine(0, field + 2 * activeLine, lines, 0);
            if (out == nullptr) {
                m_visiblePixels = -1;
            } else {
                CombineLine(activeLine, out);
                if (m_mode.fieldsPerFrame != 2) {
                    // Line doubling: the line below shows the same pixels.
                    const CPixelFormat& format = host->GetPixelFormat();
                    const int width = 2 * std::min(m_mode.displayWidth, kMaxDisplayWidth);
                    const size_t bytes = (static_cast<size_t>(width) * format.size + 7) / 8;
                    const int pitch = host->GetBytesPerLine();
                    // The pitch may be negative for a bottom-up picture, so its size is compared.
                    // At 24 bits, 768 pixels need 2304 bytes; a smaller pitch would let the copy
                    // overwrite the line just drawn.
                    if (pitch != 0 && static_cast<size_t>(pitch < 0 ? -pitch : pitch) >= bytes)
                        std::memmove(out + pitch, out, bytes);
                }
                host->Unlock(out);
            }
        }
        if (m_monitor != nullptr)
            m_monitor->Line();
        // Each active line gives an enabled plane a fresh start, even if its program stopped on
        // the line before, with at most 16 steps.
        a.stopped = a.enabledThisField ? 0 : 1;
        b.stopped = b.enabledThisField ? 0 : 1;
        m_dcpLine = line - first + 1;
        m_dcpCount = 0;
        for (int cycle = 0; cycle < 16 && !(a.stopped && b.stopped); ++cycle) {
            RunLineProgramStep(2);
            RunLineProgramStep(1);
            ++m_dcpCount;
        }
    }

    ++m_line;
    // Also ends a field whose line count shrank below the current line.
    if (m_line >= m_mode.linesPerField) {
        if (m_monitor != nullptr)
            m_monitor->FrameEnd();
        m_line = 0;
        if (m_field >= 0) {
            ++m_field;
            if (m_field >= m_mode.fieldsPerFrame)
                m_field = 0;
        }
        if (CVideo* host = GetVideo())
            host->Present();
        // Cleared after Present, so the finished field's values are still there while the host
        // presents.
        m_visiblePixels = 0;
        m_externalViewFlags = 0;
    }
    // The planes' counts are not added: 96 and 40 words return 96.
    return std::max(a.fetchWords, b.fetchWords);
}

void CCdiVideo::ScanFrame() {
    Start();
    TraceVideo("VIDEO SCAN");
    // A mode without lines would never come back to line 0.
    if (m_mode.linesPerField > 0) {
        // Start leaves line and field at 0, which is also the end condition, so the test has to
        // follow the first ScanLine. An interlaced 312-line mode runs 624 lines before both are 0
        // again.
        do {
            ScanLine();
        } while (m_line != 0 || m_field != 0);
    }
    Stop();
}

// Plane line data

int CCdiVideo::GetPlaneLineByteCount(int plane) const {
    if (!IsPlane(plane))
        return 0;
    const PlaneState& p = m_planes[plane];
    if (p.lineHost == nullptr)
        return 0;
    // Addresses are 24 bits wide, so the mask keeps the count right across the wrap: from 0xFFFFF0
    // to 0x000010 is 0x20 bytes.
    return static_cast<int>((p.endVsr - p.lineVsr) & 0xFFFFFF);
}

int CCdiVideo::CopyPlaneLineData(int plane, uint8_t* destination, int maxBytes) const {
    const int count = GetPlaneLineByteCount(plane);
    if (count == 0 || destination == nullptr)
        return 0;
    const PlaneState& p = m_planes[plane];
    const int n = std::min(count, maxBytes);
    uint32_t offset = p.lineVsr - p.memBase;
    for (int i = 0; i < n; ++i, ++offset) {
        // The offset is unsigned, so an address below the window wraps to a huge value and ends
        // the copy here too.
        if (offset >= p.memSize)
            return i;
        const uint16_t cell = p.memCells[offset >> 1];
        // Cells hold 68000 words with the even byte on top: 0x1234 yields 0x12 at an even offset
        // and 0x34 at an odd one.
        destination[i] = static_cast<uint8_t>((offset & 1) ? cell : cell >> 8);
    }
    return n;
}

// External video window

void CCdiVideo::SetExternalSource(int x, int y) {
    m_ext.sourceX = x;
    m_ext.sourceY = y;
}

void CCdiVideo::SetExternalSize(int width, int height) {
    m_ext.width = width;
    m_ext.height = height;
}

void CCdiVideo::SetExternalPosition(int x, int y) {
    m_ext.destX = x;
    m_ext.destY = y;
}

void CCdiVideo::SetExternalBorder(uint32_t rgb) { m_ext.border = rgb & 0xFFFFFF; }

void CCdiVideo::ClipExternalWindow() {
    ExternalVideo& e = m_ext;
    // The source corner must be clamped first, since the size limits are computed from it and must
    // not go negative for std::clamp. With a 352-pixel buffer, source 300 and width 100 leave a
    // width of 52.
    e.sourceX = std::clamp(e.sourceX, 0, e.bufferWidth);
    e.sourceY = std::clamp(e.sourceY, 0, e.bufferHeight);
    e.width = std::clamp(e.width, 0, e.bufferWidth - e.sourceX);
    e.height = std::clamp(e.height, 0, e.bufferHeight - e.sourceY);
    e.destX = std::max(e.destX, 0);
    e.destY = std::max(e.destY, 0);
}

void BindPlaneToMemory(CCdiVideo& video, const CM68kEmulator& emulator, int plane, uint32_t base) {
    uint32_t size = 0;
    const uint16_t* cells = emulator.GetMemoryPointer(
        base, AccessFlags::kRead | AccessFlags::kWord | AccessFlags::kSupervisor, 2, &size);
    // The plane keeps the bare pointer, so this must run again when the memory behind it changes.
    // Base 0x200000 gives the default program address 0x200400.
    video.SetPlaneMemory(plane, base, cells != nullptr ? size : 0, cells, base + 0x400);
}
