#pragma once
// The MPEG video stream sink of the "fmv" cartridge port: buffers the elementary stream,
// decodes one whole picture per unit and, when the front end presents, draws the picture that
// became due as 24-bit RGB into its video output (the renderer's external video input).

#include "machine/ports/VideoPort.h"
#include "media/mpeg/BufferMpeg.h"
#include "media/mpeg/MpegVideoDecoder.h"

class CVideoMpeg : public CBufferMpeg, public CVideoPort, private CMpegVideoDecoder::CFrameSink {
  public:
    static constexpr uint32_t kRingSize = 102400;

    CVideoMpeg();

    // The ring's clear; the decoder counts pictures afresh and nothing waits to be shown.
    void Clear() override;
    // One picture per unit; a picture is decoded only when all of it is buffered.
    uint32_t Decode(int units) override;
    // Draws the waiting picture into the output; PIC, with LPD after the sequence end.
    uint32_t Present() override;
    CVideo* GetVideoOutput() const override { return GetVideo(); }

    CMpegVideoDecoder& GetDecoder() { return m_decoder; }
    // A picture waits to be presented.
    bool HasPendingFrame() const { return m_hasPending; }
    const CMpegVideoDecoder::Frame& GetPendingFrame() const { return m_pending; }

  private:
    void OnDecodedFrame(const CMpegVideoDecoder::Frame& frame, int number) override;
    // Rate, size and trace of a sequence header.
    void TakeSequence();

    CMpegVideoDecoder m_decoder;
    bool m_started = false; // a picture has been decoded since the last clear
    bool m_hasPending = false;
    CMpegVideoDecoder::Frame m_pending{};
    bool m_lastPicture = false; // the pending picture is the last of its sequence
    uint32_t m_flags = 0;       // gathered since the last presentation
    int m_lastTraceMs = 0;
    uint8_t m_linear[kRingSize]; // the ring's contents in one piece
};
