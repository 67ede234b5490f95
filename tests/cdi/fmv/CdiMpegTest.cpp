// The system stream front end with a recording sink: start codes through byte and word input,
// packet selection, time stamps and the decode queue, and the packets it must refuse.
#include "MachineTestSupport.h"
#include "MpegSinkFakes.h"

#include "cdi/fmv/CdiMpeg.h"
#include "cdi/fmv/Mpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Feeds CCdiMpeg with streams that SystemStreamWriter builds and checks both what reaches a
// RecordingMpeg sink and what the front end reports about itself. The stream tests share one path:
// SetMpeg attaches the sink, SelectStream picks 0xE0, bytes go in through PutByte or the word
// calls, and AdvanceByBytes moves stream time so that queued times can fall due. Stamps go in as
// 90 kHz ticks and come out divided by four, so 4 * 11000 written is 11000 read. Tests that look
// at trace text set the level of their trace category themselves and collect the text in a
// MessageCapture.
class CdiMpegTest : public ::testing::Test {
  protected:
    QuietTraceLevels m_quiet;
};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after the last hit, not after its end, so overlapping hits
    // count too: "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The bytes count up from first and wrap at 256, so a misplaced or missing byte shows in a
// comparison. Payload(4, 0xFE) is FE FF 00 01.
std::vector<uint8_t> Payload(size_t n, uint8_t first) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// A 33-bit stamp divided by four leaves 31 bits, and repeating the top one in bit 31 makes the
// result wrap at 2^32 like a plain uint32_t. 0x100000000 / 4 is 0x40000000, and with bit 31 set as
// well it is 0xC0000000. The differences taken in unsigned arithmetic then stay right across the
// wrap.
TEST_F(CdiMpegTest, StreamTimesKeepBit32InBits30And31) {
    const struct {
        uint64_t stamp;
        uint32_t time;
    } cases[] = {
        {0,           0         },
        {4,           1         },
        {90000,       22500     },
        {0xFFFFFFFF,  0x3FFFFFFF},
        {0x100000000, 0xC0000000},
        {0x1FFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> field;
        SystemStreamWriter::PutTime(field, 2, c.stamp);
        EXPECT_EQ(CCdiMpeg::StreamTime(field.data()), c.time) << std::hex << c.stamp;
    }
    // The order is taken around the circle of 32-bit values, not by size, and it is strict: a time
    // is not before itself.
    EXPECT_TRUE(CCdiMpeg::IsBefore(0xFFFFFFFF, 0)) << "just before the wrap";
    EXPECT_FALSE(CCdiMpeg::IsBefore(0, 0xFFFFFFFF));
    EXPECT_TRUE(CCdiMpeg::IsBefore(100, 200));
    EXPECT_FALSE(CCdiMpeg::IsBefore(200, 200));
}

// Bits without a name add nothing to the text, and a value with no named bit at all gives "NULL",
// the same as zero. That is why 0x10400 reads just "EOI": 0x10000 alone is "NULL", so the name
// belongs to 0x400.
TEST_F(CdiMpegTest, FlagTextsNameTheSetBits) {
    const struct {
        uint32_t flags;
        const char* text;
    } cases[] = {
        {0,          "NULL"                                           },
        {0x10000,    "NULL"                                           },
        {0x1 | 0x4,  "SOS PIC"                                        },
        {0x10400,    "EOI"                                            },
        {0x140000,   "UPD DEC"                                        },
        {0x3E062F,   "SOS GOP PIC LPD BUF EOS EOI CSU UPD UNF DEC OVF"},
        {0x80000010, "NULL"                                           },
    };
    for (const auto& c : cases) {
        char text[128];
        EXPECT_STREQ(FormatMpegFlags(c.flags, text, sizeof text), c.text) << std::hex << c.flags;
    }
}

TEST_F(CdiMpegTest, TheSelectedStreamsPayloadReachesTheSink) {
    RecordingMpeg sink;
    CCdiMpeg frontEnd("MPV");
    frontEnd.SetMpeg(&sink);
    EXPECT_EQ(sink.clears, 1) << "a new sink starts with a clear";
    // Only the exact stream id counts. The packets for 0xC0 and 0xE1 below must leave no trace in
    // the sink although 0xE1 is a video stream as well.
    frontEnd.SelectStream(0xE0);
    SystemStreamWriter w;
    w.Pack(1000, 3528);
    w.Packet(0xC0, SystemStreamWriter::Header(), Payload(30, 0x80));
    w.Packet(0xE0, SystemStreamWriter::Header(), Payload(40, 0x10));
    w.Packet(0xE1, SystemStreamWriter::Header(), Payload(20, 0x50));
    // Two 0xFF bytes are skipped as stuffing, then 0x0F says that no time stamp follows, so the
    // payload starts at the fourth byte after the length.
    w.Packet(0xE0, {0xFF, 0xFF, 0x0F}, Payload(10, 0x60)); // stuffing, no buffer size
    w.Packet(0xBE, {}, std::vector<uint8_t>(16, 0xFF));
    const std::vector<uint8_t>& bytes = w.Bytes();
    for (uint8_t b : bytes)
        frontEnd.PutByte(b);
    std::vector<uint8_t> expected = Payload(40, 0x10);
    const std::vector<uint8_t> more = Payload(10, 0x60);
    expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(sink.bytes_, expected);
    // 40 + 10 bytes from the two packets for 0xE0; headers and the other streams do not count. The
    // SCR of 1000 ticks reads back as 1000 / 4 = 250.
    EXPECT_EQ(frontEnd.GetPayloadCount(), 50u);
    EXPECT_EQ(frontEnd.GetScrBase(), 250u);
    EXPECT_EQ(frontEnd.GetMuxRate(), 3528u);
    EXPECT_TRUE(sink.decodes.empty()) << "no time stamp, nothing due";
}

TEST_F(CdiMpegTest, WordInputFindsWhatByteInputFinds) {
    // Random streams of packets, with zero bytes and start codes at every alignment, put
    // through byte input and through words in chunks of every size: the same payload.
    std::mt19937 random(13818);
    // The generator has a fixed seed, so a failing round, named by the trace, fails again in the
    // next run.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        SystemStreamWriter w;
        w.Pack(5000, 2000);
        for (int p = 0; p < 12; ++p) {
            // Zero to four zero bytes, and in about one case of three a random byte, go between
            // the packets. They shift the next start code to an odd or even offset and lengthen
            // the run of zeros before its 01.
            std::vector<uint8_t> noise(random() % 5, 0);
            if (random() % 3 == 0)
                noise.push_back(static_cast<uint8_t>(random()));
            w.Raw(noise);
            std::vector<uint8_t> payload(random() % 60);
            for (uint8_t& b : payload)
                b = random() % 4 == 0 ? 0 : static_cast<uint8_t>(random());
            w.Packet(random() % 2 ? 0xE0 : 0xC0, SystemStreamWriter::Header(), payload);
        }
        RecordingMpeg byBytes, byWords;
        CCdiMpeg a("A"), b("B");
        a.SetMpeg(&byBytes);
        b.SetMpeg(&byWords);
        a.SelectStream(0xE0);
        b.SelectStream(0xE0);
        std::vector<uint8_t> stream = w.Bytes();
        // Words carry two bytes each, so an odd stream gets one more zero. It is added before
        // either input runs, which keeps the two streams identical.
        if (stream.size() % 2)
            stream.push_back(0);
        for (uint8_t byte : stream)
            a.PutByte(byte);
        // The earlier byte goes into the high half of the word: 12 then 34 becomes 0x1234.
        // Swapping the halves would destroy each start code for word input.
        std::vector<uint16_t> words(stream.size() / 2);
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<uint16_t>(stream[2 * i] << 8 | stream[2 * i + 1]);
        // Chunks have 1 to 40 words, so a call can end inside a start code, a length or a header,
        // and the parser has to carry its state into the next call. A chunk of one goes through
        // PutWord, which covers that entry as well.
        const size_t chunk = 1 + random() % 40;
        for (size_t i = 0; i < words.size(); i += chunk) {
            if (chunk == 1)
                b.PutWord(words[i]);
            else
                b.PutWords(words.data() + i, static_cast<int>(std::min(chunk, words.size() - i)));
        }
        EXPECT_EQ(byBytes.bytes_, byWords.bytes_);
        // Two empty results would also be equal, so the round must have delivered something for
        // the comparison to mean anything.
        EXPECT_FALSE(byBytes.bytes_.empty());
    }
}

