// The system stream front end with the real sinks on a VCD system stream that ffmpeg makes here:
// the flags it gathers, the pictures against the decoder's own output of the elementary stream,
// and the sound against the elementary decode.
#include "MachineTestSupport.h"
#include "MpegSinkFakes.h"
#include "MpegSinkTestSupport.h"
#include "MpegTestSupport.h"
#include "VcdTestSupport.h"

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

TEST_F(MpegFrontEndTest, TheToolDemuxesAStreamAsFfmpegDoes) {
    REQUIRE_PROGRAM("ffmpeg");
    TestFolder folder;
    VcdStreams streams;
    std::string output;
    ASSERT_TRUE(MakeVcd(folder, &streams, &output)) << output;
    const std::string system = folder.File("system.mpg");
    ASSERT_TRUE(WriteBytes(system, streams.system));
    const std::string tool = std::string("\"") + ORVANE_MPEG_TOOL + "\"";
    const struct {
        const char* id;
        const std::vector<uint8_t>* expected;
        size_t extra; // the sequence end code of the last pack
    } cases[] = {
        {"0xE0", &streams.video, 4},
        {"192",  &streams.audio, 0}
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string out = folder.File(std::string("stream-") + c.id);
        ASSERT_EQ(
            RunCommand(tool + " demux \"" + system + "\" --stream " + c.id + " > \"" + out + "\"",
                       &output),
            0)
            << output;
        std::vector<uint8_t> got = ReadBytes(out);
        ASSERT_EQ(got.size(), c.expected->size() + c.extra);
        got.resize(c.expected->size());
        EXPECT_TRUE(got == *c.expected);
    }
    // Wrong uses: a usage error (2), an unreadable file (1).
    EXPECT_EQ(RunCommand(tool + " demux \"" + system + "\""), 2) << "no stream";
    EXPECT_EQ(RunCommand(tool + " demux \"" + system + "\" --stream 300"), 2);
    EXPECT_EQ(RunCommand(tool + " video \"" + system + "\" --bgr"), 2);
    EXPECT_EQ(RunCommand(tool + " play \"" + system + "\""), 2);
    EXPECT_EQ(RunCommand(tool + " audio \"" + folder.File("missing.mp2") + "\""), 1);
}

} // namespace
