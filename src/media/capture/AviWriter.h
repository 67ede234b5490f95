#pragma once
// AVI movie capture: the host's sound and frames as one interleaved AVI file. Sound that runs
// ahead of the pictures is kept as a balance; sound that lags is made up with silence, so the
// sound never falls behind the pictures. Without pictures the movie holds sound only. A movie
// that would outgrow what its indexes can hold continues in a numbered file.

#include "media/capture/AviFile.h"
#include "media/capture/FrameBitmap.h"
#include "media/capture/MovieWriter.h"

#include <cstdint>
#include <vector>

class CAviWriter : public CMovieWriter {
  public:
    CAviWriter();
    ~CAviWriter() override;

    void CloseMovie() override;
    void WriteSamples(const void* data, int bytes) override;
    void WriteFrame(const uint8_t* pixels) override;

    // Opens the next movie, finishing the open one first; false without a name or on failure.
    bool OpenMovie();
    bool IsMovieOpen() const { return m_avi != nullptr; }
    const CStr& GetMovieName() const { return m_fileName; }
    // Samples a channel delivered and not yet matched by frames.
    int64_t GetSoundBalance() const { return m_balance; }
    // Size limits of the files (tests make them small).
    void SetLimits(const AviLimits& limits) { m_limits = limits; }

  private:
    bool Open(bool continuation);
    // Continues the movie in a new file when the open one has no room left.
    bool EnsureRoom(bool frame, uint32_t samples);
    // Samples a channel that the frame about to be written covers.
    uint32_t SamplesForNextFrame() const;
    // Appends to both channels; false when the writer stopped.
    bool AppendBoth(const int16_t* samples, uint32_t count, int skip, const char* format0,
                    const char* format1);
    // Reports the failure once, finishes the movie and stops the writer.
    void Fail(AviError error, const char* format);

    CStr m_fileName;          // of the open movie
    AviFile* m_avi = nullptr; // owned; null when closed
    AviLimits m_limits;
    std::vector<int16_t> m_silence;
    int64_t m_balance = 0;
    uint32_t m_movieFrames = 0; // frames written to the open movie
    uint32_t m_videoRate = 0;   // the open movie's frame rate over its scale
    uint32_t m_videoScale = 1;
    bool m_overflowReported = false;
    CFrameBitmap m_bitmap;
    std::vector<int16_t> m_aligned; // sound handed over at an odd address
};
