/*
 * Turns captured frames and interleaved stereo sound into one AVI file or a chain of them.
 * WriteSamples and WriteFrame open the movie when first needed, then call EnsureRoom, which moves
 * on to a new file when the current one is full. They share m_balance, the sound stored beyond
 * what the pictures have used up; WriteFrame fills a shortfall with silence so that each picture
 * has its sound. An error other than a sound overflow is reported and closes the movie, and both
 * entry points return early while HasFailed holds.
 */
#include "media/capture/AviWriter.h"

#include "foundation/Trace.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Used both for the sound stream's header and for the share of sound each frame takes, so the two
// agree.
constexpr uint32_t kSampleRate = 44100;

} // namespace

CAviWriter::CAviWriter() = default;

// Closing here finishes a movie that is still open and releases its AviFile.
CAviWriter::~CAviWriter() { CloseMovie(); }

bool CAviWriter::OpenMovie() { return Open(false); }

// Closes the current movie, chooses and claims a path, and creates the file from the present
// settings. On false no movie is open.
bool CAviWriter::Open(bool continuation) {
    // Copied because m_fileName is replaced before the warning below names the full file.
    const CStr previous = m_fileName;
    CloseMovie();
    // Asked only after CloseMovie, since closing can itself report a failure.
    if (HasFailed())
        return false;
    const bool pictures = GetWriteVideo();
    const bool sound = GetWriteSound();
    if (!pictures && !sound)
        return false;
    const CStr path = MakeFilePath();
    if (path.IsEmpty())
        return false;
    m_fileName = ClaimCapturePath(path, continuation);
    if (continuation)
        WarningMessage("AVI file %s is full; the movie continues in %s", previous.GetText(),
                       m_fileName.GetText());

    AviMovieInfo info;
    if (pictures) {
        // The movie is labelled with the rate of the frames it keeps: the source rate over the
        // number of source frames from one kept frame to the next.
        if (m_frameRate > 0) {
            // A source of 60 frames a second with a step of 2 is stored as rate 60 and scale 2,
            // which is 30 frames a second without any rounding.
            m_videoRate = static_cast<uint32_t>(m_frameRate);
            m_videoScale = static_cast<uint32_t>(GetFrameStep());
        } else {
            m_videoRate = GetWriteRate() > 0 ? static_cast<uint32_t>(GetWriteRate())
                                             : static_cast<uint32_t>(kDefaultFrameRate);
            m_videoScale = 1;
            if (GetWriteRate() <= 0)
                WarningMessage("No frame rate for AVI file %s; it is labelled %d frames a second",
                               m_fileName.GetText(), kDefaultFrameRate);
        }
        const int scale = GetEffectiveScale();
        info.videoRate = m_videoRate;
        info.videoScale = m_videoScale;
        // The division rounds down: 1001 pixels at scale 2 become 500. A negative size counts as
        // 0, which CreateAviFile refuses.
        info.width = static_cast<uint32_t>(std::max(m_width, 0) / scale);
        info.height = static_cast<uint32_t>(std::max(m_height, 0) / scale);
        info.depth = 24;
    }
    if (sound) {
        info.soundRate = kSampleRate;
        info.soundScale = 1;
        info.channels = 2;
        info.bitsPerSample = 16;
        info.sampleRate = kSampleRate;
    }
    const AviError error = CreateAviFile(m_fileName.GetText(), info, &m_avi, &m_limits);
    if (error != AviError::Success) {
        // Keeps CloseMovie from closing a file that was never created.
        m_avi = nullptr;
        ReportFailure("Cannot create AVI file %s: %s", m_fileName.GetText(), AviErrorText(error));
        return false;
    }
    m_balance = 0;
    // SamplesForNextFrame counts from the start of the file, so a continuation begins again at
    // frame 0.
    m_movieFrames = 0;
    m_overflowReported = false;
    return true;
}

// May be called with no movie open; then it only drops buffers and resets the format. CloseAviFile
// releases the AviFile even on error, so the pointer is cleared before the result is looked at.
void CAviWriter::CloseMovie() {
    if (m_avi != nullptr) {
        const AviError error = CloseAviFile(m_avi);
        m_avi = nullptr;
        if (error != AviError::Success)
            ReportFailure("Cannot close AVI file %s: %s", m_fileName.GetText(),
                          AviErrorText(error));
    }
    // The swap gives the memory back, where clear() would keep the capacity.
    std::vector<int16_t>().swap(m_silence);
    m_balance = 0;
    m_bitmap.Release();
    SetFormat(kFormatPcm);
}

// The format takes the file name, then the error text. Reporting comes first, so the cause
// precedes any failure that closing reports.
void CAviWriter::Fail(AviError error, const char* format) {
    ReportFailure(format, m_fileName.GetText(), AviErrorText(error));
    CloseMovie();
}

// `samples` matters only when `frame` is false. On true m_avi may point to a different file than
// before, with m_balance and m_movieFrames reset, so callers must read these afterwards.
bool CAviWriter::EnsureRoom(bool frame, uint32_t samples) {
    const bool room = frame ? AviHasRoomForFrame(m_avi) : AviHasRoomForSound(m_avi, samples);
    return room || Open(true);
}

