// The MPEG stream sinks: the ring, the audio and video sinks against fake peers, the dump sink.
#include "AudioFrameWriter.h"
#include "MachineTestSupport.h"
#include "MpegSinkTestSupport.h"
#include "VideoStreamWriter.h"

#include "media/mpeg/AudioMpeg.h"
#include "media/mpeg/BufferMpeg.h"
#include "media/mpeg/FileMpeg.h"
#include "media/mpeg/VideoMpeg.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Drives the ring, audio, video and dump sinks with generated streams or plain bytes and checks
// the returned flags, the data that reaches the fake peers, and the trace text. AudioStream and
// VideoStream build the input. A test writes bytes, calls Decode with a number of units, and for
// video calls Present to bring a picture out. Peers are attached before decoding wherever output
// is expected.
class MpegSinksTest : public ::testing::Test {
  protected:
    QuietTraceLevels m_quiet;
};

// Resumes one character after each match, so overlapping occurrences count too.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(MpegSinksTest, TheRingCutsWhatDoesNotFitAndReadsInOrderAcrossItsEnd) {
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDev, 2);
    CBufferMpeg ring(16);
    std::vector<uint8_t> bytes(20);
    std::iota(bytes.begin(), bytes.end(), 1);
    ring.Write(bytes.data(), 10);
    uint8_t out[32];
    // Leaves 7 to 10 in the ring, with the write position at 10, so the next ten bytes must run
    // past the end.
    EXPECT_EQ(ring.Get(out, 6), 6u);
    ring.Write(bytes.data() + 10, 10); // 4 + 10 = 14 of 16: wraps
    EXPECT_EQ(Count(capture.Text(), "MPEG BUF OVFL"), 0u);
    ring.Write(bytes.data(), 5); // 2 fit
    EXPECT_EQ(Count(capture.Text(), "MPEG BUF OVFL"), 1u) << "once per write";
    EXPECT_EQ(ring.GetFill(), 16u);
    EXPECT_EQ(ring.Get(out, 32), 16u);
    // The four bytes left from the first write, the ten of the second, and the two of the third
    // that still fitted.
    const uint8_t expected[16] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 1, 2};
    EXPECT_TRUE(std::equal(out, out + 16, expected));
    EXPECT_EQ(ring.GetFill(), 0u);
    // Adding 16 keeps the dividend from going negative. A full ring would give 0 as well, which is
    // why the fill is checked separately.
    EXPECT_EQ((ring.GetWritePosition() - ring.GetReadPosition() + 16) % 16, 0u);
    EXPECT_EQ(ring.Decode(3), 0u);
    EXPECT_EQ(ring.Present(), 0u);
}

TEST_F(MpegSinksTest, ClearTracesTheTypeAndForgetsTheStreamInformation) {
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceMpg, 2);
    CAudioMpeg audio;
    // Construction alone already clears once, and that trace shows NULL for the type although the
    // finished object reports audio.
    EXPECT_NE(capture.Text().find("MPEG CLEAR NULL"), std::string::npos) << capture.Text();
    EXPECT_EQ(audio.GetStreamType(), CMpeg::kTypeAudio);
    audio.SetAttenuation(0x11223344);
    audio.SetInfo(CMpeg::kInfoWidth, 5);
    audio.Clear();
    EXPECT_NE(capture.Text().find("MPEG CLEAR AUDIO"), std::string::npos);
    // -1 marks an information field that has not been set since the last clear.
    EXPECT_EQ(audio.GetInfo(CMpeg::kInfoWidth), -1);
    EXPECT_EQ(audio.GetAttenuation(), 0x11223344) << "the attenuation survives";
    EXPECT_EQ(audio.GetRate(), 0);
    EXPECT_EQ(audio.GetSamplesPerUnit(), 1);
}

std::vector<uint8_t> AudioStream(int frames, int mode = 0, int samplingIndex = 0) {
    // The fixed seed gives the same stream for the same arguments, while the shared generator
    // makes successive frames differ. Tests that halve a two-frame stream rely on both frames
    // having equal length.
    std::mt19937 random(4);
    std::vector<uint8_t> stream;
    for (int i = 0; i < frames; ++i) {
        Layer1Frame frame;
        frame.mode = mode;
        frame.samplingIndex = samplingIndex;
        frame.Randomize(random);
        const std::vector<uint8_t> bytes = frame.Write();
        stream.insert(stream.end(), bytes.begin(), bytes.end());
    }
    return stream;
}

