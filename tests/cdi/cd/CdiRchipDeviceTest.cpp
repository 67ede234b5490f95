// The RCHIP through the bus and its poll on generated discs: PORT commands and their replies
// read most significant byte first, the sector, TOC and subcode copies read by DMARD, the disc
// type one sector time after a query, the audio path, null sectors, and unimplemented offsets.
#include "CdTestSupport.h"

#include "cdi/cd/CdiRchipDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cdtest;
using script::Irq;
using script::kFault;
using script::kNoIrq;
using script::Op;
using Row = script::ScriptRow;

namespace {

constexpr uint32_t kBase = 0x330000;
constexpr uint32_t MODE = 0x09, STAT = 0x10, PORT = 0x13, DMARD = 0x18, R0F = 0x0F, DMAWR = 0x26;
const uint32_t kIrq = Irq(5, 100); // cleared when acknowledged

// There is no SLAVE here, since the chip itself commands the drive through PORT. The joined
// attribute string is a temporary that ends with the call of the base constructor.
struct Rchip : CdMachine {
    explicit Rchip(const char* version = "ver=2000")
        : CdMachine(&CCdiRchipDevice::s_classRecord, kBase, nullptr, 0,
                    (std::string("level=5 vec=100 ") + version).c_str()) {}
    CCdiRchipDevice* Device() { return CdMachine::Device<CCdiRchipDevice>(); }
    void Run(const std::vector<Row>& rows) {
        script::RunScript(emu, kBase, rows.data(), rows.size());
    }
    // Command byte and arguments go to the same register, and a command runs once its last
    // argument has arrived. A list with too few bytes would leave the chip taking the next command
    // for an argument.
    void Port(std::initializer_list<uint32_t> bytes) {
        for (uint32_t byte : bytes)
            WriteByte(kBase + PORT, byte);
    }
    // An empty port reads 0xFF, so asking for more bytes than a reply has does no harm and shows
    // that nothing else follows. A 0xFF alone does not mark the end, as the reply to 0xE0 has one
    // in its middle.
    std::vector<uint32_t> Replies(int count) {
        std::vector<uint32_t> bytes;
        for (int i = 0; i < count; ++i)
            bytes.push_back(ReadByte(kBase + PORT));
        return bytes;
    }
    void Acknowledge() {
        script::RunScript(emu, kBase,
                          {
                              {0, Op::Ack, 8, 0, 0}
        });
    }
    // The sector buffer through DMARD after a READ command.
    std::vector<uint8_t> ReadBuffer() {
        // The READ command sets the reading back to the start of the buffer, so the same content
        // can be read again. Each word gives its high byte first, and 1170 words make 2340 bytes
        // in sector order.
        Port({0x98});
        std::vector<uint8_t> bytes;
        for (int i = 0; i < 1170; ++i) {
            const uint32_t word = ReadWord(kBase + DMARD);
            bytes.push_back(static_cast<uint8_t>(word >> 8));
            bytes.push_back(static_cast<uint8_t>(word));
        }
        return bytes;
    }
};

TEST(CdiRchipDeviceTest, ResetValuesVersionAndDriveCode) {
    Rchip m;
    ASSERT_TRUE(m.built);
    EXPECT_EQ(m.Device()->GetVersion(), 0x2000);
    EXPECT_EQ(m.GetDrive()->GetDriveCode(), 0x120);
    CStringFormatter out;
    m.Device()->FormatAttributes(out, "");
    EXPECT_NE(std::string(out.GetText().GetText()).find("ver=2000"), std::string::npos);
    SetTraceCategoryLevel(kTraceDev, 2);
    MessageCapture capture;
    // Unlike the DSP, this chip answers unimplemented byte and word offsets with 0 and a message
    // instead of a fault. Only the long access ends in kFault.
    m.Run({
        {0, Op::RB, STAT,  0, 0x80  },
        {0, Op::RB, PORT,  0, 0xFF  },
        {0, Op::RB, MODE,  0, 0     },
        {0, Op::RB, 0x00,  0, 0     },
        {0, Op::RW, 0x02,  0, 0     },
        {0, Op::WB, 0x01,  1, 0     },
        {0, Op::WW, 0x04,  1, 0     },
        {0, Op::WW, DMAWR, 1, 0     }, // ignored without a trace
        {0, Op::RL, 0x00,  0, kFault}, // longs follow the device base
        {0, Op::RW, DMARD, 0, 0xFFFF}, // nothing to read
    });
    const std::string text = DeviceLines(capture.Text());
    for (const char* line :
         {"UNIMPLEMENTED RCHIP RD.B 00000000\n", "UNIMPLEMENTED RCHIP RD.W 00000002\n",
          "UNIMPLEMENTED RCHIP WR.B 00000001\n", "UNIMPLEMENTED RCHIP WR.W 00000004\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    // The write to DMAWR at 0x26 must leave no message, so its offset may not turn up anywhere in
    // the log.
    EXPECT_EQ(text.find("00000026"), std::string::npos);
}

TEST(CdiRchipDeviceTest, RepliesAreReadMostSignificantByteFirst) {
    Rchip m("ver=2012");
    // The version is handed out in halves: 0xE1 gives the 0x20 of 2012, and 0xE2 further down
    // gives the 0x12. The acknowledge drops the request while the reply is still unread; STAT
    // tells whether bytes wait, with 0x00 for waiting and 0x80 for empty.
    m.Run({
        {0, Op::WB,  PORT, 0xE1, 0     },
        {0, Op::Irq, 8,    0,    kIrq  },
        {0, Op::Ack, 8,    0,    0     },
        {0, Op::Irq, 8,    0,    kNoIrq},
        {0, Op::RB,  STAT, 0,    0x00  },
        {0, Op::RB,  PORT, 0,    0xE1  },
        {0, Op::RB,  PORT, 0,    0x20  },
        {0, Op::RB,  PORT, 0,    0xFF  },
        {0, Op::RB,  STAT, 0,    0x80  },
        {0, Op::RB,  PORT, 0,    0xFF  },
    });
    m.Port({0xE0});
    EXPECT_EQ(m.Replies(6), (std::vector<uint32_t>{0xE0, 0x00, 0xFF, 0x55, 0xAA, 0xFF}));
    m.Port({0xE2});
    EXPECT_EQ(m.Replies(3), (std::vector<uint32_t>{0xE2, 0x12, 0xFF}));
    m.Port({0xE3});
    EXPECT_EQ(m.Replies(2), (std::vector<uint32_t>{0xE3, 0x00}));
}

TEST(CdiRchipDeviceTest, PlayAnswersEachSectorWithItsFormAndSubheader) {
    Rchip m;
    const AdpcmDisc disc = MakeAdpcmDisc(0x05, 2);
    ASSERT_TRUE(m.InsertDisc(disc.disc));
    m.Port({0x28, 0x00, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44}); // from 00:02:00
    EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeCdi);
    m.Run({
        {SectorTime(1), Op::Irq, 8,    0, kNoIrq},
        {SectorTime(2), Op::Irq, 8,    0, kIrq  },
        {SectorTime(2), Op::RB,  MODE, 0, 2     },
    });
    // The first byte gives the form, 0x31 for form 1 and 0x32 for form 2. The subheader's file,
    // channel, submode and coding bytes follow.
    EXPECT_EQ(m.Replies(6), (std::vector<uint32_t>{0x31, 0x00, 0x00, 0x08, 0x00, 0xFF}))
        << "form 1 data of file 0";
    // The 2324 bytes after the subheader; the rest of the buffer keeps what it held.
    std::vector<uint8_t> expected(disc.disc.sectors[0].begin() + 24,
                                  disc.disc.sectors[0].begin() + 24 + 2324);
    // The sector fills 2324 of the buffer's 2340 bytes. The other 16 are still 0 because nothing
    // has been copied since the machine was built.
    expected.resize(2340, 0);
    EXPECT_EQ(m.ReadBuffer(), expected);
    EXPECT_EQ(m.ReadWord(kBase + DMARD), 0xFFFFu) << "1170 words, then none";
    // Further on, the interleave's form-2 audio and form-1 data sectors.
    m.Port({0x28, 0x00, 0x02, 0x64, 0, 0, 0, 0}); // 00:02:64, block 64
    // The new play command starts the two sector times over, so block 64 arrives at 4 and block 65
    // at 5. The coding byte 0x05 of the sound sector is the one the disc was made with.
    m.AdvanceTo(SectorTime(4));
    EXPECT_EQ(m.Replies(5), (std::vector<uint32_t>{0x32, 0x05, 0x00, 0x64, 0x05}));
    m.AdvanceTo(SectorTime(5));
    EXPECT_EQ(m.Replies(5), (std::vector<uint32_t>{0x31, 0x05, 0x01, 0x48, 0x00}));
}

TEST(CdiRchipDeviceTest, TheAudioCommandPlaysTheLastCopiedSector) {
    Rchip m;
    const AdpcmDisc disc = MakeAdpcmDisc(0x05, 1);
    ASSERT_TRUE(m.InsertDisc(disc.disc));
    m.Port({0x28, 0x00, 0x02, 0x64, 0, 0, 0, 0});
    m.AdvanceTo(SectorTime(2));
    m.Port({0x60}); // STOP replies 0x90
    EXPECT_EQ(m.Replies(2), (std::vector<uint32_t>{0x90, 0xFF}));
    SetTraceLevel(3);
    MessageCapture capture;
    // The drive is stopped by now, so the sound has to come from the sector copied earlier. It
    // starts at sector time 2 and lasts 8, which is why the loop runs to 10 before the message of
    // its end is looked for.
    m.Port({0x91});
    EXPECT_TRUE(m.audio.GetSamples() == PlayerPcm(disc.sound, 0));
    EXPECT_EQ(m.GetDrive()->GetAudioPeriod(), 8);
    for (uint32_t n = 3; n <= 10; ++n)
        m.AdvanceTo(SectorTime(n));
    EXPECT_NE(capture.Text().find("RCHIP AUDIO\n"), std::string::npos) << "the audio done";
}

TEST(CdiRchipDeviceTest, TheTocCopiesTheWholeSector) {
    Rchip m;
    ASSERT_TRUE(m.InsertDisc(MakeSyntheticDisc(300)));
    m.Port({0x21});
    m.AdvanceTo(SectorTime(2));
    EXPECT_EQ(m.Replies(2), (std::vector<uint32_t>{0x41, 0xFF}));
    uint8_t toc[2352] = {};
    BuildToc(toc, 1, 0, false, (m.Image().GetSize() + 74) / 75 * 75);
    // The copy starts at byte 0, unlike that of a data sector, so the buffer holds the first 2340
    // of the 2352 bytes and the last 12 are left out.
    EXPECT_EQ(m.ReadBuffer(), std::vector<uint8_t>(toc, toc + 2340));
    EXPECT_EQ(m.ReadByte(kBase + MODE), 0u);
}

TEST(CdiRchipDeviceTest, TheDiscTypeFollowsItsQueryOneSectorTimeLater) {
    const struct {
        const char* version;
        bool disc;
        uint32_t type;
    } rows[] = {
        {"ver=2000", true,  0x89},
        {"ver=2000", false, 0x8F},
        {"ver=3000", true,  0x8F}, // a drive code without a disc type
    };
    for (const auto& row : rows) {
        // The version sets the drive code when the machine is built, so each row needs a machine
        // of its own.
        Rchip m(row.version);
        if (row.disc) {
            ASSERT_TRUE(m.InsertDisc(MakeSyntheticDisc(300)));
        }
        m.AdvanceTo(SectorTime(2)); // the insertion's change report went by unasked
        m.Port({0x58});
        // The query is answered at once with 0x80 in place of a type, and the real one follows as
        // a second reply with the same first byte. With no disc in the drive that type is 0x8F.
        EXPECT_EQ(m.Replies(3), (std::vector<uint32_t>{0x60, 0x80, 0xFF})) << row.version;
        m.AdvanceTo(SectorTime(3));
        EXPECT_EQ(m.Replies(3), (std::vector<uint32_t>{0x60, row.type, 0xFF})) << row.version;
    }
}

TEST(CdiRchipDeviceTest, CdDaCopiesTheSubcodeAndAnUnreadableSectorCopiesAndRepliesNothing) {
    Rchip m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    m.Port({0x30, 0x00, 0x02, 0x00, 0, 0, 0}); // 00:02:00
    m.AdvanceTo(SectorTime(2));
    EXPECT_EQ(m.Replies(5), (std::vector<uint32_t>{0x38, 0x00, 0x02, 0x00, 0xFF}));
    const std::vector<uint8_t> buffer = m.ReadBuffer();
    // The Q bytes start at byte 12 of the buffer: control at 12, track and index next, then
    // minutes at 15 and seconds at 16. For 00:02:00 that puts 0x02 at 16.
    EXPECT_EQ(buffer[12], 0x01) << "Q control of an audio transfer";
    EXPECT_EQ(buffer[16], 0x02);
    // From 00:06:00, past the disc's end: the once-a-second delivery holds no sector.
    m.Port({0x30, 0x00, 0x06, 0x00, 0, 0, 0});
    m.AdvanceTo(SectorTime(4));
    EXPECT_EQ(script::RequestOf(m.emu, 8), kIrq) << "only the reply of the first transfer";
    // Reading the reply bytes did not drop the first request; only an acknowledge does. It has to
    // be cleared here, or the last check could not tell an old request from a new one.
    m.Acknowledge();
    EXPECT_EQ(m.ReadByte(kBase + STAT), 0x80u);
    EXPECT_EQ(m.ReadBuffer(), buffer) << "nothing copied";
    EXPECT_EQ(script::RequestOf(m.emu, 8), kNoIrq);
}

TEST(CdiRchipDeviceTest, RawCopiesTheSectorFromItsHeaderAndCommandsStopOrAreUnknown) {
    Rchip m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    SetTraceLevel(3);
    MessageCapture capture;
    m.Port({0x38, 0x00, 0x02, 0x00, 0, 0, 0, 0}); // RAW
    m.AdvanceTo(SectorTime(2));
    EXPECT_EQ(m.ReadByte(kBase + MODE), 2u);
    // RAW keeps the header and subheader, starting at byte 12, where the play command starts at
    // 24. The 2340 bytes fill the buffer exactly.
    EXPECT_EQ(m.ReadBuffer(),
              std::vector<uint8_t>(disc.sectors[0].begin() + 12, disc.sectors[0].end()));
    m.Port({0x40}); // ABORT, over the unread reply of the sector
    EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeStopped);
    EXPECT_EQ(m.Replies(2), (std::vector<uint32_t>{0x90, 0xFF}));
    // The unknown 0x77 takes no arguments, so the next byte is read as a new command. 0x47 does
    // take four, and is logged as one line together with them.
    m.Port({0x77, 0x47, 1, 2, 3, 4});
    m.WriteByte(kBase + R0F, 0x5A);
    const std::string text = capture.Text();
    for (const char* line :
         {"RCHIP RAW 000200 00000000\n", "RCHIP PORT => OVERWRITE\n", "RCHIP ABORT\n",
          "UNKNOWN RCHIP CMD 77\n", "RCHIP PORT <= $4701020304\n", "RCHIP R0F <= 5A\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

} // namespace