// The first case is the bytes 12 00 00 01 E0 00 03 12 34 56: the start code begins at an odd
// offset and ends in the high byte of the third word. The second has three zeros before the 01, so
// the search may not give up after 00 00 00. In the third the packet ends in the middle of the
// last word, and the length of 3 keeps the final 00 out of the payload.
TEST_F(CdiMpegTest, AStartCodeAcrossAWordBoundaryIsFound) {
    // 00 | 00 01 | E0 ...: the prefix starts in the low byte of a word.
    const struct {
        const char* name;
        std::vector<uint16_t> words;
    } cases[] = {
        {"00 | 00 01 | E0",    {0x1200, 0x0001, 0xE000, 0x0312, 0x3456}},
        {"00 00 | 00 01 | E0", {0x0000, 0x0001, 0xE000, 0x0312, 0x3456}},
        {"00 00 | 01 E0",      {0x0000, 0x01E0, 0x0003, 0x1234, 0x5600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingMpeg sink;
        CCdiMpeg frontEnd("MPV");
        frontEnd.SetMpeg(&sink);
        frontEnd.SelectStream(0xE0);
        frontEnd.PutWords(c.words.data(), static_cast<int>(c.words.size()));
        // A three-byte packet: 12 (no time stamp: the 0x12 byte is skipped) then payload.
        EXPECT_EQ(sink.bytes_, (std::vector<uint8_t>{0x34, 0x56})) << "payload after 12";
    }
}

TEST_F(CdiMpegTest, OtherStreamsAreParsedOnlyForTheirTrace) {
    for (bool tracing : {false, true}) {
        SCOPED_TRACE(tracing);
        MessageCapture capture;
        // Level 2 lets the lines through and level 3 holds them back. Payload, queue count and
        // queue head have to come out the same in both passes: tracing may not change what the
        // front end does.
        SetTraceCategoryLevel(kTraceMpg, tracing ? 2 : 3);
        RecordingMpeg sink;
        CCdiMpeg frontEnd("MPV");
        frontEnd.SetMpeg(&sink);
        frontEnd.SelectStream(0xE0);
        SystemStreamWriter w;
        w.Pack(100, 1000);
        w.Packet(0xC3, SystemStreamWriter::Header(4000), Payload(25, 0));
        w.Packet(0xBD, {0x0F}, Payload(5, 0));
        w.Packet(0xF4, {0x0F}, Payload(6, 0));
        w.Packet(0xE0, SystemStreamWriter::Header(8000, 7000), Payload(7, 0));
        for (uint8_t b : w.Bytes())
            frontEnd.PutByte(b);
        EXPECT_EQ(sink.bytes_.size(), 7u) << "only the selected stream's payload";
        const std::string text = capture.Text();
        // The second number is the whole packet: 25 bytes of payload, 7 of header and 6 of start
        // code and length make 38. The stamp of 4000 is printed in stream units, 4000 / 4 = 1000.
        EXPECT_EQ(text.find("MPV AUDIO3[25/38] PTS=1000") != std::string::npos, tracing) << text;
        EXPECT_EQ(text.find("MPV PRIVATE1[5/12]") != std::string::npos, tracing) << text;
        EXPECT_EQ(text.find("MPV RESERVED4[6/13]") != std::string::npos, tracing);
        EXPECT_EQ(text.find("MPV VIDEO0[7/25] PTS=2000 DTS=1750") != std::string::npos, tracing);
        EXPECT_EQ(text.find("MPV STRDATA @00000000-00000007") != std::string::npos, tracing);
        // The audio packet carried a time as well, 1000, and it was parsed when tracing was on. If
        // it were queued, the count would be 2 and the head wrong for the video decoder.
        EXPECT_EQ(frontEnd.GetQueueCount(), 1) << "the other streams' times are not queued";
        EXPECT_EQ(frontEnd.GetQueueHead(), 1750u) << "the DTS rather than the PTS";
    }
}

// Stream time has no starting point until a pack gives the SCR, so even 50 sectors of input make
// nothing due. The stamps are 3600 / 4 = 900 units apart, exactly one picture at 25 a second, so
// no times are filled in between them and 40 packets offer 40 times to a queue that holds 32.
TEST_F(CdiMpegTest, WithoutAPackNothingIsDecoded) {
    RecordingMpeg sink(CMpeg::kTypeVideo, 25000, 1000);
    CCdiMpeg frontEnd("MPV");
    frontEnd.SetMpeg(&sink);
    frontEnd.SelectStream(0xE0);
    SystemStreamWriter w;
    for (int i = 0; i < 40; ++i)
        w.Packet(0xE0, SystemStreamWriter::Header(3600 * i), Payload(100, 0));
    for (uint8_t b : w.Bytes())
        frontEnd.PutByte(b);
    for (int i = 0; i < 50; ++i)
        frontEnd.AdvanceByBytes(2352);
    EXPECT_TRUE(sink.decodes.empty());
    EXPECT_EQ(frontEnd.GetQueueCount(), 32);
}

// The newest time is the one dropped: the 33 stamps read 1000 to 1032, and the head is still 1000
// afterwards. There is no pack, so nothing leaves the queue while it fills.
TEST_F(CdiMpegTest, TheThirtyThirdQueuedTimeIsDropped) {
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDev, 2);
    RecordingMpeg sink;
    CCdiMpeg frontEnd("MPV");
    frontEnd.SetMpeg(&sink);
    frontEnd.SelectStream(0xE0);
    SystemStreamWriter w;
    for (int i = 0; i < 33; ++i)
        w.Packet(0xE0, SystemStreamWriter::Header(4 * (1000 + i)), Payload(4, 0));
    for (uint8_t b : w.Bytes())
        frontEnd.PutByte(b);
    EXPECT_EQ(frontEnd.GetQueueCount(), 32);
    EXPECT_EQ(frontEnd.GetQueueHead(), 1000u);
    EXPECT_EQ(Count(capture.Text(), "MPV DECODE BUF OVFL"), 1u) << capture.Text();
}

TEST_F(CdiMpegTest, UnitsFallDueAtTheirTimesAndEveryPeriodBetween) {
    // 25 pictures a second: a unit every 900 units of 1/22500 s. A packet with a DTS queues it;
    // the times between two stamps are filled in; the ones before now are decoded.
    RecordingMpeg sink(CMpeg::kTypeVideo, 25000, 1000);
    CCdiMpeg frontEnd("MPV");
    frontEnd.SetMpeg(&sink);
    frontEnd.SelectStream(0xE0);
    SystemStreamWriter w;
    w.Pack(4 * 10000, 3528); // SCR 10000
    // The packet has both stamps, PTS 12000 and DTS 11000, and the DTS is queued because it says
    // when to decode. The later packet has only a PTS, and that is used in its place.
    w.Packet(0xE0, SystemStreamWriter::Header(4 * 12000, 4 * 11000), Payload(10, 0));
    for (uint8_t b : w.Bytes())
        frontEnd.PutByte(b);
    EXPECT_EQ(frontEnd.GetQueueCount(), 1);
    EXPECT_EQ(frontEnd.GetQueueHead(), 11000u);
    // A later stamp: 11900, 12800 and 13700 are filled in before 14000.
    SystemStreamWriter later;
    later.Packet(0xE0, SystemStreamWriter::Header(4 * 14000), Payload(10, 0));
    for (uint8_t b : later.Bytes())
        frontEnd.PutByte(b);
    EXPECT_EQ(frontEnd.GetQueueCount(), 5);
    // Stream time moves with the bytes of the mux rate: 47040 bytes at 3528 x 50 bytes/s are
    // 6000 units. Each time falls due as stream time passes it, one unit at a time here, and
    // the period goes on after the last stamp: 14900 and 15800 come before 16000.
    for (int i = 0; i < 20; ++i)
        frontEnd.AdvanceByBytes(2352);
    // One call is 2352 / 176400 s, or 300 units, which is no more than the shortest gap, 13700 to
    // 14000. No call therefore finds two times due, and the seven times arrive as seven decodes of
    // one unit: 11000, 11900, 12800, 13700, 14000, 14900 and 15800.
    EXPECT_EQ(sink.decodes, std::vector<int>(7, 1));
    EXPECT_EQ(frontEnd.GetQueueCount(), 0);
}

TEST_F(CdiMpegTest, TimesAcrossTheWrapOfTheStamps) {
    RecordingMpeg sink(CMpeg::kTypeVideo, 25000, 1000);
    CCdiMpeg frontEnd("MPV");
    frontEnd.SetMpeg(&sink);
    frontEnd.SelectStream(0xE0);
    // Stamps have 33 bits, so 2^33 - 4 * n stands for the time n units before zero. The SCR comes
    // out as -3000 in 32 bits.
    const uint64_t wrap = uint64_t{1} << 33;
    SystemStreamWriter w;
    w.Pack(wrap - 4 * 3000, 3528);
    w.Packet(0xE0, SystemStreamWriter::Header(wrap - 4 * 2000), Payload(10, 0));
    w.Packet(0xE0, SystemStreamWriter::Header(4 * 700), Payload(10, 0)); // after the wrap
    for (uint8_t b : w.Bytes())
        frontEnd.PutByte(b);
    // -2000, then -1100, -200 filled in, then 700: four times in order across the wrap.
    EXPECT_EQ(frontEnd.GetQueueCount(), 4);
    // As an unsigned value the head is 0xFFFFF830, far larger than the 700 queued last. A
    // comparison by size would put the two in the wrong order.
    EXPECT_EQ(frontEnd.GetQueueHead(), static_cast<uint32_t>(-2000));
    for (int i = 0; i < 20; ++i)
        frontEnd.AdvanceByBytes(2352);
    ASSERT_FALSE(sink.decodes.empty());
    int decoded = 0;
    // The units are added up because one decode may cover several. The bound is a minimum because
    // the period runs on: stream time goes from -3000 to 3000, past 1600 and 2500 as well as the
    // four queued times.
    for (int n : sink.decodes)
        decoded += n;
    EXPECT_GE(decoded, 4) << "stream time passed the wrap";
}

TEST_F(CdiMpegTest, PacketsThatDoNotFitOrEndEarlyAreHandledSafely) {
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceMpg, 2);
    RecordingMpeg sink;
    CCdiMpeg frontEnd("MPV");
    frontEnd.SetMpeg(&sink);
    frontEnd.SelectStream(0xE0);
    SystemStreamWriter w;
    // 6 bytes of start code and length, 1 byte of header and 2345 of payload make 2352, the
    // largest unit that fits. The next packet comes to 2407 and must be passed over by its length.
    w.Packet(0xE0, {0x0F}, Payload(2345, 0)); // fills the unit buffer exactly
    w.Packet(0xE0, {0x0F}, Payload(2400, 0)); // longer: skipped
    w.Packet(0xE0, {0xFF, 0xFF, 0xFF}, {});   // only stuffing
    // 0x21 announces a PTS of five bytes, but the packet has only two. The first is skipped as a
    // header byte and the other, 0x00, is handed on as payload, hence the write of one byte below.
    w.Packet(0xE0, {0x21, 0x00}, {});         // a PTS cut by the packet's end
    w.Packet(0xE0, {}, {});                   // empty
    w.Packet(0xE0, {0x0F}, {0xAB});
    for (uint8_t b : w.Bytes())
        frontEnd.PutByte(b);
    // The count is asserted because the lines below index into writes. The five are the exact fit,
    // the stuffing, the cut stamp, the empty packet and the last one.
    ASSERT_EQ(sink.writes.size(), 5u) << "the long packet is skipped";
    EXPECT_EQ(sink.writes[0], 2345);
    EXPECT_EQ(sink.writes[1], 0);
    EXPECT_EQ(sink.writes[2], 1) << "the byte of the cut time stamp is skipped, not a time";
    EXPECT_EQ(sink.writes[4], 1);
    EXPECT_EQ(sink.bytes_.back(), 0xAB) << "what follows the long packet is found again";
    EXPECT_EQ(frontEnd.GetQueueCount(), 0);
    EXPECT_NE(capture.Text().find("TOO LONG"), std::string::npos);
}