TEST_F(MpegSinksTest, TheFirstAudioFrameIsSilentAndFlaggedTheNextOnesPlay) {
    auto sink = std::make_unique<CAudioMpeg>();
    FakeAudio peer;
    sink->SetAudio(&peer);
    EXPECT_EQ(peer.GetFormatCode(), CAudio::kFormatPcm);
    EXPECT_EQ(peer.GetSampleRate(), 44100);
    const std::vector<uint8_t> stream = AudioStream(3);
    sink->Write(stream.data(), static_cast<int>(stream.size()));
    // A request for no units delivers nothing, as the single delivery after the next call
    // confirms.
    EXPECT_EQ(sink->Decode(0), 0u);
    EXPECT_EQ(sink->Decode(1), MpegFlags::kDec | MpegFlags::kUpd);
    ASSERT_EQ(peer.deliveries.size(), 1u);
    // 1536 bytes are 384 samples in two channels of 16 bits. The first frame carries random data,
    // so the silence comes from the sink and not from the stream.
    EXPECT_EQ(peer.deliveries[0].bytes, std::vector<uint8_t>(1536, 0));
    EXPECT_EQ(peer.deliveries[0].status & 0xFFFFFF, 0x140000u);
    EXPECT_EQ(sink->GetRate(), 44100);
    EXPECT_EQ(sink->GetSamplesPerUnit(), 384);
    // Both remaining frames are decoded in one call, and kDec and kUpd do not come again.
    EXPECT_EQ(sink->Decode(2), 0u);
    ASSERT_EQ(peer.deliveries.size(), 3u);
    EXPECT_NE(peer.deliveries[1].bytes, std::vector<uint8_t>(1536, 0));
    EXPECT_EQ(sink->GetFill(), 0u);
    // Nothing left: no frame.
    EXPECT_EQ(sink->Decode(1), MpegFlags::kUnf);
    // Running dry still reaches the peer, as a delivery without bytes.
    EXPECT_EQ(peer.deliveries.back().bytes.size(), 0u);
}

TEST_F(MpegSinksTest, AnAudioSinkWithoutAPeerDecodesNothing) {
    auto sink = std::make_unique<CAudioMpeg>();
    const std::vector<uint8_t> stream = AudioStream(2);
    sink->Write(stream.data(), static_cast<int>(stream.size()));
    EXPECT_EQ(sink->Decode(5), 0u);
    // Without a peer the stream stays in the buffer, whereas a peer that refuses a buffer costs
    // the frame.
    EXPECT_EQ(sink->GetFill(), stream.size());
}

TEST_F(MpegSinksTest, AnAudioFrameIsDecodedOnlyOnceItIsWhollyBuffered) {
    auto sink = std::make_unique<CAudioMpeg>();
    FakeAudio peer;
    sink->SetAudio(&peer);
    const std::vector<uint8_t> stream = AudioStream(2);
    const size_t frame = stream.size() / 2;
    sink->Write(stream.data(), static_cast<int>(frame));
    EXPECT_EQ(sink->Decode(1), MpegFlags::kDec | MpegFlags::kUpd);
    sink->Write(stream.data() + frame, static_cast<int>(frame - 7));
    EXPECT_EQ(sink->Decode(1), MpegFlags::kUnf) << "the second frame is not all there";
    EXPECT_EQ(peer.deliveries.back().bytes.size(), 0u);
    EXPECT_EQ(sink->GetFill(), frame - 7) << "its bytes wait";
    sink->Write(stream.data() + 2 * frame - 7, 7);
    EXPECT_EQ(sink->Decode(1), 0u);
    EXPECT_EQ(peer.deliveries.back().bytes.size(), 1536u);
    // Compared with the same frame decoded in one piece.
    auto whole = std::make_unique<CMpegAudioDecoder>();
    std::vector<int16_t> pcm(768);
    // The first frame must go through this decoder too, because the synthesis filter carries state
    // from frame to frame; its samples are then overwritten by the second frame's.
    whole->DecodeFrame(stream.data(), frame, pcm.data());
    whole->DecodeFrame(stream.data() + frame, frame, pcm.data());
    EXPECT_EQ(std::memcmp(peer.deliveries.back().bytes.data(), pcm.data(), 1536), 0);
}