uint32_t CAviWriter::SamplesForNextFrame() const {
    // Samples up to frame k: k x 44100 x scale / rate, rounded down, so that the frames of any
    // rate take exactly the sound of their time.
    const auto upTo = [&](uint64_t k) { return k * kSampleRate * m_videoScale / m_videoRate; };
    // At 24 frames a second a frame lasts 1837.5 samples: the totals 0, 1837 and 3675 give 1837,
    // then 1838, and the error never builds up.
    return static_cast<uint32_t>(upTo(m_movieFrames + 1ull) - upTo(m_movieFrames));
}

// With skip 1 the samples are interleaved and channel 1 starts one sample later; with skip 0 both
// channels read the same buffer. False means that the movie has been closed; true is also returned
// when sound was dropped.
bool CAviWriter::AppendBoth(const int16_t* samples, uint32_t count, int skip, const char* format0,
                            const char* format1) {
    for (int channel = 0; channel < 2; ++channel) {
        const AviError error =
            AppendAviSound(m_avi, channel, samples + (skip != 0 ? channel : 0), count, skip);
        if (error == AviError::SoundOverflow) {
            // Sound far ahead of the pictures is dropped; the movie goes on.
            if (!m_overflowReported)
                WarningMessage(channel == 0 ? format0 : format1, m_fileName.GetText(),
                               AviErrorText(error));
            // Limits the warning to one a file, as Open clears the flag.
            m_overflowReported = true;
        } else if (error != AviError::Success) {
            Fail(error, channel == 0 ? format0 : format1);
            return false;
        }
    }
    return true;
}

void CAviWriter::WriteSamples(const void* data, int bytes) {
    if (!GetWriteSound() || HasFailed() || data == nullptr || bytes < 4)
        return;
    if (GetChannels() != 2 || GetBitsPerSample() != 16)
        return; // only the host format is stored
    // One sample for both channels takes 4 bytes, and an incomplete one at the end is ignored:
    // 4099 bytes give 1024.
    const uint32_t n = static_cast<uint32_t>(bytes) / 4;
    if (m_avi == nullptr) {
        // A movie with pictures starts with its first frame, whose size it needs.
        if (GetWriteVideo() && (m_width <= 0 || m_height <= 0))
            return;
        if (!OpenMovie())
            return;
    }
    if (!EnsureRoom(false, n))
        return;
    const int16_t* samples = static_cast<const int16_t*>(data);
    // Reading int16_t through a misaligned pointer is undefined, so such data is first copied to a
    // buffer of the right type.
    if (reinterpret_cast<uintptr_t>(data) % alignof(int16_t) != 0) {
        m_aligned.resize(2 * static_cast<size_t>(n));
        std::memcpy(m_aligned.data(), data, 4 * static_cast<size_t>(n));
        samples = m_aligned.data();
    }
    if (!AppendBoth(samples, n, 1, "Cannot append channel 0 sound to AVI file %s: %s",
                    "Cannot append channel 1 sound to AVI file %s: %s"))
        return;
    m_balance += n;
}

void CAviWriter::WriteFrame(const uint8_t* pixels) {
    if (!GetWriteVideo() || HasFailed())
        return;
    if (m_avi == nullptr && !OpenMovie())
        return;
    if (!EnsureRoom(true, 0))
        return;
    // Has to follow EnsureRoom, because a new file restarts the frame count this depends on.
    const uint32_t perFrame = SamplesForNextFrame();
    if (m_avi->soundStream >= 0) {
        if (m_balance < perFrame) {
            // With 500 samples in hand and 1470 needed, 970 of silence are added. They go in
            // before the picture, because appending it reserves a sound chunk from what is
            // buffered.
            const uint32_t silence =
                perFrame - static_cast<uint32_t>(std::max<int64_t>(m_balance, 0));
            // The buffer only grows while the movie is open, and nothing but zeros is put in it,
            // so a larger one can be used again as it is.
            if (m_silence.size() < silence)
                m_silence.assign(silence, 0);
            if (!AppendBoth(m_silence.data(), silence, 0,
                            "Cannot append channel 0 silence to AVI file %s: %s",
                            "Cannot append channel 1 silence to AVI file %s: %s"))
                return;
            m_balance += silence;
        }
        m_balance -= perFrame;
    }
    const Bitmap* bitmap =
        m_bitmap.Take(pixels, m_width, m_height, m_bytesPerLine, GetEffectiveScale());
    // A null bitmap from Take is handled as a lack of memory and ends the movie like a failed
    // write.
    const AviError error =
        bitmap != nullptr ? AppendAviVideoFrame(m_avi, bitmap) : AviError::OutOfMemory;
    if (error != AviError::Success) {
        Fail(error, "Cannot append video frame to AVI file %s: %s");
        return;
    }
    // Counted only once stored, so the sound share of the next frame follows the frames really in
    // the file.
    ++m_movieFrames;
}
