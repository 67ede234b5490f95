// The DSP CD interface through the bus and its poll, with a SLAVE stand-in starting the drive
// on generated discs: commands and 24-bit replies, modes and the sector-time stop, data and
// subcode buffers read by command and by DMA, times, memory writes, controller-fed audio from
// its two audio buffers with the PCM the generator expects, and the accesses it refuses.
#include "CdTestSupport.h"

#include "cdi/cd/CdiDspDevice.h"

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

constexpr uint32_t kBase = 0x310000;
constexpr uint32_t ICR = 0x01, CVR = 0x03, ISR = 0x05, IVR = 0x07, HSB = 0x0B, MSB = 0x0D,
                   LSB = 0x0F;
const uint32_t kIrq = Irq(2, 0x38 + 2, true); // vector offset 0x38 plus the level

// The device under test sits at kBase beside a SLAVE that owns the drive's start, so a test needs
// both a DSP mode and a Play. The helpers go through byte accesses on the bus, as a program would,
// while Device() gives a direct look at status and memory.
struct Dsp : CdMachine {
    Dsp() : CdMachine(&CCdiDspDevice::s_classRecord, kBase, "slave", 0x2100, "level=2") {}
    CCdiDspDevice* Device() { return CdMachine::Device<CCdiDspDevice>(); }
    void Run(const std::vector<Row>& rows) {
        script::RunScript(emu, kBase, rows.data(), rows.size());
    }
    // A command with the value written before it (none: no data word written).
    void Command(uint8_t command, int64_t value = -1) {
        // The data word has to be in place before the write to CVR, because that write starts the
        // command with the value as its argument. Values are zero or more, so the wider signed
        // type leaves -1 free to mean that no word is written.
        if (value >= 0)
            Word(static_cast<uint32_t>(value));
        WriteByte(kBase + CVR, command);
    }
    // One word takes three byte writes, high byte first: 0x1701 goes out as 0x00, 0x17, 0x01.
    // Commands that take several words get them as repeated calls after the command byte.
    void Word(uint32_t value) {
        WriteByte(kBase + HSB, value >> 16 & 0xFF);
        WriteByte(kBase + MSB, value >> 8 & 0xFF);
        WriteByte(kBase + LSB, value & 0xFF);
    }
    uint32_t Reply() {
        // The two upper bytes are read in statements of their own because C++ does not fix the
        // order in which the operands of | are evaluated. With three reads in one expression LSB
        // could be read first, and reading these registers uses up reply words.
        const uint32_t high = ReadByte(kBase + HSB), middle = ReadByte(kBase + MSB);
        return high << 16 | middle << 8 | ReadByte(kBase + LSB);
    }
    // The SLAVE's CD-i play command at a sector.
    void Play(int32_t sector) {
        // The time counts from 00:00:00 at 75 sectors a second, so block 0 of an image is sector
        // 150. That gives 00:02:00, sent as 0xE1, 0x00, 0x02, 0x00.
        const uint32_t msf = SectorToBcdMsf(sector);
        for (uint32_t byte : {0xE1u, msf >> 16, msf >> 8 & 0xFF, msf & 0xFF})
            WriteByte(kControllerBase + 7, byte);
    }
};

// Joins byte pairs high byte first, the form in which the device holds a sector. From byte 12,
// 1170 words reach exactly the end, as 12 + 2 * 1170 = 2352; the indices are not checked, so a
// caller must stay within that.
std::vector<uint16_t> SectorWords(const RawSector& sector, size_t from, size_t count) {
    std::vector<uint16_t> words;
    for (size_t i = 0; i < count; ++i)
        words.push_back(
            static_cast<uint16_t>(sector[from + 2 * i] << 8 | sector[from + 2 * i + 1]));
    return words;
}