TEST_F(MpegSinksTest, WithoutAnOutputBufferTheFrameIsLost) {
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceMpg, 2);
    auto sink = std::make_unique<CAudioMpeg>();
    FakeAudio peer;
    peer.refuse = true;
    sink->SetAudio(&peer);
    const std::vector<uint8_t> stream = AudioStream(2);
    sink->Write(stream.data(), static_cast<int>(stream.size()));
    EXPECT_EQ(sink->Decode(2), MpegFlags::kUnf);
    EXPECT_EQ(peer.requests, 1) << "Decode stops at the first unit without sound";
    // Two units were asked for, but one frame remains: the refused frame is not kept for another
    // try.
    EXPECT_EQ(sink->GetFill(), stream.size() / 2) << "the frame is consumed";
    EXPECT_NE(capture.Text().find("NO AUDIO DATA"), std::string::npos);
}

TEST_F(MpegSinksTest, MonoAndOtherRatesArriveAsStereoAt44100) {
    const struct {
        const char* name;
        int mode;
        int samplingIndex;
    } cases[] = {
        {"mono",        3, 0},
        {"48 kHz",      0, 1},
        {"32 kHz mono", 3, 2}
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sink = std::make_unique<CAudioMpeg>();
        FakeAudio peer;
        sink->SetAudio(&peer);
        const std::vector<uint8_t> stream = AudioStream(2, c.mode, c.samplingIndex);
        sink->Write(stream.data(), static_cast<int>(stream.size()));
        // Two frames are needed because the first one plays as silence, in which equal channels
        // would prove nothing.
        sink->Decode(2);
        ASSERT_EQ(peer.deliveries.size(), 2u);
        EXPECT_EQ(sink->GetRate(), 44100);
        const std::vector<uint8_t>& bytes = peer.deliveries[1].bytes;
        // The size is the same in all three cases: a mono frame is doubled to two channels, and a
        // frame at another rate still gives 384 samples.
        ASSERT_EQ(bytes.size(), 1536u);
        if (c.mode == 3) {
            // Four bytes make one stereo sample, left in the first two and right in the last two.
            for (size_t i = 0; i < bytes.size(); i += 4)
                ASSERT_TRUE(bytes[i] == bytes[i + 2] && bytes[i + 1] == bytes[i + 3]);
        }
    }
}

// A video stream of DC-only intra pictures.
std::vector<uint8_t> VideoStream(int pictures, int rateCode = 3, bool end = true) {
    VideoStreamWriter w;
    // 32 by 16 pixels are two macroblocks, so one slice with two of them covers the picture.
    w.Sequence(32, 16, rateCode);
    w.Group(0, 1, 2, 3);
    for (int i = 0; i < pictures; ++i) {
        w.Picture(1, i);
        w.Slice(0);
        // A DC coefficient is eight times the flat sample value: the pictures have luma 40, 70,
        // 100 and so on, and 1024 gives the neutral chroma 128. Beyond eight pictures the level
        // would pass 255.
        const int v = (40 + 30 * i) * 8;
        for (int mb = 0; mb < 2; ++mb)
            w.IntraDc(1, {v, v, v, v, 1024, 1024});
    }
    // Without the end code nothing follows the last picture to show where it stops, so a caller
    // has to supply the next start code itself.
    if (end)
        w.End();
    return w.Bytes();
}

