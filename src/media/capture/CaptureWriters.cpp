/*
 * Turns the named write values into writer objects and decides which one receives the sound and
 * which the pictures. AVI is set up first, then WAV, PNG and CD-i, and a later block overwrites
 * the plain sound or pictures pointer, so the order of the blocks is their precedence. The unique
 * pointers go on owning a writer that lost its output. Rate and scale come last and so reach the
 * picture writer that won.
 */
#include "media/capture/CaptureWriters.h"

#include "cdi/video/CdiCapture.h"
#include "foundation/Values.h"
#include "media/capture/AviWriter.h"
#include "media/capture/CdiWriter.h"
#include "media/capture/PngWriter.h"
#include "media/capture/WavWriter.h"

#include <cstdlib>

namespace {

// A value read as a decimal integer, 0 when it holds none.
int DecimalValue(const CValues& values, const char* name) {
    // The conversion stops at the first character that is not part of the number: "25x" gives 25
    // and "x25" gives 0.
    return static_cast<int>(std::strtol(values.GetValue(name).GetText(), nullptr, 10));
}

} // namespace

// These members are defined here because the header only forward-declares the writer classes, and
// unique_ptr needs the complete type to delete its object.
CaptureWriters::CaptureWriters() = default;
CaptureWriters::CaptureWriters(CaptureWriters&&) noexcept = default;
CaptureWriters& CaptureWriters::operator=(CaptureWriters&&) noexcept = default;
CaptureWriters::~CaptureWriters() = default;

CaptureWriters CreateCaptureWriters(CValues& values) {
    CaptureWriters writers;
    const bool sound = !values.Contains("writesilent");
    const bool pictures = !values.Contains("writeblank");
    if (values.Contains("writeavi")) {
        writers.avi = std::make_unique<CAviWriter>();
        writers.avi->SetFileName(values.GetValue("writeavi"), nullptr);
        if (sound)
            writers.sound = writers.avi.get();
        if (pictures)
            writers.pictures = writers.avi.get();
        writers.avi->SetWriteSound(sound);
        writers.avi->SetWriteVideo(pictures);
    }
    if (values.Contains("writewav")) {
        writers.wav = std::make_unique<CWavWriter>();
        writers.wav->SetFileName(values.GetValue("writewav"), nullptr);
        writers.sound = writers.wav.get();
        if (writers.avi)
            writers.avi->SetWriteSound(false);
    }
    if (values.Contains("writepng")) {
        writers.png = std::make_unique<CPngWriter>();
        writers.png->SetFileName(values.GetValue("writepng"), &values);
        writers.pictures = writers.png.get();
        if (writers.avi)
            writers.avi->SetWriteVideo(false);
    }
    if (values.Contains("writecdi")) {
        writers.capture = std::make_unique<CCdiCapture>();
        // The monitor records just what will be written; with "writeblank" set, neither plane data
        // nor display control is asked for.
        writers.capture->EnableCapture(
            (sound ? CCdiCapture::kSound : 0u) |
            (pictures ? CCdiCapture::kPlaneData | CCdiCapture::kDisplayControl : 0u));
        writers.cdi = std::make_unique<CCdiWriter>();
        writers.cdi->SetCapture(writers.capture.get());
        writers.cdi->SetFileName(values.GetValue("writecdi"), &values);
        if (sound)
            writers.sound = writers.cdi.get();
        if (pictures)
            writers.pictures = writers.cdi.get();
        writers.cdi->SetWriteSound(sound);
        writers.cdi->SetWriteVideo(pictures);
        writers.captureWindow = false;
    }
    // With no picture writer chosen there is nothing to take a rate, and the value is ignored.
    if (writers.pictures != nullptr && values.Contains("writerate"))
        writers.pictures->SetWriteRate(DecimalValue(values, "writerate"));
    if (writers.pictures != nullptr && values.Contains("writescale"))
        writers.pictures->SetWriteScale(DecimalValue(values, "writescale"));
    if (values.GetValue("writeview") == "video")
        writers.captureWindow = false;
    return writers;
}

CPngWriter* CreateSnapshotWriter(CValues& values) {
    CStr pattern = values.GetValue("snapname");
    if (pattern.IsEmpty())
        pattern = "$model$/$seq$";
    // The extension is added before the name is set, so the default pattern becomes
    // "$model$/$seq$.png".
    pattern.AppendText(".png");
    auto* writer = new CPngWriter;
    writer->SetFileName(pattern, &values);
    if (values.Contains("snapscale"))
        writer->SetWriteScale(DecimalValue(values, "snapscale"));
    if (values.Contains("snapview"))
        writer->SetWriteView(values.GetValue("snapview"));
    return writer;
}