TEST_F(CdiMpegTest, APackWithMuxRateZeroKeepsTheRate) {
    RecordingMpeg sink(CMpeg::kTypeVideo, 25000, 1000);
    CCdiMpeg frontEnd("MPV");
    frontEnd.SetMpeg(&sink);
    frontEnd.SelectStream(0xE0);
    SystemStreamWriter w;
    w.Pack(0, 3528);
    // The second pack moves the SCR to 200 / 4 = 50 but brings no usable rate, so the two fields
    // have to be taken over independently of each other.
    w.Pack(4 * 50, 0);
    w.Packet(0xE0, SystemStreamWriter::Header(4 * 100), Payload(10, 0));
    for (uint8_t b : w.Bytes())
        frontEnd.PutByte(b);
    EXPECT_EQ(frontEnd.GetMuxRate(), 3528u);
    EXPECT_EQ(frontEnd.GetScrBase(), 50u);
    // 4704 bytes at the kept rate are 600 units: 50 + 600 passes the time 100.
    frontEnd.AdvanceByBytes(2352);
    EXPECT_TRUE(sink.decodes.empty());
    frontEnd.AdvanceByBytes(2352);
    EXPECT_EQ(sink.decodes.size(), 1u);
    // A first pack with rate 0: times stay at the SCR, nothing divides by zero.
    CCdiMpeg other("MPV");
    RecordingMpeg second(CMpeg::kTypeVideo, 25000, 1000);
    other.SetMpeg(&second);
    other.SelectStream(0xE0);
    SystemStreamWriter z;
    z.Pack(4 * 1000, 0);
    z.Packet(0xE0, SystemStreamWriter::Header(4 * 900), Payload(10, 0));
    for (uint8_t b : z.Bytes())
        other.PutByte(b);
    other.AdvanceByBytes(2352);
    EXPECT_EQ(other.GetMuxRate(), 0u);
    // The count is exactly one because the next time of the period, 900 + 900 = 1800, lies after
    // 1000, where stream time stands still without a rate.
    EXPECT_EQ(second.decodes.size(), 1u) << "900 is before the SCR of 1000";
    // The sink called second is declared after other and so is destroyed first. Detaching it here
    // means that other does not hold a pointer to a dead sink when its own destructor runs.
    other.SetMpeg(nullptr);
    frontEnd.SetMpeg(nullptr);
}

