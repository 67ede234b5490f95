/*
 * Passes a run's sound buffers and presented frames to the capture writers built from the
 * settings. Create() makes the writers, AttachPorts() hooks the capture tap to the player's ports,
 * Sound() and Frame() forward data, and Close() unhooks the tap before it closes the sound and
 * picture writers. They share one Writers object, and a missing writer turns its call into a
 * no-op.
 */
#include "HeadlessCapture.h"

#include "cdi/cd/CdiAudio.h"
#include "cdi/video/CdiCapture.h"
#include "cdi/video/CdiVideo.h"
#include "foundation/Values.h"
#include "machine/ports/Port.h"
#include "machine/sinks/MemoryVideo.h"
#include "media/capture/AudioWriter.h"
#include "media/capture/AviWriter.h"
#include "media/capture/CaptureWriters.h"
#include "media/capture/CdiWriter.h"
#include "media/capture/PngWriter.h"
#include "media/capture/VideoWriter.h"
#include "media/capture/WavWriter.h"

#include <vector>

struct CHeadlessCapture::Writers {
    CaptureWriters writers;
    CCdiVideo* captureVideo = nullptr; // the renderer that reports to the capture tap
};

CHeadlessCapture::CHeadlessCapture() : m_writers(std::make_unique<Writers>()) {}

CHeadlessCapture::~CHeadlessCapture() { Close(); }

bool CHeadlessCapture::IsAvailable() { return true; }

bool CHeadlessCapture::HasWriters() const {
    return m_writers->writers.sound != nullptr || m_writers->writers.pictures != nullptr;
}

// Closing first takes the old tap off the renderer; the assignment then replaces the capture
// object, which the renderer must no longer point to.
void CHeadlessCapture::Create(CValues& values) {
    Close();
    m_writers->writers = CreateCaptureWriters(values);
}

void CHeadlessCapture::AttachPorts(CPort* audioPort, CPort* videoPort) {
    CCdiCapture* capture = m_writers->writers.capture.get();
    if (capture == nullptr)
        return;
    if ((capture->GetEnabled() & CCdiCapture::kSound) != 0)
        if (auto* audio = dynamic_cast<CCdiAudio*>(audioPort))
            capture->SetAudioPort(audio);
    // Any enabled kind besides sound needs the video port. The renderer is remembered so that
    // Close() can take the tap off it.
    if ((capture->GetEnabled() & (CCdiCapture::kAllKinds & ~CCdiCapture::kSound)) != 0)
        if (auto* video = dynamic_cast<CCdiVideo*>(videoPort)) {
            capture->SetVideoPort(video);
            video->SetMonitor(capture);
            m_writers->captureVideo = video;
        }
}

void CHeadlessCapture::Sound(const CAudio& source, const void* data, int bytes) {
    if (CAudioWriter* writer = m_writers->writers.sound)
        writer->WriteFromAudio(&source, data, bytes);
}

void CHeadlessCapture::Frame(const CMemoryVideo& video) {
    CVideoWriter* writer = m_writers->writers.pictures;
    if (writer == nullptr || !video.HasFrame())
        return;
    const int width = video.GetPresentedWidth();
    const int height = video.GetPresentedHeight();
    // The writers take three-byte pixels, blue, green, red, which the renderer draws; a sink in
    // another format is converted.
    if (video.GetFormatCode() == CVideo::kFormatBgr24 && video.GetBytesPerLine() == width * 3) {
        // Rows of exactly width * 3 bytes have no padding (1152 bytes for a width of 384), so the
        // frame goes out without a conversion copy.
        writer->PutFrame(CVideo::kFormatBgr24, video.GetFrameRate(), width, height, width * 3,
                         video.GetPresentedFrame().data());
        return;
    }
    const std::vector<uint8_t> pixels = video.GetPresentedBgr24();
    writer->PutFrame(CVideo::kFormatBgr24, video.GetFrameRate(), width, height, width * 3,
                     pixels.data());
}

void CHeadlessCapture::Close() {
    // The renderer stops reporting to the tap, which goes with the writers.
    CaptureWriters& writers = m_writers->writers;
    // Cleared only while the monitor is still this tap; one set later by other code stays in
    // place.
    if (m_writers->captureVideo != nullptr &&
        m_writers->captureVideo->GetMonitor() == writers.capture.get())
        m_writers->captureVideo->SetMonitor(nullptr);
    m_writers->captureVideo = nullptr;
    // The writer pointers are kept, so HasWriters() does not change and the destructor closes the
    // same writers again.
    if (writers.sound != nullptr)
        writers.sound->Close();
    if (writers.pictures != nullptr)
        writers.pictures->InvokeClose();
}
