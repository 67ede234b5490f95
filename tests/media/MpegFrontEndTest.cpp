// The system stream front end with the real sinks on a VCD system stream that ffmpeg makes here:
// the flags it gathers, the pictures against the decoder's own output of the elementary stream,
// and the sound against the elementary decode.
#include "MachineTestSupport.h"
#include "MpegSinkFakes.h"
#include "MpegSinkTestSupport.h"
#include "MpegTestSupport.h"

#include "cdi/fmv/CdiMpeg.h"
#include "media/mpeg/AudioMpeg.h"
#include "media/mpeg/MpegAudioDecoder.h"
#include "media/mpeg/MpegVideoDecoder.h"
#include "media/mpeg/VideoMpeg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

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

std::vector<std::vector<uint8_t>> DecodeElementaryVideo(std::vector<uint8_t> stream) {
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

std::vector<uint8_t> DecodeElementaryAudio(const std::vector<uint8_t>& stream) {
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

bool MakeVcd(const TestFolder& folder, VcdStreams* streams, std::string* output) {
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

// Feeds the stream a sector (1176 words) at a time with one sector of stream time each, then
// lets stream time run on; after every sector the status is taken as the devices take it and
// a picture presented when one is flagged.
struct FeedResult {
    std::vector<uint32_t> flags;    // the front end's status bits seen, in order
    std::vector<uint32_t> presents; // non-zero results of Present
};

FeedResult Feed(CCdiMpeg& frontEnd, const std::vector<uint8_t>& system, bool present) {
    std::vector<uint16_t> words(system.size() / 2);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(system[2 * i] << 8 | system[2 * i + 1]);
    FeedResult result;
    const auto step = [&] {
        const uint32_t status = frontEnd.GetStatus() & 0x3F062F;
        if (status != 0)
            result.flags.push_back(status);
        if (present && (status & (MpegFlags::kPic | MpegFlags::kBuf)) != 0) {
            const uint32_t shown = frontEnd.Present();
            if (shown != 0)
                result.presents.push_back(shown);
        }
        frontEnd.ClearFlags(0x3F062F);
    };
    for (size_t at = 0; at < words.size(); at += 1176) {
        frontEnd.PutWords(words.data() + at,
                          static_cast<int>(std::min<size_t>(1176, words.size() - at)));
        frontEnd.AdvanceByBytes(2352);
        step();
    }
    for (int i = 0; i < 200; ++i) {
        frontEnd.AdvanceByBytes(2352);
        step();
    }
    return result;
}

class MpegFrontEndTest : public ::testing::Test {
  protected:
    QuietTraceLevels m_quiet;
};

TEST_F(MpegFrontEndTest, AVcdStreamThroughBothSinks) {
    REQUIRE_PROGRAM("ffmpeg");
    TestFolder folder;
    VcdStreams streams;
    std::string output;
    ASSERT_TRUE(MakeVcd(folder, &streams, &output)) << output;

    // Video: the flags, then every picture shown is one of the decoder's own, in order.
    const std::vector<std::vector<uint8_t>> reference = DecodeElementaryVideo(streams.video);
    ASSERT_GE(reference.size(), 25u);
    auto video = std::make_unique<CVideoMpeg>();
    FakeVideo screen;
    video->SetVideo(&screen);
    CCdiMpeg videoFrontEnd("MPV");
    videoFrontEnd.SetMpeg(video.get());
    videoFrontEnd.SelectStream(0xE0);
    const FeedResult v = Feed(videoFrontEnd, streams.system, true);
    uint32_t seen = 0;
    for (uint32_t f : v.flags)
        seen |= f;
    EXPECT_TRUE(seen & MpegFlags::kSos);
    EXPECT_TRUE(seen & MpegFlags::kGop);
    EXPECT_TRUE(seen & MpegFlags::kEos);
    EXPECT_TRUE(seen & MpegFlags::kEoi) << "the system end code";
    int lastPicture = 0;
    for (uint32_t r : v.presents)
        lastPicture += r == (MpegFlags::kPic | MpegFlags::kLpd) ? 1 : 0;
    EXPECT_EQ(lastPicture, 1) << "one presentation of the last picture";
    ASSERT_FALSE(v.presents.empty());
    EXPECT_EQ(v.presents.back(), MpegFlags::kPic | MpegFlags::kLpd);
    ASSERT_EQ(screen.frames.size(), v.presents.size());
    EXPECT_GE(screen.frames.size(), reference.size() * 3 / 4) << "most pictures are shown";
    size_t next = 0;
    for (size_t i = 0; i < screen.frames.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(screen.frames[i].width, 352);
        ASSERT_EQ(screen.frames[i].height, 288);
        ASSERT_EQ(screen.frames[i].rate, 25);
        while (next < reference.size() && reference[next] != screen.frames[i].bgr)
            ++next;
        ASSERT_LT(next, reference.size()) << "a picture that the decoder does not give";
        ++next;
    }
    EXPECT_EQ(screen.frames.back().bgr, reference.back());
    EXPECT_EQ(video->GetInfo(CMpeg::kInfoWidth), 352);

    // Audio: the first frame is silence, the rest the elementary decode.
    const std::vector<uint8_t> expected = DecodeElementaryAudio(streams.audio);
    ASSERT_GT(expected.size(), 4608u * 30);
    auto audio = std::make_unique<CAudioMpeg>();
    FakeAudio speaker;
    audio->SetAudio(&speaker);
    CCdiMpeg audioFrontEnd("MPA");
    audioFrontEnd.SetMpeg(audio.get());
    audioFrontEnd.SelectStream(0xC0);
    const FeedResult a = Feed(audioFrontEnd, streams.system, false);
    uint32_t heard = 0;
    for (uint32_t f : a.flags)
        heard |= f;
    EXPECT_TRUE(heard & MpegFlags::kDec);
    EXPECT_TRUE(heard & MpegFlags::kUpd);
    std::vector<uint8_t> sound;
    for (const FakeAudio::Delivery& d : speaker.deliveries)
        sound.insert(sound.end(), d.bytes.begin(), d.bytes.end());
    ASSERT_EQ(sound.size(), expected.size()) << "every frame once";
    EXPECT_EQ(std::vector<uint8_t>(sound.begin(), sound.begin() + 4608),
              std::vector<uint8_t>(4608, 0));
    EXPECT_TRUE(std::equal(sound.begin() + 4608, sound.end(), expected.begin() + 4608));
    videoFrontEnd.SetMpeg(nullptr);
    audioFrontEnd.SetMpeg(nullptr);
}

} // namespace