TEST_F(CdiMpegTest, FlagsTracesAndTheSystemEndCode) {
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceMpg, 2);
    RecordingMpeg sink;
    sink.presentResult = MpegFlags::kPic;
    CCdiMpeg frontEnd("MPV");
    frontEnd.SetMpeg(&sink);
    // What the sink's Present returns is passed on and also merged into the status, where it stays
    // until ClearFlags or Reset.
    EXPECT_EQ(frontEnd.Present(), MpegFlags::kPic);
    EXPECT_EQ(frontEnd.GetStatus(), MpegFlags::kPic);
    frontEnd.SetClock(15000000, 15000000);
    frontEnd.Present();
    // 300000 ticks at 15000000 a second are 20 ms since the previous Present, the dMSEC=20 looked
    // for below.
    frontEnd.SetClock(15000000 + 300000, 15000000);
    frontEnd.Present();
    SystemStreamWriter w;
    w.End();
    for (uint8_t b : w.Bytes())
        frontEnd.PutByte(b);
    // PIC (0x4) is still set from Present, and the end code adds 0x10400: EOI and the bit without
    // a name.
    EXPECT_EQ(frontEnd.GetStatus(), 0x10404u);
    frontEnd.SetFlags(MpegFlags::kEos | MpegFlags::kSos);
    // ClearFlags returns the status from before the clear. EOS and SOS added 0x201 to 0x10404,
    // which gives 0x10605, and only the read after it shows PIC gone.
    EXPECT_EQ(frontEnd.ClearFlags(MpegFlags::kPic), 0x10605u);
    EXPECT_EQ(frontEnd.GetStatus(), 0x10601u);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("MPV PRESENT\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MPV PRESENT dMSEC=20"), std::string::npos);
    EXPECT_NE(text.find("MPV OVERWR FLAGS PIC"), std::string::npos) << "PIC set again";
    EXPECT_NE(text.find("MPV ISO_END"), std::string::npos);
    EXPECT_NE(text.find("MPV SET FLAGS EOI"), std::string::npos);
    EXPECT_EQ(text.find("OVERWR FLAGS EOS"), std::string::npos) << "EOS may repeat";
    EXPECT_NE(text.find("MPV CLEAR FLAGS PIC"), std::string::npos);
    // Reset: back to the start and the sink cleared.
    const int clears = sink.clears;
    // The clears are counted from just before the call because SetMpeg has already caused one.
    // With the queue empty the head reads kNoTime, not zero, since zero is a valid time.
    frontEnd.Reset();
    EXPECT_EQ(sink.clears, clears + 1);
    EXPECT_EQ(frontEnd.GetStatus(), 0u);
    EXPECT_EQ(frontEnd.GetQueueHead(), CCdiMpeg::kNoTime);
    frontEnd.SetMpeg(nullptr);
}

