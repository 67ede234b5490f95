#pragma once
// MPEG-1 video decoder (ISO/IEC 11172-2): parses the start-code layers above the slice, keeps
// three frame stores, decodes each picture's slices and macroblocks into one of them, puts the
// pictures back into display order and hands each one out. Each video sink owns one decoder;
// its frame stores, sized for the largest CD-i picture, are allocated when it is built, and
// decoding allocates nothing. Its messages go to the "mpg" trace category.

#include "media/mpeg/MpegVideoBits.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct VideoVlcTables;

class CMpegVideoDecoder {
  public:
    // The frame stores hold any picture whose coded size (whole macroblocks) has at most this
    // many luminance samples.
    static constexpr int kStoreWidth = 768;
    static constexpr int kStoreHeight = 576;
    static constexpr int kStoreLumaBytes = kStoreWidth * kStoreHeight;

    // ReadHeaders results besides the header flags.
    static constexpr int kShort = -1;
    static constexpr int kSequenceEnd = 0;
    // Header flags (the MpegFlags bits of the same names).
    static constexpr int kSequenceFlag = 1;
    static constexpr int kGroupFlag = 2;
    static constexpr int kPictureFlag = 4;

    // Picture coding types.
    static constexpr int kTypeI = 1;
    static constexpr int kTypeP = 2;
    static constexpr int kTypeB = 3;
    static constexpr int kTypeD = 4;

    struct SequenceHeader {
        int horizontalSize = 320; // provisional until a sequence header is read
        int verticalSize = 320;
        int aspectRatio = 0;
        int pictureRate = 0;
        int bitRate = 0;
        int vbvBufferSize = 0;
        int constrained = 0;
        uint8_t intraMatrix[64];    // natural order
        uint8_t nonIntraMatrix[64]; // natural order
    };
    struct GroupHeader {
        int drop = 0;
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        int pictures = 0;
        int closed = 0;
        int broken = 0;
    };
    struct PictureHeader {
        int temporalReference = 0;
        int codingType = 0;
        int vbvDelay = 0;
        int fullPelForward = 0;
        int forwardCode = 0; // f_code; the range size is one less
        int fullPelBackward = 0;
        int backwardCode = 0;
    };

    // A frame store with the geometry of the picture last decoded into it.
    struct Frame {
        uint8_t* planes[3]; // Y, Cb, Cr
        int codedWidth;     // luminance line stride; chrominance lines are half of it
        int codedHeight;
        int width; // the sequence's horizontal and vertical size
        int height;
        int rateCode;
    };

    // Receives each picture when it becomes due for display, numbered from 0 after a restart.
    // The store is not copied: it is valid until the decoder decodes into it again.
    class CFrameSink {
      public:
        virtual ~CFrameSink() = default;
        virtual void OnDecodedFrame(const Frame& frame, int number) = 0;
    };

    CMpegVideoDecoder();
    CMpegVideoDecoder(const CMpegVideoDecoder&) = delete;
    CMpegVideoDecoder& operator=(const CMpegVideoDecoder&) = delete;
    ~CMpegVideoDecoder();

    void SetFrameSink(CFrameSink* sink) { m_sink = sink; }

    // A new stream: the next picture is counted from 0, so no picture from before is handed
    // out. The stores keep their contents; headers and matrices stay.
    void Restart();

    // Reads the start codes at data up to a picture header and finds the picture's end: the
    // next start code that is no slice, user data or extension (or the end of the data once the
    // stream has ended). Returns kShort while no whole unit is buffered, kSequenceEnd at a
    // sequence end code (the headers before it are read, their flags dropped), or the header
    // flags with kPictureFlag. *consumed is the bytes the unit takes; after kShort, the bytes
    // before the first start code, which are no part of any unit.
    int ReadHeaders(const uint8_t* data, size_t size, bool endOfStream, size_t* consumed);
    // Takes the picture geometry from the current sequence header.
    void StartSequence();
    // Decodes the picture of the last ReadHeaders into its store and hands out the picture
    // that becomes due. A picture of a forbidden coding type, with an f_code of 0 or after a
    // rejected sequence header is skipped with a trace; false then.
    bool DecodePicture();
    // Hands out the backward reference (at the sequence end code), once.
    void FlushLastFrame();

    // A handed-out frame as 24-bit lines (blue, green, red), each chroma sample serving two
    // pixels and two lines.
    static void ConvertYuvToRgb24(uint8_t* dest, int destStride, const Frame& frame);

    const SequenceHeader& GetSequence() const { return m_sequence; }
    const GroupHeader& GetGroup() const { return m_group; }
    const PictureHeader& GetPicture() const { return m_picture; }
    int GetPictureCounter() const { return m_pictureCounter; }
    int GetMacroblockWidth() const { return m_mbWidth; }
    int GetMacroblockHeight() const { return m_mbHeight; }
    // The store that holds the last decoded picture.
    const Frame* GetCurrentFrame() const { return m_current; }
    // Messages of the last picture (for tests): faults met and whether it ended early.
    int GetFaultCount() const { return m_faultCount; }

  private:
    // Header layers (MpegVideoDecoder.cpp).
    void ParseSequenceHeader();
    void ParseGroupHeader();
    bool ParsePictureHeader();
    void SkipExtensionsAndUserData();
    void HandOut(const Frame& frame, int number);

    // Picture data (MpegVideoPicture.cpp).
    void DecodePictureData();
    int ReadAddressIncrement();
    bool DecodeMacroblock();
    bool DecodeVector(int* predictor, int rangeSize, bool fullPel);
    bool DecodeIntraBlock(int block);
    bool DecodeNonIntraBlock(int block);
    void PredictMacroblock(int x, int y);
    void ReconstructMacroblock(int x, int y, bool intra);
    void Fault(const char* message);

    const VideoVlcTables& m_tables;
    CFrameSink* m_sink = nullptr;
    CVideoBits m_bits;

    SequenceHeader m_sequence;
    GroupHeader m_group;
    PictureHeader m_picture;
    bool m_sequenceValid = true;

    // Geometry of the pictures decoded now.
    int m_mbWidth = 0;
    int m_mbHeight = 0;
    int m_codedWidth = 0;
    int m_codedHeight = 0;

    std::unique_ptr<uint8_t[]> m_storage;
    Frame m_frames[3];
    Frame* m_forward;
    Frame* m_backward;
    Frame* m_auxiliary;
    Frame* m_current;
    int m_pictureCounter = 0;

    // The picture data found by the last ReadHeaders: [start, end) of the unit's bytes.
    const uint8_t* m_pictureData = nullptr;
    size_t m_pictureBytes = 0;
    bool m_pictureDecodable = false;

    // Picture data state, reset at every picture.
    int m_macroblockAddress = 0;
    int m_macroblockType = 0;
    int m_quantiserScale = 0;
    int m_dcPredictor[3] = {};
    int m_vectorForward[2] = {}; // horizontal, vertical, half samples
    int m_vectorBackward[2] = {};
    int m_codedBlockPattern = 0;
    bool m_fault = false;
    int m_faultCount = 0;
    alignas(16) int16_t m_blocks[6][64];
    unsigned m_blockRows[6] = {};
};
