// The CIAP through the bus and its poll, with an IKAT stand-in starting the drive on generated
// discs: its address map and identification, the buffers that BMAN chooses, the sector-time
// stop with the IKAT's disc-type report, DMA, the latched codings and the two audio buffers
// with the PCM the generator expects, the audio and control commands, and refused accesses.
#include "CdTestSupport.h"

#include "cdi/cd/CdiCiapDevice.h"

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

constexpr uint32_t kBase = 0x320000;            // ciapram
constexpr uint32_t kRegisters = kBase + 0x2580; // the register window
// Offsets from kRegisters, not from kBase. RunScript gets kRegisters as its base, so the rows
// below use these bare values as addresses; direct reads and writes must add kRegisters
// themselves. BMAN, for example, is at 0x320000 + 0x2580 + 0x14 = 0x322594.
constexpr uint32_t IER = 0x04, ISR = 0x06, TACS = 0x08, TCM = 0x0C, ACM2 = 0x10, FILE = 0x12,
                   BMAN = 0x14, CCR = 0x16, ASHDW = 0x1A, APCR = 0x26, ASTAT = 0x2A, APTR = 0x34,
                   DMACTL = 0x42, ID = 0x44, TEST = 0x46;
// The first argument has to agree with the "level=4" that Ciap passes to its machine. If one
// changes without the other, the interrupt rows below no longer match.
const uint32_t kIrq = Irq(4, 0x38 + 4, true);

struct Ciap : CdMachine {
    Ciap() : CdMachine(&CCdiCiapDevice::s_classRecord, kBase, "ikat", 0x51, "level=4") {}
    CCdiCiapDevice* Device() { return CdMachine::Device<CCdiCiapDevice>(); }
    // Row addresses count from the register window, so the buffers in ciapram, which lie below it,
    // can't be named here. The tests reach those through ReadBytes and WriteBytes with kBase.
    void Run(const std::vector<Row>& rows) {
        script::RunScript(emu, kRegisters, rows.data(), rows.size());
    }
    // Starts the drive the way a program would, with four byte writes to one controller port: the
    // command byte, then minutes, seconds and frames in BCD. Sector 166 is 00:02:16, so the bytes
    // are E1 00 02 16. The argument is a disc sector, in which the image's first block is 150.
    void Play(int32_t sector) {
        const uint32_t msf = SectorToBcdMsf(sector);
        for (uint32_t byte : {0xE1u, msf >> 16, msf >> 8 & 0xFF, msf & 0xFF})
            WriteByte(kControllerBase + 7, byte);
    }
};

// Copies part of a raw sector for comparison with device memory. Nothing is checked, so from +
// count must stay within the sector; the callers use 12 + 2340 = 2352, which is everything after
// the sync bytes.
std::vector<uint8_t> Bytes(const RawSector& sector, size_t from, size_t count) {
    return std::vector<uint8_t>(sector.begin() + from, sector.begin() + from + count);
}

TEST(CdiCiapDeviceTest, TheAddressMapIdentificationAndTest) {
    Ciap m;
    ASSERT_TRUE(m.built);
    EXPECT_EQ(m.Device()->GetBase(), kRegisters);
    EXPECT_EQ(m.emu.FindMemoryByName("ciapram"), m.Device()->GetBufferMemory());
    EXPECT_EQ(m.Controller()->GetDisc(), m.GetDrive()) << "the IKAT shares the drive";
    // The two byte reads show the big-endian order: the even address gives the high byte of the
    // word 0xCD02. The TEST rows show that a read depends on the value written before it and
    // doesn't echo it.
    m.Run({
        {0, Op::RW, ID,     0, 0xCD02},
        {0, Op::RB, ID,     0, 0xCD  },
        {0, Op::RB, ID + 1, 0, 0x02  },
        {0, Op::RW, BMAN,   0, 0x0054},
        {0, Op::WW, TEST,   2, 0     },
        {0, Op::RW, TEST,   0, 3185  },
        {0, Op::WW, TEST,   5, 0     },
        {0, Op::RW, TEST,   0, 0xFFFF},
    });
    // The program areas read 0xFF and keep what is written; ciapram lies below the registers.
    for (uint32_t at : {0x2600u, 0x27FEu, 0x2800u, 0x2FFEu, 0x3000u, 0x3FFEu}) {
        EXPECT_EQ(m.ReadWord(kBase + at), 0xFFFFu) << std::hex << at;
        m.WriteWord(kBase + at, 0x1234);
        EXPECT_EQ(m.ReadWord(kBase + at), 0x1234u) << std::hex << at;
    }
    // Offset 9598 is 0x257E, the last word before the register window at 0x2580. It must still
    // land in ciapram, with the high byte 0xBE at the lower address.
    m.WriteWord(kBase + 9598, 0xBEEF);
    EXPECT_EQ(m.Device()->GetBufferMemory()->PeekByte(9598), 0xBE);
}