TEST_F(MpegSinksTest, VideoPicturesArePresentedOnceTheLastOneWithLpd) {
    auto sink = std::make_unique<CVideoMpeg>();
    FakeVideo peer;
    sink->SetVideo(&peer);
    EXPECT_EQ(sink->GetVideoOutput(), &peer);
    EXPECT_EQ(sink->Present(), 0u) << "nothing decoded yet";
    EXPECT_TRUE(peer.frames.empty());
    const std::vector<uint8_t> stream = VideoStream(3);
    sink->Write(stream.data(), static_cast<int>(stream.size()));
    // The sequence and group headers count as part of the first picture's unit, so their flags
    // arrive together with kPic.
    EXPECT_EQ(sink->Decode(1), MpegFlags::kSos | MpegFlags::kGop | MpegFlags::kPic);
    EXPECT_EQ(sink->GetInfo(CMpeg::kInfoWidth), 32);
    EXPECT_EQ(sink->GetInfo(CMpeg::kInfoHeight), 16);
    EXPECT_EQ(sink->GetInfo(CMpeg::kInfoMinutes), 1);
    EXPECT_EQ(sink->GetInfo(CMpeg::kInfoPictures), 3);
    EXPECT_EQ(sink->GetInfo(CMpeg::kInfoTemporalReference), 0);
    EXPECT_EQ(sink->GetRate(), 25000);
    EXPECT_EQ(sink->GetSamplesPerUnit(), 1000);
    EXPECT_EQ(sink->Present(), 0u) << "the first picture is held back";
    EXPECT_EQ(sink->Decode(2), MpegFlags::kPic);
    // Two pictures became due before this presentation: only the second is shown.
    EXPECT_EQ(sink->Present(), MpegFlags::kPic);
    ASSERT_EQ(peer.frames.size(), 1u);
    EXPECT_EQ(peer.frames[0].width, 32);
    EXPECT_EQ(peer.frames[0].rate, 25);
    EXPECT_EQ(peer.GetFormatCode(), CVideo::kFormatBgr24);
    // The end code is a unit of its own. It releases the picture still held back, which the next
    // Present then marks with kLpd.
    EXPECT_EQ(sink->Decode(1), MpegFlags::kEos);
    EXPECT_EQ(sink->Present(), MpegFlags::kPic | MpegFlags::kLpd);
    EXPECT_EQ(sink->Present(), 0u);
    ASSERT_EQ(peer.frames.size(), 2u);
    // The second picture (Y 70), then at the end the third (Y 100), as grey.
    EXPECT_EQ(peer.frames[0].bgr[0], (76309 * (70 - 16) + 32768) >> 16);
    EXPECT_EQ(peer.frames[1].bgr[0], (76309 * (100 - 16) + 32768) >> 16);
    // The status stored with the frame also carries kEos, which Present did not return.
    EXPECT_EQ(peer.frames[1].status & 0xFFFFFF,
              MpegFlags::kPic | MpegFlags::kLpd | MpegFlags::kEos);
}

TEST_F(MpegSinksTest, APictureIsDecodedOnlyOnceItIsWhollyBuffered) {
    // No peer is attached, and pictures are decoded all the same; the audio sink consumes nothing
    // in that case.
    auto sink = std::make_unique<CVideoMpeg>();
    const std::vector<uint8_t> stream = VideoStream(2);
    // The headers before the first picture move the midpoint of the stream inside that picture, so
    // this half holds no complete unit.
    const size_t half = stream.size() / 2;
    sink->Write(stream.data(), static_cast<int>(half));
    EXPECT_EQ(sink->Decode(1), MpegFlags::kBuf);
    EXPECT_EQ(sink->GetDecoder().GetPictureCounter(), 0);
    EXPECT_EQ(sink->GetInfo(CMpeg::kInfoWidth), -1) << "no header is taken from half a unit";
    sink->Write(stream.data() + half, static_cast<int>(stream.size() - half));
    EXPECT_EQ(sink->Decode(2), MpegFlags::kSos | MpegFlags::kGop | MpegFlags::kPic);
    EXPECT_EQ(sink->GetDecoder().GetPictureCounter(), 2);
}