TEST_F(CdiMpegTest, ASystemSinkGetsWholeUnits) {
    // The sink's type decides what it gets. A system sink does its own parsing, so the front end
    // hands over units with their headers, and nothing is counted as payload.
    RecordingMpeg sink(CMpeg::kTypeSystem);
    CCdiMpeg frontEnd("MPV");
    frontEnd.SetMpeg(&sink);
    frontEnd.SelectStream(0xE0);
    SystemStreamWriter w;
    w.Pack(100, 1000);
    w.Packet(0xE0, SystemStreamWriter::Header(), Payload(10, 0));
    for (uint8_t b : w.Bytes())
        frontEnd.PutByte(b);
    EXPECT_EQ(sink.bytes_, w.Bytes()) << "the pack and the packet, headers and all";
    EXPECT_EQ(frontEnd.GetPayloadCount(), 0u);
    frontEnd.SetMpeg(nullptr);
}

TEST_F(CdiMpegTest, DamagedStreamsStayInsideTheUnitBuffer) {
    // Packets with random lengths, headers and start codes in the middle, with the "mpg" trace
    // on (so that every packet is parsed): the sink never gets more than came in, and every
    // byte handed on lies inside the stream (AddressSanitizer checks the unit buffer).
    SetTraceCategoryLevel(kTraceMpg, 2);
    MessageCapture capture; // the trace goes to a file, not the terminal
    std::mt19937 random(1172);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> stream;
        for (int unit = 0; unit < 40; ++unit) {
            const uint8_t codes[] = {0xBA, 0xBB, 0xBC, 0xBE, 0xBF, 0xC0, 0xE0, 0xB9, 0x00, 0xF1};
            // No length is written after the code. The parser takes the next two bytes of the body
            // for it, so lengths are random and often reach over the start codes that follow.
            stream.insert(stream.end(), {0x00, 0x00, 0x01, codes[random() % 10]});
            // About a third of the bodies have up to 2999 bytes, more than the 2352 that a unit
            // may have; the others stay under 40 so that start codes follow closely.
            const size_t body = random() % 3 == 0 ? random() % 3000 : random() % 40;
            for (size_t i = 0; i < body; ++i)
                stream.push_back(random() % 5 == 0   ? 0xFF
                                 : random() % 7 == 0 ? 0
                                                     : static_cast<uint8_t>(random()));
        }
        RecordingMpeg sink(CMpeg::kTypeVideo, 25000, 1000);
        CCdiMpeg frontEnd("MPV");
        frontEnd.SetMpeg(&sink);
        frontEnd.SelectStream(0xE0);
        std::vector<uint16_t> words(stream.size() / 2);
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = static_cast<uint16_t>(stream[2 * i] << 8 | stream[2 * i + 1]);
        // Chunks of 1 to 600 words end anywhere in a unit, and stream time advances after each, so
        // times also fall due while a unit is half collected.
        for (size_t i = 0; i < words.size();) {
            const size_t n = std::min<size_t>(1 + random() % 600, words.size() - i);
            frontEnd.PutWords(words.data() + i, static_cast<int>(n));
            frontEnd.AdvanceByBytes(2352);
            i += n;
        }
        EXPECT_LE(sink.bytes_.size(), stream.size());
        EXPECT_LE(frontEnd.GetQueueCount(), CCdiMpeg::kQueueSize);
        frontEnd.SetMpeg(nullptr);
    }
}

} // namespace