TEST(CdiCiapDeviceTest, UnservedAccessesAreTracedAndOnlyLongsFault) {
    Ciap m;
    SetTraceCategoryLevel(kTraceDev, 2);
    MessageCapture capture;
    // Word and byte accesses that the device doesn't serve read as 0 or drop the write, and the
    // program goes on. A long access faults even at BMAN, which does answer a word read.
    m.Run({
        {0, Op::RW, 0x00,  0,    0     },
        {0, Op::WW, ASTAT, 1,    0     },
        {0, Op::RW, TACS,  0,    0     },
        {0, Op::RB, BMAN,  0,    0     },
        {0, Op::WB, BMAN,  0x01, 0     },
        {0, Op::RW, BMAN,  0,    0x0054}, // the byte write was ignored
        {0, Op::RL, BMAN,  0,    kFault},
        {0, Op::WL, BMAN,  0,    kFault},
    });
    const std::string text = DeviceLines(capture.Text());
    // The traced address is the offset within the register window, so ASTAT appears as 0000002A.
    // Each line is searched for on its own, which leaves their order and other device lines
    // unchecked.
    for (const char* line : {"CIAP BUS ERROR RD.W 00000000\n", "CIAP BUS ERROR WR.W 0000002A\n",
                             "CIAP BUS ERROR RD.W 00000008\n", "CIAP BUS ERROR RD.B 00000014\n",
                             "CIAP BUS ERROR WR.B 00000014\n", "CIAP BUS ERROR RD.L 00000014\n",
                             "CIAP BUS ERROR WR.L 00000014\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

// No row writes STARTD or STARTA to CCR here, so the first sector time stops the drive that the
// IKAT started. The stop comes before the drive asks for its first sector, which is why the image
// records no request.
TEST(CdiCiapDeviceTest, WithoutAStartCommandTheFirstSectorTimeStopsAndTheIkatReports) {
    Ciap m;
    CScriptedDisc image;
    m.GetDrive()->SetDisc(&image);
    m.Play(150);
    m.AdvanceTo(SectorTime(1));
    EXPECT_EQ(m.Controller()->discTypeReports, 0);
    m.AdvanceTo(SectorTime(2));
    EXPECT_EQ(m.Controller()->discTypeReports, 1);
    EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeStopped);
    EXPECT_TRUE(image.requests.empty());
    // The image is declared after the machine and is therefore destroyed first. Taking it out here
    // keeps the drive from holding a pointer to an image that is gone.
    m.GetDrive()->SetDisc(nullptr);
}

TEST(CdiCiapDeviceTest, AfterResetSectorAndSubcodeGoToTheBuffersOfBman0054) {
    Ciap m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    m.Run({
        {0, Op::WW, IER, 0x0005, 0},
        {0, Op::WW, CCR, 0x00C4, 0}, // STARTD: no stop at the sector times
    });
    m.Play(166);
    // Data and subcode of the first sector arrive together, two sector times after the start, and
    // set both bits of 0x0005. Reading ISR clears them and drops the interrupt, so the second read
    // gives 0; the order of these rows matters.
    m.Run({
        {SectorTime(1), Op::Irq, 8,   0, kNoIrq},
        {SectorTime(2), Op::Irq, 8,   0, kIrq  },
        {SectorTime(2), Op::RW,  ISR, 0, 0x0005},
        {SectorTime(2), Op::RW,  ISR, 0, 0x0000},
        {SectorTime(2), Op::Irq, 8,   0, kNoIrq},
    });
    // The drive was started at sector 166 and the image begins at 150, hence index 166 - 150 = 16.
    const RawSector& label = disc.sectors[16];
    EXPECT_EQ(m.ReadBytes(kBase + CCdiCiapDevice::kDataBuffer4, 2340), Bytes(label, 12, 2340));
    // The ten Q bytes without their CRC. The time 00:02:16 appears twice, in bytes 3 to 5 and 7 to
    // 9, because the drive model puts the same disc time in both places.
    EXPECT_EQ(m.ReadBytes(kBase + CCdiCiapDevice::kSubcodeBuffer10, 10),
              std::vector<uint8_t>({0x41, 0x01, 0x01, 0x00, 0x02, 0x16, 0x00, 0x00, 0x02, 0x16}));
    // BMAN chooses the other buffers when the ROM toggles its bits.
    m.Run({
        {SectorTime(2), Op::WW, BMAN, 0x0014, 0}
    });
    m.AdvanceTo(SectorTime(3));
    EXPECT_EQ(m.ReadBytes(kBase + CCdiCiapDevice::kDataBuffer8, 2340),
              Bytes(disc.sectors[17], 12, 2340));
    // Byte 5 is the BCD frame number. Sector 167 is 00:02:17, so 0x17 shows that the subcode
    // changed buffers together with the data.
    EXPECT_EQ(m.ReadBytes(kBase + CCdiCiapDevice::kSubcodeBuffer20, 10)[5], 0x17);
    // DMA moves a buffer by its word address.
    m.StartDmaToMemory(0x40000, 1170);
    // The start bit 0x4000 shares the register with the buffer address, which counts in words, so
    // the byte offset is halved. The channel was set up for 1170 words, which is the 2340 bytes
    // compared below.
    m.WriteWord(kRegisters + DMACTL, 0x4000 | CCdiCiapDevice::kDataBuffer8 / 2);
    EXPECT_EQ(m.DmaStatus() & 0x90, 0x80u);
    std::vector<uint8_t> moved(2340);
    for (uint32_t i = 0; i < 2340; ++i)
        moved[i] = m.Ram().PeekByte(0x40000 + i);
    EXPECT_EQ(moved, Bytes(disc.sectors[17], 12, 2340));
    // Without the start bit nothing moves.
    m.StartDmaToMemory(0x50000, 4);
    // The same address without 0x4000. The channel stays armed: 0x08 is set and 0x80, which marked
    // the end of the move above, is still clear.
    m.WriteWord(kRegisters + DMACTL, CCdiCiapDevice::kDataBuffer8 / 2);
    EXPECT_EQ(m.DmaStatus() & 0x88, 0x08u) << "still waiting";
}

TEST(CdiCiapDeviceTest, AFileIsReadInOrderAndTheTocArrivesAsSubcode) {
    Ciap m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    m.Run({
        {0, Op::WW, IER,  0x0001, 0},
        {0, Op::WW, FILE, 0x0001, 0},
        {0, Op::WW, TCM,  0xFFFF, 0},
        {0, Op::WW, ACM2, 0xFFFF, 0},
        {0, Op::WW, CCR,  0x00C4, 0}, // STARTD
        {0, Op::WW, CCR,  0x0008, 0}, // ASEL
    });
    m.Play(static_cast<int32_t>(150 + disc.dataFileBlock));
    // Sector n arrives at sector time 2 + n, since the first needs two. ISR shows 0x0005 although
    // IER enables only bit 0, so status bits are set whether or not they are enabled. Reading ISR
    // in each pass is needed to drop the request before the next sector raises it.
    for (uint32_t n = 0; n < disc.dataFileSectors; ++n) {
        SCOPED_TRACE(n);
        m.AdvanceTo(SectorTime(2 + n));
        EXPECT_EQ(script::RequestOf(m.emu, 8), kIrq);
        EXPECT_EQ(m.ReadWord(kRegisters + ISR), 0x0005u);
        EXPECT_EQ(script::RequestOf(m.emu, 8), kNoIrq);
        EXPECT_EQ(m.ReadBytes(kBase + CCdiCiapDevice::kDataBuffer4, 2340),
                  Bytes(disc.sectors[disc.dataFileBlock + n], 12, 2340));
    }
    m.AdvanceTo(SectorTime(2 + disc.dataFileSectors));
    EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeStopped) << "the file's end";
    EXPECT_EQ(m.ReadWord(kRegisters + ISR), 0u);
    // The TOC, started by the IKAT: each row in the subcode buffer's Q bytes.
    for (uint32_t byte : {0xC0u, 0u, 0u, 0u})
        m.WriteByte(CdMachine::kControllerBase + 7, byte);
    uint8_t toc[2352] = {};
    // The expected table takes the disc length rounded up to whole seconds of 75 sectors: a size
    // of 301 would become 375.
    BuildToc(toc, 1, 0, false, (m.Image().GetSize() + 74) / 75 * 75);
    // Two sector times after the start command, as with data, the first row is in the buffer. A
    // row's five bytes are spread over Q: byte 0 stays first, byte 1 goes to Q byte 2 and byte 2
    // to Q byte 7, while Q byte 3 holds a fixed 0xA0.
    m.AdvanceTo(SectorTime(4 + disc.dataFileSectors));
    const std::vector<uint8_t> q = m.ReadBytes(kBase + CCdiCiapDevice::kSubcodeBuffer10, 10);
    EXPECT_EQ(q[0], toc[0]);
    EXPECT_EQ(q[2], toc[1]);
    EXPECT_EQ(q[3], 0xA0);
    EXPECT_EQ(q[7], toc[2]);
}

TEST(CdiCiapDeviceTest, SelectionRegistersAndTheSelectNextCommand) {
    Ciap m;
    ASSERT_TRUE(m.InsertDisc(MakeSyntheticDisc(300)));
    m.Run({
        {0, Op::WW, FILE, 0x0105, 0},
        {0, Op::WW, TCM,  0x0003, 0},
        {0, Op::WW, ACM2, 0x8000, 0},
        {0, Op::WW, TACS, 0x0002, 0},
        {0, Op::WW, CCR,  0x0094, 0}, // STARTA
        {0, Op::WW, CCR,  0x0008, 0}, // ASEL
    });
    // FILE was written as 0x0105 and only its low byte selects the file. The channel mask joins
    // two registers, ACM2 as the high half and TCM as the low half: 0x8000 and 0x0003 give
    // 0x80000003.
    EXPECT_EQ(m.GetDrive()->GetFile(), 5);
    EXPECT_EQ(m.GetDrive()->GetChannelMask(), 0x80000003u);
    EXPECT_EQ(m.GetDrive()->GetAudioChannelMask(), 2);
    EXPECT_FALSE(m.GetDrive()->IsFileSelect()) << "not before the next sector";
    m.Play(150);
    m.AdvanceTo(SectorTime(2));
    EXPECT_TRUE(m.GetDrive()->IsFileSelect());
    EXPECT_TRUE(m.GetDrive()->IsAudioSelect());
    MessageCapture capture;
    // RESET takes effect at once, unlike ASEL, which waited for a sector. The value 0x1234 is no
    // known command and leaves only a trace line.
    m.Run({
        {SectorTime(2), Op::WW, CCR, 0x0100, 0}, // RESET: the selection off
        {SectorTime(2), Op::WW, CCR, 0x1234, 0},
    });
    EXPECT_FALSE(m.GetDrive()->IsFileSelect());
    EXPECT_NE(capture.Text().find("UNKNOWN CIAP CCR 1234\n"), std::string::npos);
}

TEST(CdiCiapDeviceTest, ALatchedCodingPlaysTheAudioBuffersInTurn) {
    Ciap m;
    const AdpcmDisc disc = MakeAdpcmDisc(0x05, 2);
    m.WriteBytes(kBase + CCdiCiapDevice::kAudioBuffer1, disc.sound.sectors[0].data(), 2304);
    m.WriteBytes(kBase + CCdiCiapDevice::kAudioBuffer2, disc.sound.sectors[1].data(), 2304);
    // Both buffers are marked ready before APCR starts the playback, and the two BMAN writes add
    // to the reset value instead of replacing it: 0x54 becomes 0x57. A sector of coding 0x05 lasts
    // 8 sector times, so buffer 1 is taken at time 1, buffer 2 at time 9, and time 17 finds
    // nothing to play.
    m.Run({
        {0,              Op::WW,  IER,   0x0002, 0          },
        {0,              Op::WW,  ASHDW, 0x1800, 0          }, // bits 11 and 12: coding 0x05
        {0,              Op::WW,  BMAN,  0x0001, 0          },
        {0,              Op::WW,  BMAN,  0x0002, 0          },
        {0,              Op::RW,  BMAN,  0,      0x0057     },
        {0,              Op::WW,  APCR,  0x0140, 0          },
        {SectorTime(1),  Op::Irq, 8,     0,      kIrq       },
        {SectorTime(1),  Op::RW,  APTR,  0,      2048       }, // buffer 1 taken
        {SectorTime(1),  Op::RW,  ISR,   0,      0x0002     },
        {SectorTime(1),  Op::RW,  BMAN,  0,      0x0056     },
        {SectorTime(8),  Op::Irq, 8,     0,      kNoIrq     },
        {SectorTime(9),  Op::Irq, 8,     0,      kIrq       },
        {SectorTime(9),  Op::RW,  APTR,  0,      2304 + 2048},
        {SectorTime(9),  Op::RW,  ISR,   0,      0x0002     },
        {SectorTime(17), Op::Irq, 8,     0,      kNoIrq     }, // buffer 1 is no longer ready
    });
    EXPECT_FALSE(m.GetDrive()->IsAudioFed());
    // The samples of both sectors must come out as one run, with nothing lost, repeated or added
    // where the buffers change.
    std::vector<int16_t> expected = PlayerPcm(disc.sound, 0);
    const std::vector<int16_t> second = PlayerPcm(disc.sound, 1);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(m.audio.GetSamples() == expected);
}

TEST(CdiCiapDeviceTest, TheCodingComesFromTheShadowRegisterBits) {
    // Four bits of ASHDW make the coding: 0x0800 gives 0x01, 0x1000 gives 0x04, 0x2000 gives 0x10
    // and 0x0008 gives 0x40. Thus 0x2800 is 0x11. The last row, 0xC7F7, sets every bit except
    // these four and must still give 0.
    const struct {
        uint16_t ashdw;
        uint8_t coding;
    } rows[] = {
        {0x1800, 0x05},
        {0x0800, 0x01},
        {0x2800, 0x11},
        {0x0008, 0x40},
        {0x0000, 0x00},
        {0xC7F7, 0x00},
    };
    for (const auto& row : rows) {
        // A new machine for each row, so that no latched coding or decoder state carries over from
        // the row before.
        Ciap m;
        const AdpcmSound sound = EncodeAdpcm(row.coding, MakeChirp(4032, 37800, 300, 900, 8000));
        m.WriteBytes(kBase, sound.sectors[0].data(), 2304);
        m.Run({
            {0, Op::WW, ASHDW, row.ashdw, 0},
            {0, Op::WW, BMAN,  0x0001,    0},
            {0, Op::WW, APCR,  0x0140,    0},
        });
        m.AdvanceTo(SectorTime(1));
        // The sector played with the latched coding, so the decoder made that coding's frames.
        CRateAudio reference;
        CCdiAudio decoder;
        decoder.SetAudio(&reference);
        decoder.PlayAudioSector(row.coding, sound.sectors[0].data(), 2304);
        EXPECT_EQ(m.audio.GetByteCount(), reference.GetByteCount()) << std::hex << row.ashdw;
        EXPECT_TRUE(m.audio.GetSamples() == reference.GetSamples()) << std::hex << row.ashdw;
    }
}

TEST(CdiCiapDeviceTest, AudioCommandsSetTheirStatus) {
    Ciap m;
    // With no buffer ready, APCR 0x0020 sets ASTAT to 0x0080 and raises ISR bit 0x0008. Once BMAN
    // marks a buffer ready the same command does nothing, whereas 0x00A0 raises the bit all the
    // same.
    m.Run({
        {0, Op::WW,  IER,   0x0008, 0     },
        {0, Op::WW,  APCR,  0x0020, 0     }, // BMAN & 3 is 0 after reset
        {0, Op::RW,  ASTAT, 0,      0x0080},
        {0, Op::Irq, 8,     0,      kIrq  },
        {0, Op::RW,  ISR,   0,      0x0008},
        {0, Op::WW,  BMAN,  0x0001, 0     },
        {0, Op::WW,  APCR,  0x0020, 0     }, // now a buffer is ready: nothing
        {0, Op::RW,  ISR,   0,      0x0000},
        {0, Op::WW,  APCR,  0x00A0, 0     },
        {0, Op::RW,  ISR,   0,      0x0008},
    });
}

TEST(CdiCiapDeviceTest, TheDiscStreamPlaysTheSelectedChannel) {
    Ciap m;
    const AdpcmDisc disc = MakeAdpcmDisc(0x05, 3);
    ASSERT_TRUE(m.InsertDisc(disc.disc));
    m.Run({
        {0, Op::WW, FILE, 0x0005, 0},
        {0, Op::WW, TCM,  0x0004, 0}, // channel 2
        {0, Op::WW, ACM2, 0x0000, 0},
        {0, Op::WW, TACS, 0x0004, 0},
        {0, Op::WW, CCR,  0x0094, 0}, // STARTA
        {0, Op::WW, CCR,  0x0008, 0}, // ASEL: the selection is on after the first sector
    });
    m.Play(static_cast<int32_t>(150 + disc.firstBlock));
    // Goes one sector time at a time up to 15, past the last sector of the file, so that the stop
    // at its end is seen too. The samples must equal those of channel 2 alone, which shows that
    // the other channel on the disc was not decoded.
    for (uint32_t n = 1; n <= 2 + 4 * 3 + 1; ++n)
        m.AdvanceTo(SectorTime(n));
    EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeStopped) << "the end of the file";
    EXPECT_TRUE(m.audio.GetSamples() == PlayerPcm(disc.otherChannel));
}

} // namespace
