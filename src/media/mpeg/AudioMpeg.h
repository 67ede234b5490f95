#pragma once
// The MPEG audio stream sink of the "fma" cartridge port: buffers the elementary stream and
// decodes one whole layer I or II frame per unit into a buffer of its audio output (the CD-i
// audio decoder's external input), as 16-bit stereo at 44100 Hz.

#include "machine/ports/AudioPort.h"
#include "media/mpeg/BufferMpeg.h"
#include "media/mpeg/MpegAudioDecoder.h"

class CAudioMpeg : public CBufferMpeg, public CAudioPort {
  public:
    static constexpr uint32_t kRingSize = 10240;

    CAudioMpeg();

    // The ring's clear; the next decoded frame is the first again.
    void Clear() override;
    // One frame per unit; stops at the first unit that gives no sound. A frame is decoded only
    // when all of its bytes are buffered.
    uint32_t Decode(int units) override;
    // A new peer is told 44100 Hz, 16 bits, 2 channels.
    void ConnectionChanged() override;

    CMpegAudioDecoder& GetDecoder() { return m_decoder; }

  private:
    // Decodes the next whole frame into out (or nowhere); the bytes written, 0 when none.
    int DecodeNextFrame(int16_t* out);

    CMpegAudioDecoder m_decoder;
    bool m_started = false; // a frame has been decoded since the last clear
    int m_lastTraceMs = 0;
    uint8_t m_linear[kRingSize]; // the ring's contents in one piece
};