TEST(CdiDspDeviceTest, ResetValuesAndTheAccessesItRefuses) {
    Dsp m;
    ASSERT_TRUE(m.built);
    EXPECT_EQ(m.Controller()->GetDisc(), m.GetDrive()) << "the SLAVE shares the drive";
    EXPECT_EQ(m.Device()->GetBufferMask(), 0x1004);
    SetTraceCategoryLevel(kTraceDev, 2);
    MessageCapture capture;
    // A row holds a time, an operation, a register offset, the value written and the result
    // expected. The order matters for IVR, which reads 0xFF until the 0x40 is stored. A fault can
    // depend on direction as well as offset: ISR can be read but faults on a write.
    m.Run({
        {0, Op::RB, ICR,  0,    0x00  },
        {0, Op::RB, CVR,  0,    0x00  },
        {0, Op::RB, ISR,  0,    0x02  },
        {0, Op::RB, IVR,  0,    0xFF  },
        {0, Op::RB, HSB,  0,    0xFF  },
        {0, Op::WB, IVR,  0x40, 0     },
        {0, Op::RB, IVR,  0,    0x40  },
        {0, Op::WB, ISR,  0,    kFault},
        {0, Op::RB, 0x02, 0,    kFault},
        {0, Op::RW, 0x00, 0,    kFault},
        {0, Op::WW, 0x02, 0,    kFault},
        {0, Op::RL, 0x04, 0,    kFault},
    });
    const std::string text = DeviceLines(capture.Text());
    // The logged addresses are offsets from kBase, so 00000005 is the refused write to ISR. Each
    // line is searched for on its own, which leaves the order of the messages unchecked.
    for (const char* line : {"DSP BUS ERROR WR.B 00000005\n", "DSP BUS ERROR RD.B 00000002\n",
                             "DSP BUS ERROR RD.W 00000000\n", "DSP BUS ERROR WR.W 00000002\n",
                             "DSP BUS ERROR RD.L 00000004\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

TEST(CdiDspDeviceTest, ModeOneTakesTheNextSectorAndTurnsTheSelectionOnAgain) {
    Dsp m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    // Mode 2 comes first so that the check after mode 1 means something: the selection has to be
    // seen off before it can be seen to come on again.
    m.Command(0x8E, 2); // the drive's selection off
    EXPECT_FALSE(m.GetDrive()->IsFileSelect());
    m.Command(0x8E, 1);
    m.Play(150);
    SetTraceLevel(3);
    MessageCapture capture;
    // The first sector is due two sector times after the play command. The row at one sector time
    // makes sure the interrupt does not come early.
    m.Run({
        {SectorTime(1), Op::Irq, 8, 0, kNoIrq},
        {SectorTime(2), Op::Irq, 8, 0, kIrq  },
    });
    EXPECT_NE(capture.Text().find("DSP SELECTNEXT\n"), std::string::npos);
    EXPECT_TRUE(m.GetDrive()->IsFileSelect());
    EXPECT_TRUE(m.GetDrive()->IsAudioSelect());
    EXPECT_EQ(m.Device()->GetStatus(), 0x0004) << "the data buffer at 7229";
    // The low part of the mask went from 4 at reset to 1 because it names the buffer to be filled
    // next, and buffer 4 has just been filled. The 0x1000 stays, since no subcode buffer was used.
    EXPECT_EQ(m.Device()->GetBufferMask(), 0x1001);
    // The status comes back as two words, and bit 0 of ISR stays set while a word is waiting.
    // Reading the status also clears it and drops the interrupt request, so the next sector is
    // flagged on its own.
    m.Command(0x93);
    EXPECT_EQ(m.ReadByte(kBase + ISR) & 1, 1u);
    EXPECT_EQ(m.Reply(), 0x000004u);
    EXPECT_EQ(m.Reply(), 0x000000u);
    EXPECT_EQ(m.ReadByte(kBase + ISR) & 1, 0u);
    EXPECT_EQ(script::RequestOf(m.emu, 8), kNoIrq) << "the status was read";
    // The buffer read by command: the sector from its header on.
    m.Command(0x9A, CCdiDspDevice::kDataBuffer4);
    std::vector<uint16_t> words;
    // Each reply is 24 bits wide with the sector word in the low 16, which the cast keeps. The
    // loop must read all 1170 words for the check of ISR after it to hold.
    for (int i = 0; i < 1170; ++i)
        words.push_back(static_cast<uint16_t>(m.Reply()));
    EXPECT_EQ(words, SectorWords(disc.sectors[0], 12, 1170));
    EXPECT_EQ(m.ReadByte(kBase + ISR) & 1, 0u) << "no word left";
    // The next sector goes to the other data buffer.
    m.AdvanceTo(SectorTime(3));
    EXPECT_EQ(m.Device()->GetStatus(), 0x0001);
    EXPECT_EQ(m.Device()->PeekWord(CCdiDspDevice::kDataBuffer1),
              SectorWords(disc.sectors[1], 12, 1)[0]);
}

TEST(CdiDspDeviceTest, AFileIsReadInOrderThroughBothDataBuffers) {
    Dsp m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    // The select command takes its four words after the command byte, not before it. The file
    // number is in the upper byte of the first word, so 0x0100 is file 1; the next two words form
    // the channel mask and the last is the audio channel mask, here empty.
    m.Command(0x9D);
    for (uint32_t w : {0x000100u, 0x00FFFFu, 0x00FFFFu, 0x000000u}) // file 1, every channel
        m.Word(w);
    m.Command(0x8E, 1);
    m.Play(static_cast<int32_t>(150 + disc.dataFileBlock));
    for (uint32_t n = 0; n < disc.dataFileSectors; ++n) {
        SCOPED_TRACE(n);
        // Each pass takes up one sector time and reads both the status and the buffer before the
        // next sector arrives. Without the status read the flags would add up, and the comparison
        // with a single bit would fail from the second sector on.
        m.AdvanceTo(SectorTime(2 + n));
        EXPECT_EQ(script::RequestOf(m.emu, 8), kIrq);
        const uint32_t filled = n % 2 == 0 ? 0x0004 : 0x0001;
        m.Command(0x93);
        EXPECT_EQ(m.Reply(), filled);
        EXPECT_EQ(m.Reply(), 0u);
        EXPECT_EQ(script::RequestOf(m.emu, 8), kNoIrq);
        const uint32_t buffer =
            filled == 0x0004 ? CCdiDspDevice::kDataBuffer4 : CCdiDspDevice::kDataBuffer1;
        m.Command(0x9A, buffer);
        std::vector<uint16_t> words;
        for (int i = 0; i < 1170; ++i)
            words.push_back(static_cast<uint16_t>(m.Reply()));
        EXPECT_EQ(words, SectorWords(disc.sectors[disc.dataFileBlock + n], 12, 1170));
    }
    // The last pass cleared the status, so a 0 here shows that no further sector was delivered
    // after the file's last one.
    m.AdvanceTo(SectorTime(2 + disc.dataFileSectors));
    EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeStopped) << "the file's end";
    EXPECT_EQ(m.Device()->GetStatus(), 0);
}

TEST(CdiDspDeviceTest, TheTocArrivesInTheSubcodeBuffers) {
    Dsp m;
    ASSERT_TRUE(m.InsertDisc(MakeSyntheticDisc(300)));
    m.Command(0x8E, 2);
    for (uint32_t byte : {0xC0u, 0u, 0u, 0u}) // the SLAVE's TOC command
        m.WriteByte(CdMachine::kControllerBase + 7, byte);
    uint8_t toc[2352] = {};
    // The size is rounded up to whole seconds of 75 sectors: 300 stays 300, while 301 would become
    // 375.
    BuildToc(toc, 1, 0, false, (m.Image().GetSize() + 74) / 75 * 75);
    for (uint32_t n = 0; n < 4; ++n) {
        m.AdvanceTo(SectorTime(2 + n));
        const uint32_t buffer =
            n % 2 == 0 ? CCdiDspDevice::kSubcodeBuffer1000 : CCdiDspDevice::kSubcodeBuffer2000;
        // Rows are 5 bytes long, and the first two requests both give row 0. So n = 0 and 1 use
        // offset 0, n = 2 uses offset 5 and n = 3 offset 10. The buffers alternate all the same,
        // which leaves row 0 in both until the third request.
        const uint8_t* row = toc + 5 * (n > 0 ? n - 1 : 0); // the first request counts as 0
        EXPECT_EQ(m.Device()->PeekWord(buffer + 0), row[0]) << n;
        EXPECT_EQ(m.Device()->PeekWord(buffer + 2), row[1]) << n;
        EXPECT_EQ(m.Device()->PeekWord(buffer + 3), 0xA0) << n;
        EXPECT_EQ(m.Device()->PeekWord(buffer + 7), row[2]) << n;
        EXPECT_EQ(m.Device()->PeekWord(buffer + 9), row[4]) << n;
    }
}

TEST(CdiDspDeviceTest, InModeZeroTheFirstSectorTimeStopsAndFlagsADataBuffer) {
    Dsp m;
    // The scripted image records what the drive asks of it, so an empty request list proves that
    // the stop came before a read. No mode command is sent, which leaves the device in mode 0; the
    // status still flags buffer 4, although nothing was copied.
    CScriptedDisc image;
    m.GetDrive()->SetDisc(&image);
    m.Play(150);
    m.Run({
        {SectorTime(1), Op::Irq, 8, 0, kNoIrq},
        {SectorTime(2), Op::Irq, 8, 0, kIrq  },
    });
    EXPECT_TRUE(image.requests.empty()) << "stopped before any sector";
    EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeStopped);
    m.Command(0x93);
    EXPECT_EQ(m.Reply(), 0x000004u);
    // The image is declared after the machine and so is destroyed before it. Taking it out here
    // keeps the drive from holding a pointer to a dead object while the machine is torn down.
    m.GetDrive()->SetDisc(nullptr);
}

TEST(CdiDspDeviceTest, SectorTimesComeBackAsBcdWords) {
    Dsp m;
    ASSERT_TRUE(m.InsertDisc(MakeSyntheticDisc(300)));
    m.Command(0x8E, 1);
    m.Play(150);
    m.AdvanceTo(SectorTime(2));
    m.Command(0x9A, 70); // the delivered sector, 00:02:00
    EXPECT_EQ(m.Reply(), 0x020000u) << "seconds in the first word, minutes below";
    EXPECT_EQ(m.Reply(), 0x000000u) << "frames in the second";
    // Both addresses give two words in the same layout. For 00:02:01 the seconds stand in the top
    // byte of the first word, and the frame 1 in the middle byte of the second, hence 0x000100.
    m.Command(0x9A, 64); // the next one, 00:02:01
    EXPECT_EQ(m.Reply(), 0x020000u);
    EXPECT_EQ(m.Reply(), 0x000100u);
}

TEST(CdiDspDeviceTest, MemoryWritesAndTheAttenuationCommand) {
    Dsp m;
    SetTraceLevel(3);
    MessageCapture capture;
    m.Command(0x9B, 76); // the next four words make the command 0xF0
    for (uint32_t w : {0x11u, 0x22u, 0x33u, 0x44u})
        m.Word(w);
    EXPECT_NE(capture.Text().find("DSP WRATTEN 000011 000022 000033 000044\n"), std::string::npos)
        << capture.Text();
    EXPECT_NE(capture.Text().find("DSP CMD F0 000011 000022 000033 000044\n"), std::string::npos);
    // A write command sets a start address and each word then goes to the next one, so 0x1234
    // lands at 3670 and 0xABCD at 3671. A read from the same start returns them in the same order.
    m.Command(0x9B, 3670);
    for (uint32_t w : {0x1234u, 0xABCDu})
        m.Word(w);
    EXPECT_EQ(m.Device()->PeekWord(3670), 0x1234);
    EXPECT_EQ(m.Device()->PeekWord(3671), 0xABCD);
    m.Command(0x9A, 3670);
    EXPECT_EQ(m.Reply(), 0x1234u);
    EXPECT_EQ(m.Reply(), 0xABCDu);
}

TEST(CdiDspDeviceTest, AnUnknownBufferRepliesNothing) {
    Dsp m;
    MessageCapture capture;
    // The data buffer at 6010 holds 1170 words and ends at 7179, so 7180 is the first address past
    // it and still below the other one at 7229. It is logged in hexadecimal as 1C0C.
    m.Command(0x9A, 7180);
    EXPECT_NE(capture.Text().find("DCP UNKNOWN BUFFER @1C0C\n"), std::string::npos)
        << capture.Text();
    EXPECT_EQ(m.ReadByte(kBase + ISR) & 1, 0u);
}

TEST(CdiDspDeviceTest, SelectSetsFileAndChannelsOfTheDrive) {
    Dsp m;
    m.Command(0x9D);
    // The second word is the upper half of the channel mask and the third the lower: 0x8000 and
    // 0x0003 make 0x80000003. No disc is needed, as the drive takes the selection at once.
    for (uint32_t w : {0x000500u, 0x008000u, 0x000003u, 0x000002u})
        m.Word(w);
    EXPECT_EQ(m.GetDrive()->GetFile(), 5);
    EXPECT_EQ(m.GetDrive()->GetChannelMask(), 0x80000003u);
    EXPECT_EQ(m.GetDrive()->GetAudioChannelMask(), 2);
}

TEST(CdiDspDeviceTest, SubcodeBuffersLieInsideTheFirstDataBufferAndADataSectorOverwritesThem) {
    Dsp m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    m.Command(0x8E, 2);
    m.Play(150);
    // The status is left unread between the two sectors, so their bits add up: 0x1000 and 0x2000
    // give 0x3000.
    m.AdvanceTo(SectorTime(2));
    m.AdvanceTo(SectorTime(3));
    EXPECT_EQ(m.Device()->GetStatus(), 0x3000) << "both subcode buffers";
    // The Q bytes of 00:02:00 and 00:02:01, one a word, then a 0 word.
    const std::vector<uint16_t> first = {0x41, 0x01, 0x01, 0x00, 0x02,
                                         0x00, 0x00, 0x00, 0x02, 0x00};
    for (uint32_t i = 0; i < 10; ++i) {
        EXPECT_EQ(m.Device()->PeekWord(CCdiDspDevice::kSubcodeBuffer1000 + i), first[i]) << i;
    }
    EXPECT_EQ(m.Device()->PeekWord(CCdiDspDevice::kSubcodeBuffer1000 + 10), 0);
    // Word 5 is the frame of the time within the track, and word 9 that of the time on the disc.
    // Each Q byte takes a word of its own.
    EXPECT_EQ(m.Device()->PeekWord(CCdiDspDevice::kSubcodeBuffer2000 + 5), 0x01) << "frame 1";
    // Two data sectors: 7229, then 6010, whose words cover both subcode buffers.
    m.Command(0x8E, 5);
    m.AdvanceTo(SectorTime(4));
    m.AdvanceTo(SectorTime(5));
    // The drive kept running through the mode change. Block 0 arrived at sector time 2, so block 3
    // arrives at 5 and is the one that lands in the buffer at 6010.
    const std::vector<uint16_t> words = SectorWords(disc.sectors[3], 12, 1170);
    for (uint32_t at : {uint32_t{CCdiDspDevice::kSubcodeBuffer1000},
                        uint32_t{CCdiDspDevice::kSubcodeBuffer2000}}) {
        // The sector's words start at 6010, so the index is the distance of the subcode buffer
        // from there. The 11 words include the closing 0 word, which must be overwritten as well.
        for (uint32_t i = 0; i < 11; ++i)
            EXPECT_EQ(m.Device()->PeekWord(at + i), words[at - CCdiDspDevice::kDataBuffer1 + i]);
    }
}

TEST(CdiDspDeviceTest, DmaReadsADataBufferIntoMemory) {
    Dsp m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    m.Command(0x8E, 1);
    // Sector 166 is block 16 of the image, the one compared below. The transfer count is in words,
    // so 1170 of them fill 2340 bytes of memory.
    m.Play(166);
    m.AdvanceTo(SectorTime(2));
    m.Command(0x97, CCdiDspDevice::kDataBuffer4); // the link connects to channel 1
    m.StartDmaToMemory(0x20000, 1170);            // and the transfer runs at once
    EXPECT_EQ(m.DmaStatus() & 0x90, 0x80u);
    std::vector<uint8_t> moved(2340);
    for (uint32_t i = 0; i < 2340; ++i)
        moved[i] = m.Ram().PeekByte(0x20000 + i);
    EXPECT_EQ(moved, std::vector<uint8_t>(disc.sectors[16].begin() + 12, disc.sectors[16].end()));
    m.Command(0x99);
    m.StartDmaToMemory(0x30000, 4);
    EXPECT_EQ(m.DmaStatus() & 0x88, 0x08u) << "without the link the channel waits";
}

TEST(CdiDspDeviceTest, TheAudioBuffersPlayInTurnAndThenRunOut) {
    Dsp m;
    const AdpcmDisc disc = MakeAdpcmDisc(0x05, 2);
    // Loads the k-th sound sector into an audio buffer. Sound sectors lie four blocks apart from
    // firstBlock on, and the copy starts at the header in byte 12, giving 1170 words.
    auto put = [&](uint32_t buffer, size_t k) {
        m.Command(0x9B, buffer);
        const RawSector& sector = disc.disc.sectors[disc.firstBlock + 4 * k];
        for (size_t i = 12; i < 2352; i += 2)
            m.Word(uint32_t{sector[i]} << 8 | sector[i + 1]);
    };
    put(CCdiDspDevice::kAudioBuffer10, 0);
    // Filling a buffer does not make it playable: 0x88 and 0x89 mark the first and the second as
    // ready. Both are marked before 0x95 starts the audio, so the second can follow the first
    // without a gap.
    m.Command(0x88);
    put(CCdiDspDevice::kAudioBuffer40, 1);
    m.Command(0x89);
    m.Command(0x95, 0x1701);
    // A played buffer is a status bit without an interrupt; running out raises one.
    m.Run({
        {SectorTime(1), Op::Irq, 8, 0, kNoIrq},
        {SectorTime(9), Op::Irq, 8, 0, kNoIrq},
    });
    EXPECT_EQ(m.Device()->GetStatus(), 0x0400) << "buffer 3670 played";
    // A sector of this sound lasts 8 sector times. Playing starts at 1, the first buffer is done
    // at 9 and the second at 17, where no ready buffer is left and 0x8000 raises the interrupt.
    m.Run({
        {SectorTime(17), Op::Irq, 8, 0, kIrq}
    });
    EXPECT_FALSE(m.GetDrive()->IsAudioFed()) << "no buffer left";
    m.Command(0x93);
    EXPECT_EQ(m.Reply(), 0x8000u);
    EXPECT_EQ(m.Reply(), 0x0C00u) << "both audio buffers played";
    m.Command(0x9A, 8);
    EXPECT_EQ(m.Reply(), CCdiDspDevice::kAudioBuffer40 + 0x400u);
    std::vector<int16_t> expected = PlayerPcm(disc.sound, 0);
    const std::vector<int16_t> second = PlayerPcm(disc.sound, 1);
    expected.insert(expected.end(), second.begin(), second.end());
    // Both sectors must come out as one run of samples in the order in which the buffers were
    // loaded. Comparing inside EXPECT_TRUE keeps a mismatch from printing both lists.
    EXPECT_TRUE(m.audio.GetSamples() == expected);
}

TEST(CdiDspDeviceTest, AudioWithoutAReadyBufferStopsAtTheFirstAudioDone) {
    Dsp m;
    // Neither ready command is sent, so the feed is switched on with nothing to play. It lasts
    // until the first check one sector time later, which ends it with 0x8000 and no sound.
    m.Command(0x95, 0x1701);
    EXPECT_TRUE(m.GetDrive()->IsAudioFed());
    m.Run({
        {SectorTime(1), Op::Irq, 8, 0, kIrq}
    });
    EXPECT_FALSE(m.GetDrive()->IsAudioFed());
    EXPECT_EQ(m.Device()->GetStatus(), 0x8000);
    EXPECT_TRUE(m.audio.GetBuffers().empty());
}

TEST(CdiDspDeviceTest, AudioStatusCommandsAndWarnings) {
    Dsp m;
    m.Command(0x94, 0x800);
    EXPECT_EQ(m.Device()->GetStatus(), 0x0100);
    EXPECT_EQ(script::RequestOf(m.emu, 8), kIrq);
    m.Command(0x92);
    EXPECT_EQ(m.Reply(), 0x000400u) << "the audio status";
    MessageCapture capture;
    // Each command here cuts into the one before it, so the order makes the messages. A new
    // command drops the replies or words still due: 0x9D waits for four words, hence WRITE 4. A
    // command sent without a data word is logged with FFFFFF.
    m.Command(0x93);
    m.Command(0x92); // the status reply is not read yet
    m.Command(0x8E, 7);
    m.Command(0xA5);
    m.Command(0x9D);
    m.Command(0x92); // the select command still waits for its words
    const std::string text = capture.Text();
    for (const char* line : {"DSP CMD 92 ABORTS 93 READ 1\n", "UNKNOWN DSP MODE 7\n",
                             "UNKNOWN DSP CMD A5[FFFFFF]\n", "DSP CMD 92 ABORTS 9D WRITE 4\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    const uint16_t before = m.Device()->GetBufferMask();
    m.Command(0x08); // without bit 7 nothing runs
    EXPECT_EQ(m.Device()->GetBufferMask(), before);
}

} // namespace