TEST_F(MpegSinksTest, PictureRateCodesGiveTheUnitRate) {
    const struct {
        int code;
        int rate;
        // The peer gets whole pictures per second, rounded to the nearest: 23976 over 1000 becomes
        // 24 and 29970 becomes 30. Codes without a rate give 0 but still present their pictures.
        int peerRate;
    } cases[] = {
        {0,  0,     0 },
        {1,  23976, 24},
        {3,  25000, 25},
        {4,  29970, 30},
        {8,  60000, 60},
        {9,  0,     0 },
        {15, 0,     0 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // A new capture for each code keeps the UNKNOWN trace of one pass from satisfying the
        // check of another.
        MessageCapture capture;
        SetTraceCategoryLevel(kTraceMpg, 2);
        auto sink = std::make_unique<CVideoMpeg>();
        FakeVideo peer;
        sink->SetVideo(&peer);
        const std::vector<uint8_t> stream = VideoStream(2, c.code);
        sink->Write(stream.data(), static_cast<int>(stream.size()));
        sink->Decode(2);
        EXPECT_EQ(sink->GetRate(), c.rate);
        EXPECT_EQ(sink->GetSamplesPerUnit(), 1000);
        sink->Present();
        ASSERT_EQ(peer.frames.size(), 1u);
        EXPECT_EQ(peer.frames[0].rate, c.peerRate);
        if (c.rate == 0) {
            EXPECT_NE(capture.Text().find("UNKNOWN"), std::string::npos) << capture.Text();
        }
        SetTraceCategoryLevel(kTraceMpg, 3);
    }
}

TEST_F(MpegSinksTest, AClearStartsCountingPicturesAfresh) {
    auto sink = std::make_unique<CVideoMpeg>();
    FakeVideo peer;
    sink->SetVideo(&peer);
    const std::vector<uint8_t> first = VideoStream(2, 3, false);
    sink->Write(first.data(), static_cast<int>(first.size()));
    sink->Write(first.data(), 4); // the next picture's start code ends the second picture
    sink->Decode(2);
    sink->Clear();
    EXPECT_FALSE(sink->HasPendingFrame());
    const std::vector<uint8_t> second = VideoStream(1, 3, true);
    sink->Write(second.data(), static_cast<int>(second.size()));
    EXPECT_EQ(sink->Decode(1), MpegFlags::kSos | MpegFlags::kGop | MpegFlags::kPic);
    EXPECT_FALSE(sink->HasPendingFrame()) << "no picture from before the clear comes out";
    EXPECT_EQ(sink->Decode(1), MpegFlags::kEos);
    EXPECT_EQ(sink->Present(), MpegFlags::kPic | MpegFlags::kLpd);
    ASSERT_EQ(peer.frames.size(), 1u);
    // Level 40 expands to 28. The second picture from before the clear has level 70 and would give
    // 63.
    EXPECT_EQ(peer.frames[0].bgr[0], (76309 * (40 - 16) + 32768) >> 16);
}

TEST_F(MpegSinksTest, TheDumpSinkWritesOneNumberedFilePerStream) {
    TestFolder folder;
    // The percent sign in the name is doubled so that FormatName turns it back into a single one
    // instead of reading it as a format.
    const CStr pattern = CFileMpeg::MakePattern(folder.File("").c_str(), "c%art");
    EXPECT_NE(std::string(pattern.GetText()).find("c%%art%04d.mpg"), std::string::npos);
    CFileMpeg dump(pattern.GetText());
    dump.Clear();
    EXPECT_EQ(dump.GetFileCounter(), 0) << "a clear without a file changes nothing";
    const uint8_t a[] = {1, 2, 3};
    dump.Write(a, 3);
    // Writes append to the open file until a Clear closes it, so the first file holds five bytes.
    dump.Write(a, 2);
    dump.Clear();
    // No file is open any more, so this second clear must not use up a number; the next file is
    // still 0001.
    dump.Clear();
    dump.Write(a + 2, 1);
    dump.Clear();
    EXPECT_EQ(dump.GetFileCounter(), 2);
    EXPECT_EQ(ReadBytes(folder.File("c%art0000.mpg")), (std::vector<uint8_t>{1, 2, 3, 1, 2}));
    EXPECT_EQ(ReadBytes(folder.File("c%art0001.mpg")), (std::vector<uint8_t>{3}));
    EXPECT_EQ(dump.Decode(4), 0u);
    EXPECT_EQ(dump.Present(), 0u);
    // The first integer field takes the number, with its width and zero padding. Later fields and
    // other conversions are copied as they stand, and a doubled percent sign becomes one.
    const struct {
        const char* pattern;
        int number;
        const char* name;
    } names[] = {
        {"x%04d.mpg", 7,  "x0007.mpg"},
        {"%s%d%n",    3,  "%s3%n"    },
        {"a%%b%d%d",  12, "a%b12%d"  },
        {"p%3d",      5,  "p  5"     },
    };
    for (const auto& n : names)
        EXPECT_STREQ(CFileMpeg::FormatName(n.pattern, n.number).GetText(), n.name) << n.pattern;
}

} // namespace
