/*
 * Passes the FMV device's window settings and scan queries on to the CD-i renderer chosen by Find;
 * until a Find succeeds, the setter does nothing and the queries return fixed values.
 */
#include "cdi/fmv/FmvRenderer.h"

#include "cdi/video/CdiVdscDevice.h"
#include "cdi/video/CdiVideo.h"
#include "cdi/video/CdiVsdDevice.h"
#include "machine/cpu/M68kEmulator.h"

bool CCdiFmvRenderer::Find(CM68kEmulator& emulator) {
    // Cleared first, so that a repeated search that finds neither device does not keep an earlier
    // pointer.
    m_video = nullptr;
    if (auto* vsd = static_cast<CCdiVsdDevice*>(
            emulator.FindDeviceByClass(&CCdiVsdDevice::s_classRecord, 0)))
        m_video = vsd->GetVideo();
    if (auto* vdsc = static_cast<CCdiVdscDevice*>(
            emulator.FindDeviceByClass(&CCdiVdscDevice::s_classRecord, 0)))
        m_video = vdsc->GetVideo();
    return m_video != nullptr;
}

void CCdiFmvRenderer::SetExternalWindow(int sourceX, int sourceY, int width, int height, int x,
                                        int y, uint32_t border) {
    if (m_video == nullptr)
        return;
    m_video->SetExternalSource(sourceX, sourceY);
    m_video->SetExternalSize(width, height);
    m_video->SetExternalPosition(x, y);
    m_video->SetExternalBorder(border);
}

// Without a renderer the scan reads as stopped.
int CCdiFmvRenderer::GetLine() const { return m_video != nullptr ? m_video->GetLine() : -1; }

int CCdiFmvRenderer::GetFirstActiveLine() const {
    return m_video != nullptr ? m_video->GetMode().firstActiveLine : 0;
}

int CCdiFmvRenderer::GetActiveLines() const {
    return m_video != nullptr ? m_video->GetMode().activeLines : 0;
}
