#pragma once
// MPEG-1 audio decoder for layers I and II (ISO/IEC 11172-3): finds frames in a byte buffer and
// turns one whole frame per call into 16-bit stereo samples through the standard's polyphase
// synthesis. Each audio sink owns one decoder; all of its storage is part of the object, so
// decoding allocates nothing.

#include <cstddef>
#include <cstdint>

class CMpegAudioDecoder {
  public:
    // The most a frame gives: 1152 samples of two channels, two bytes each (layer II).
    static constexpr int kMaxOutputBytes = 4608;

    // The fields of a frame header, in stream order.
    struct Header {
        uint32_t word = 0;    // 0xFFF00000 with the 20 bits that follow the sync word
        int id = 0;           // kept, not used
        int layer = 0;        // 1 I, 2 II, 3 III, 4 reserved
        bool crc = false;     // a 16-bit CRC word follows the header
        int bitrateIndex = 0; // 0 free format, 15 forbidden
        int samplingIndex = 0;
        int padding = 0;
        int privateBit = 0;
        int mode = 0; // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
        int modeExtension = 0;
        int copyright = 0;
        int original = 0;
        int emphasis = 0; // kept for the CRC; no de-emphasis
    };

    enum class Search {
        Whole,   // a frame starts at *start and all of its *length bytes are there
        Partial, // a frame starts at *start but its end is not buffered yet
        None,    // no sync word: the bytes before *start hold none
    };

    CMpegAudioDecoder();
    CMpegAudioDecoder(const CMpegAudioDecoder&) = delete;
    CMpegAudioDecoder& operator=(const CMpegAudioDecoder&) = delete;

    // Looks for the next frame: a sync word (twelve 1 bits) that starts on a byte boundary.
    // The frame's length follows from its header; for free format, the forbidden bitrate and
    // the reserved sampling frequency it reaches to the next sync word of the same kind, or to
    // the end of the data when the stream has ended. Layer III and reserved-layer frames span
    // only their header and CRC word: nothing after them is read.
    static Search FindFrame(const uint8_t* data, size_t size, bool endOfStream, size_t* start,
                            size_t* length);
    // The header at data, which must hold 4 bytes; false without a sync word there.
    static bool ParseHeader(const uint8_t* data, Header* header);

    // Decodes the frame of `length` bytes at data (found by FindFrame) into interleaved
    // left/right samples, mono written to both channels; output may be null (the frame is
    // still decoded). Returns the bytes written: 1536 for layer I, 4608 for layer II, 0 for
    // layer III and the reserved layer. Bits wanted past the frame read as 0. A frame whose CRC
    // does not match gives silence and leaves the synthesis history alone.
    int DecodeFrame(const uint8_t* data, size_t length, int16_t* output);

    // Of the last frame decoded.
    const Header& GetHeader() const { return m_header; }
    int GetSubbandLimit() const { return m_subbandLimit; }
    int GetBound() const { return m_bound; }
    // Whether the last frame failed its CRC.
    bool GetCrcFailed() const { return m_crcFailed; }

    // Empties the synthesis history (a new stream starts from silence).
    void ResetHistory();

  private:
    struct Bits;

    int DecodeLayer1(Bits& bits, int16_t* output);
    int DecodeLayer2(Bits& bits, int16_t* output);
    // One block of 32 subband values of a channel through the synthesis filter into 32
    // samples, written every `step` samples.
    void Synthesize(int channel, const double* subbands, int16_t* out, int step);

    Header m_header;
    int m_channels = 2;
    int m_subbandLimit = 32;
    int m_bound = 32;
    bool m_crcFailed = false;

    // Per channel: 1024 values of the synthesis FIFO and the place of the newest 64.
    double m_history[2][1024];
    int m_historyOffset[2];
    // The 32 distinct rows of the 64 x 32 matrixing coefficients, rounded to nine decimals,
    // stored by column: m_matrix[k][row].
    double m_matrix[32][32];
    // Working arrays of one frame.
    int m_allocation[2][32];
    int m_scaleIndex[2][32][3];
    double m_fraction[2][3][32];
    int16_t m_scratch[kMaxOutputBytes / 2]; // the output of a frame decoded without a buffer
};
