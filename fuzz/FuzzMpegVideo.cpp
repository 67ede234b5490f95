// MPEG-1 video: the input is decoded as an elementary stream picture by picture, each
// handed-out picture converted to 24-bit lines, and again through the video sink, written into
// its ring in pieces whose sizes the first byte chooses, one unit decoded and presented after
// each piece, as the front end feeds it.
#include "FuzzMpegSinks.h"
#include "FuzzSupport.h"

#include "media/mpeg/MpegVideoDecoder.h"
#include "media/mpeg/VideoMpeg.h"

#include <memory>
#include <vector>

namespace {

class RgbSink : public CMpegVideoDecoder::CFrameSink {
  public:
    void OnDecodedFrame(const CMpegVideoDecoder::Frame& frame, int) override {
        m_lines.resize(static_cast<size_t>(frame.width) * 3 * static_cast<size_t>(frame.height));
        CMpegVideoDecoder::ConvertYuvToRgb24(m_lines.data(), frame.width * 3, frame);
    }

  private:
    std::vector<uint8_t> m_lines;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietMessages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto s_decoder = std::make_unique<CMpegVideoDecoder>();
    static RgbSink s_rgb;
    s_decoder->SetFrameSink(&s_rgb);
    s_decoder->Restart();
    bool started = false;
    for (size_t at = 0; at < size;) {
        size_t consumed = 0;
        const int rc = s_decoder->ReadHeaders(data + at, size - at, true, &consumed);
        at += consumed;
        if (rc == CMpegVideoDecoder::kShort) {
            if (consumed == 0)
                break;
            continue;
        }
        if (rc == CMpegVideoDecoder::kSequenceEnd) {
            s_decoder->FlushLastFrame();
            continue;
        }
        if (!started) {
            s_decoder->StartSequence();
            started = true;
        }
        s_decoder->DecodePicture();
        if (consumed == 0)
            break;
    }

    if (size == 0)
        return 0;
    static auto s_sink = std::make_unique<CVideoMpeg>();
    static fuzz::VideoPeer s_peer;
    s_sink->SetVideo(&s_peer);
    s_sink->Clear();
    const size_t piece = 1 + static_cast<size_t>(data[0]) * 64;
    for (size_t at = 1; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        s_sink->Write(data + at, static_cast<int>(n));
        s_sink->Decode(1);
        s_sink->Present();
    }
    s_sink->Decode(4);
    s_sink->Present();
    s_sink->SetVideo(nullptr);
    return 0;
}
