// A VCD system stream that ffmpeg makes from its synthetic sources, completed with the codes a
// whole stream ends with, and the decoders' own output of its elementary streams, for the tests
// that put the stream through the front end and the cartridge.
#pragma once

#include "MpegSinkFakes.h"
#include "MpegTestSupport.h"

#include "media/mpeg/MpegAudioDecoder.h"
#include "media/mpeg/MpegVideoDecoder.h"

#include <memory>
#include <string>
#include <vector>

// The decoder's own pictures of an elementary stream, as the sink's 24-bit lines.
class RgbCollector : public CMpegVideoDecoder::CFrameSink {
  public:
    void OnDecodedFrame(const CMpegVideoDecoder::Frame& frame, int) override {
        std::vector<uint8_t> bgr(static_cast<size_t>(frame.width) * 3 * frame.height);
        CMpegVideoDecoder::ConvertYuvToRgb24(bgr.data(), frame.width * 3, frame);
        pictures.push_back(std::move(bgr));
    }
    std::vector<std::vector<uint8_t>> pictures;
};

inline std::vector<std::vector<uint8_t>> DecodeElementaryVideo(std::vector<uint8_t> stream) {
    stream.insert(stream.end(), {0x00, 0x00, 0x01, 0xB7});
    auto decoder = std::make_unique<CMpegVideoDecoder>();
    RgbCollector collector;
    decoder->SetFrameSink(&collector);
    size_t at = 0;
    bool started = false;
    while (at < stream.size()) {
        size_t consumed = 0;
        const int rc =
            decoder->ReadHeaders(stream.data() + at, stream.size() - at, true, &consumed);
        at += consumed;
        if (rc == CMpegVideoDecoder::kShort) {
            if (consumed == 0)
                break;
            continue;
        }
        if (rc == CMpegVideoDecoder::kSequenceEnd) {
            decoder->FlushLastFrame();
            continue;
        }
        if (!started) {
            decoder->StartSequence();
            started = true;
        }
        decoder->DecodePicture();
    }
    return collector.pictures;
}

inline std::vector<uint8_t> DecodeElementaryAudio(const std::vector<uint8_t>& stream) {
    auto decoder = std::make_unique<CMpegAudioDecoder>();
    std::vector<uint8_t> out;
    std::vector<int16_t> pcm(CMpegAudioDecoder::kMaxOutputBytes / 2);
    size_t at = 0;
    size_t start = 0;
    size_t length = 0;
    while (CMpegAudioDecoder::FindFrame(stream.data() + at, stream.size() - at, true, &start,
                                        &length) == CMpegAudioDecoder::Search::Whole) {
        const int bytes = decoder->DecodeFrame(stream.data() + at + start, length, pcm.data());
        const auto* p = reinterpret_cast<const uint8_t*>(pcm.data());
        out.insert(out.end(), p, p + bytes);
        at += start + length;
    }
    return out;
}

// A VCD system stream with a last pack whose video packet holds the sequence end code, then
// the system end code; and the elementary streams ffmpeg takes out of it.
struct VcdStreams {
    std::vector<uint8_t> system;
    std::vector<uint8_t> video;
    std::vector<uint8_t> audio;
};

inline bool MakeVcd(const TestFolder& folder, VcdStreams* streams, std::string* output) {
    const std::string mpg = folder.File("vcd.mpg");
    if (RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=352x288:rate=25 -f lavfi -i "
                   "sine=frequency=440:sample_rate=44100 -t 1.2 -target pal-vcd \"" +
                       mpg + "\"",
                   output) != 0)
        return false;
    const std::string m1v = folder.File("v.m1v");
    const std::string mp2 = folder.File("a.mp2");
    if (RunCommand("ffmpeg -v error -y -i \"" + mpg + "\" -map 0:v -c copy -f mpeg1video \"" + m1v +
                       "\" -map 0:a -c copy -f mp2 \"" + mp2 + "\"",
                   output) != 0)
        return false;
    streams->system = ReadBytes(mpg);
    streams->video = ReadBytes(m1v);
    streams->audio = ReadBytes(mp2);
    // The last pack's SCR, for one more pack after it.
    const std::vector<uint8_t>& s = streams->system;
    size_t last = 0;
    for (size_t i = 0; i + 12 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xBA)
            last = i;
    const uint64_t scr = uint64_t{(s[last + 4] >> 1) & 7u} << 30 |
                         uint64_t{static_cast<uint32_t>(s[last + 5]) << 7 | s[last + 6] >> 1}
                             << 15 |
                         (static_cast<uint32_t>(s[last + 7]) << 7 | s[last + 8] >> 1);
    // The pal-vcd muxer pads its end with zero bytes; the pack follows them.
    SystemStreamWriter tail;
    tail.Pack(scr + 3600, 3528);
    tail.Packet(0xE0, {0x0F}, {0x00, 0x00, 0x01, 0xB7});
    tail.End();
    streams->system.insert(streams->system.end(), tail.Bytes().begin(), tail.Bytes().end());
    if (streams->system.size() % 2)
        streams->system.push_back(0);
    return !streams->video.empty() && !streams->audio.empty();
}
