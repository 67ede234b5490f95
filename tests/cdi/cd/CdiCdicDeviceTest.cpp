// The CDIC through the bus and its poll on generated discs: the TOC and the label sector in the
// buffer memory, a file read in order with its interrupts and status and moved by DMA, ADPCM
// from the disc stream and from the audio buffers with the PCM the generator expects, the
// DBUF, TIME and AUDCTL cases, the SLAVE's version and TRANS, and the accesses it refuses.
#include "CdTestSupport.h"

#include "cdi/cd/CdiCdicDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace cdtest;
using script::Irq;
using script::kFault;
using script::kNoIrq;
using script::Op;

namespace {

constexpr uint32_t kBase = 0x300000;            // cdicram
constexpr uint32_t kRegisters = kBase + 0x3C00; // the register window
constexpr uint32_t CMD = 0x000, TIME = 0x002, TIMEL = 0x004, FILE = 0x006, CHAN = 0x008,
                   ACHAN = 0x00C, DSEL = 0x080, ABUF = 0x3F4, XBUF = 0x3F6, DMACTL = 0x3F8,
                   AUDCTL = 0x3FA, IVEC = 0x3FC, DBUF = 0x3FE;
constexpr uint32_t kVector = 64 + 0x0F; // "vec=64" plus the IVEC reset value
const uint32_t kIrq = Irq(3, kVector, true);

// A CDIC at kBase with level 3 and vector base 64, optionally beside a SLAVE stand-in.
struct Cdic : CdMachine {
    explicit Cdic(uint16_t slaveVersion = 0, bool slave = false, const char* extra = "")
        : CdMachine(&CCdiCdicDevice::s_classRecord, kBase, slave ? "slave" : nullptr, slaveVersion,
                    (std::string("level=3 vec=64 ") + extra).c_str()) {}
    CCdiCdicDevice* Device() { return CdMachine::Device<CCdiCdicDevice>(); }
    void Run(const std::vector<script::ScriptRow>& rows) {
        script::RunScript(emu, kRegisters, rows.data(), rows.size());
    }
};

std::vector<uint8_t> Bytes(const RawSector& sector, size_t from, size_t count) {
    return std::vector<uint8_t>(sector.begin() + from, sector.begin() + from + count);
}

// The Q bytes that the buffer at `address` holds, one per word.
std::vector<uint8_t> BufferQ(CdMachine& m, uint32_t address) {
    std::vector<uint8_t> q;
    for (uint32_t i = 0; i < 12; ++i)
        q.push_back(static_cast<uint8_t>(m.ReadWord(address + 0x924 + 2 * i)));
    return q;
}

TEST(CdiCdicDeviceTest, TheWindowSitsAboveTheBufferMemoryAndResetsItsRegisters) {
    Cdic m;
    ASSERT_TRUE(m.built);
    EXPECT_EQ(m.Device()->GetBase(), kRegisters);
    ASSERT_NE(m.Device()->GetBufferMemory(), nullptr);
    EXPECT_EQ(m.emu.FindMemoryByName("cdicram"), m.Device()->GetBufferMemory());
    EXPECT_EQ(m.Device()->GetBufferMemory()->GetSize(), CCdiCdicDevice::kMemoryBytes);
    EXPECT_EQ(m.emu.FindDataPortByName(&kCdiDiscPortType, "cdic"), m.GetDrive());
    EXPECT_TRUE(m.GetDrive()->IsFileSelect());
    EXPECT_TRUE(m.GetDrive()->IsAudioSelect());
    m.Run({
        {0, Op::RW, CMD,    0, 0x0000    },
        {0, Op::RL, TIME,   0, 0xFFFFFFFF},
        {0, Op::RW, FILE,   0, 0xFFFF    },
        {0, Op::RL, CHAN,   0, 0         },
        {0, Op::RW, DBUF,   0, 0         },
        {0, Op::RW, DMACTL, 0, 0         },
        {0, Op::WB, CMD,    1, kFault    }, // bytes are not served
        {0, Op::RB, DBUF,   0, kFault    },
        {0, Op::RW, CHAN,   0, kFault    }, // CHAN is long only
        {0, Op::RW, IVEC,   0, kFault    }, // IVEC is write only
        {0, Op::WW, DSEL,   0, kFault    }, // DSEL is read only
        {0, Op::RL, ACHAN,  0, kFault    },
        {0, Op::WL, CMD,    0, kFault    },
        {0, Op::RW, 0x100,  0, kFault    },
    });
}

TEST(CdiCdicDeviceTest, RefusedAccessesAreTracedWithTheirOffset) {
    Cdic m;
    SetTraceCategoryLevel(kTraceDev, 2);
    MessageCapture capture;
    m.Run({
        {0, Op::RL, ACHAN, 0, kFault},
        {0, Op::WW, 0x10,  0, kFault},
    });
    const std::string text = DeviceLines(capture.Text());
    EXPECT_NE(text.find("CDIC BUS ERROR RD.L 0000000C\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CDIC BUS ERROR WR.W 00000010\n"), std::string::npos) << text;
}

TEST(CdiCdicDeviceTest, TheTocArrivesAsTheQChannelOfEachSector) {
    Cdic m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    m.Run({
        {0,             Op::WW,  CMD,  0x27,   0     },
        {0,             Op::WW,  DBUF, 0xC000, 0     },
        {0,             Op::RW,  DBUF, 0,      0x4000},
        {SectorTime(1), Op::Irq, 8,    0,      kNoIrq},
        {SectorTime(2), Op::Irq, 8,    0,      kIrq  },
        {SectorTime(2), Op::RW,  XBUF, 0,      0x8000},
        {SectorTime(2), Op::RW,  XBUF, 0,      0     },
        {SectorTime(2), Op::RW,  DSEL, 0,      1     },
        {SectorTime(2), Op::RW,  DBUF, 0,      0x4801}, // buffer 1, sector arrived
        {SectorTime(2), Op::Irq, 8,    0,      kNoIrq}, // reading DBUF withdrew it
        {SectorTime(2), Op::RW,  DBUF, 0,      0x0801},
    });
    // The image's TOC rows, one per sector in turn; the first request keeps the image's
    // previous request sector (none yet) and counts as sector 0.
    uint8_t toc[2352] = {};
    const int bytes = BuildToc(toc, 1, 0, false, (m.Image().GetSize() + 74) / 75 * 75);
    const int rows = bytes / 5;
    ASSERT_EQ(rows, 9);
    for (int n = 0; n < 12; ++n) {
        script::AdvanceClockTo(m.emu, SectorTime(2 + static_cast<uint32_t>(n)));
        const uint32_t buffer = (m.ReadWord(kRegisters + DSEL) & 1) * 0x0A00;
        const std::vector<uint8_t> q = BufferQ(m, kBase + buffer);
        const uint8_t* row = toc + 5 * ((n > 0 ? n - 1 : 0) % rows);
        SCOPED_TRACE(n);
        EXPECT_EQ(q[0], row[0]);
        EXPECT_EQ(q[2], row[1]);
        EXPECT_EQ(q[3], 0xA0);
        EXPECT_EQ(q[7], row[2]);
        EXPECT_EQ(q[8], row[3]);
        EXPECT_EQ(q[9], row[4]);
    }
}

TEST(CdiCdicDeviceTest, TheLabelSectorLandsInTheBufferAsTheDiscHoldsIt) {
    Cdic m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    m.Run({
        {0,             Op::WL,  TIME,  0x00021600, 0     }, // 00:02:16, sector 166
        {0,             Op::RW,  TIME,  0,          0x0002},
        {0,             Op::RW,  TIMEL, 0,          0x1600},
        {0,             Op::WW,  CMD,   0x29,       0     },
        {0,             Op::WW,  DBUF,  0xC000,     0     },
        {SectorTime(2), Op::Irq, 8,     0,          kIrq  },
        {SectorTime(2), Op::RW,  DSEL,  0,          1     },
        {SectorTime(2), Op::WW,  DBUF,  0x0000,     0     }, // stops the transfer
        {SectorTime(3), Op::RW,  XBUF,  0,          0x8000},
        {SectorTime(4), Op::RW,  XBUF,  0,          0     },
    });
    const RawSector& label = disc.sectors[16];
    const uint32_t buffer = kBase + CCdiCdicDevice::kDataBuffer1;
    EXPECT_EQ(m.ReadBytes(buffer, 8), Bytes(label, 12, 8));
    EXPECT_EQ(m.ReadBytes(buffer + 8, 2332), Bytes(label, 20, 2332));
    EXPECT_EQ(m.ReadBytes(buffer + 12, 6), std::vector<uint8_t>({1, 'C', 'D', '-', 'I', ' '}));
    const std::vector<uint8_t> q = BufferQ(m, buffer);
    EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.begin() + 10),
              std::vector<uint8_t>({0x41, 0x01, 0x01, 0x00, 0x02, 0x16, 0x00, 0x00, 0x02, 0x16}));
    const uint16_t crc = SubcodeQCrc(q.data());
    EXPECT_EQ(q[10], crc >> 8);
    EXPECT_EQ(q[11], crc & 0xFF);
}

TEST(CdiCdicDeviceTest, AFileIsReadInOrderAndMovedByDma) {
    Cdic m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    const uint32_t first = disc.dataFileBlock; // file 1, its last sector ends the file
    m.Run({
        {0, Op::WW, FILE, 0x0100,     0},
        {0, Op::WL, CHAN, 0xFFFFFFFF, 0},
        {0, Op::WL, TIME, 0x00022200, 0}, // block 22 is sector 172, 00:02:22
        {0, Op::WW, CMD,  0x2A,       0},
        {0, Op::WW, DBUF, 0xC000,     0},
    });
    EXPECT_EQ(m.GetDrive()->GetFile(), 1);
    for (uint32_t n = 0; n < disc.dataFileSectors; ++n) {
        SCOPED_TRACE(n);
        m.AdvanceTo(SectorTime(2 + n));
        EXPECT_EQ(script::RequestOf(m.emu, 8), kIrq);
        const uint32_t dbuf = m.ReadWord(kRegisters + DBUF);
        EXPECT_EQ(dbuf & 0x4800, 0x4800u);
        EXPECT_EQ(dbuf & 1, (n + 1) & 1) << "the buffers alternate";
        EXPECT_EQ(m.ReadWord(kRegisters + XBUF), 0x8000u);
        EXPECT_EQ(script::RequestOf(m.emu, 8), kNoIrq);
        const uint32_t buffer = (dbuf & 1) * 0x0A00;
        m.StartDmaToMemory(0x10000, 1170);
        m.WriteWord(kRegisters + DMACTL, buffer);
        EXPECT_EQ(m.DmaStatus() & 0x90, 0x80u) << "complete, no error";
        EXPECT_EQ(m.ReadWord(kRegisters + DMACTL), buffer + 2340);
        const RawSector& sector = disc.sectors[first + n];
        EXPECT_EQ(m.Ram().PeekByte(0x10003), 0x02) << "mode 2";
        std::vector<uint8_t> moved(2340);
        for (uint32_t i = 0; i < 2340; ++i)
            moved[i] = m.Ram().PeekByte(0x10000 + i);
        EXPECT_EQ(moved, Bytes(sector, 12, 2340));
    }
    // The file's last sector ended the transfer.
    m.AdvanceTo(SectorTime(3 + disc.dataFileSectors));
    EXPECT_EQ(m.ReadWord(kRegisters + XBUF), 0u);
    EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeStopped);
}

TEST(CdiCdicDeviceTest, DmaOutsideTheBufferMemoryEndsTheTransferWithAnError) {
    Cdic m;
    m.StartDmaToMemory(0x10000, 4);
    m.WriteWord(kRegisters + DMACTL, 0x3BFE); // the last word, then beyond the memory
    EXPECT_EQ(m.DmaStatus() & 0x90, 0x90u) << "complete with an error";
    EXPECT_EQ(m.ReadWord(kRegisters + DMACTL), 0x3C00u);
}

TEST(CdiCdicDeviceTest, CdiPlayPlaysTheSelectedAudioAndDivertsItToTheAudioBuffers) {
    Cdic m;
    const AdpcmDisc disc = MakeAdpcmDisc(0x05, 3);
    ASSERT_TRUE(m.InsertDisc(disc.disc));
    const uint32_t start = SectorToBcdMsf(static_cast<int32_t>(150 + disc.firstBlock)) << 8;
    m.Run({
        {0, Op::WW, FILE,  0x0500, 0},
        {0, Op::WL, CHAN,  0x1,    0},
        {0, Op::WW, ACHAN, 0x1,    0},
        {0, Op::WL, TIME,  start,  0},
        {0, Op::WW, CMD,   0x2A,   0},
        {0, Op::WW, DBUF,  0xC000, 0},
    });
    // The first audio sector: the sound in audio buffer 1 from +8, the header in data buffer 1.
    m.AdvanceTo(SectorTime(2));
    EXPECT_EQ(m.ReadWord(kRegisters + DSEL), 5u);
    const RawSector& sector = disc.disc.sectors[disc.firstBlock];
    const uint32_t audio = kBase + CCdiCdicDevice::kAudioBuffer1;
    EXPECT_EQ(m.ReadBytes(kBase + CCdiCdicDevice::kDataBuffer1, 8), Bytes(sector, 12, 8));
    EXPECT_EQ(m.ReadBytes(audio + 8, 2332), Bytes(sector, 20, 2332));
    EXPECT_EQ(BufferQ(m, audio)[5], sector[14]) << "the subcode goes with the audio";
    // The other channels and the other file never arrive; the end of the file stops.
    for (uint32_t n = 3; n <= 4 * 3 + 3; ++n)
        m.AdvanceTo(SectorTime(n));
    EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeStopped);
    EXPECT_TRUE(m.audio.GetSamples() == PlayerPcm(disc.sound));
}

TEST(CdiCdicDeviceTest, NoForceAudioKeepsAudioSectorsInTheDataBuffers) {
    Cdic m(0, false, "noforceaudio");
    const AdpcmDisc disc = MakeAdpcmDisc(0x05, 1);
    ASSERT_TRUE(m.InsertDisc(disc.disc));
    const uint32_t start = SectorToBcdMsf(static_cast<int32_t>(150 + disc.firstBlock)) << 8;
    m.Run({
        {0,             Op::WW, FILE, 0x0500, 0},
        {0,             Op::WL, CHAN, 0x1,    0},
        {0,             Op::WL, TIME, start,  0},
        {0,             Op::WW, CMD,  0x2A,   0},
        {0,             Op::WW, DBUF, 0xC000, 0},
        {SectorTime(2), Op::RW, DSEL, 0,      1},
    });
    EXPECT_EQ(m.ReadBytes(kBase + CCdiCdicDevice::kDataBuffer1 + 8, 2332),
              Bytes(disc.disc.sectors[disc.firstBlock], 20, 2332));
}

TEST(CdiCdicDeviceTest, TheAudioBuffersPlayInTurnUntilACodingOfFF) {
    Cdic m;
    const AdpcmDisc disc = MakeAdpcmDisc(0x05, 3);
    auto put = [&](uint32_t buffer, size_t k) {
        const RawSector& sector = disc.disc.sectors[disc.firstBlock + 4 * k];
        m.WriteBytes(kBase + buffer, sector.data() + 12, 2340);
    };
    put(CCdiCdicDevice::kAudioBuffer0, 0);
    put(CCdiCdicDevice::kAudioBuffer1, 1);
    m.Run({
        {0,             Op::WW,  AUDCTL, 0x2800, 0     },
        {0,             Op::RW,  AUDCTL, 0,      0x2800}, // audio fed: bit 0 stays
        {SectorTime(1), Op::RW,  ABUF,   0,      0     }, // the first buffer is no event
        {SectorTime(8), Op::Irq, 8,      0,      kNoIrq},
        {SectorTime(9), Op::Irq, 8,      0,      kIrq  }, // level C stereo: 8 sector times
        {SectorTime(9), Op::RW,  ABUF,   0,      0x8000},
        {SectorTime(9), Op::Irq, 8,      0,      kNoIrq},
    });
    put(CCdiCdicDevice::kAudioBuffer0, 2);
    m.Run({
        {SectorTime(17), Op::RW, ABUF, 0, 0x8000}
    });
    m.WriteWord(kBase + CCdiCdicDevice::kAudioBuffer1 + 10, 0x64FF); // coding FF: the end
    m.Run({
        {SectorTime(25), Op::RW, ABUF,   0, 0x8000},
        {SectorTime(33), Op::RW, ABUF,   0, 0     }, // no buffer left: stopped
        {SectorTime(33), Op::RW, AUDCTL, 0, 0x2801}, // not fed: bit 0 toggles
        {SectorTime(33), Op::RW, AUDCTL, 0, 0x2800},
    });
    EXPECT_FALSE(m.GetDrive()->IsAudioFed());
    std::vector<int16_t> expected;
    for (size_t k = 0; k < 3; ++k) {
        const std::vector<int16_t> part = PlayerPcm(disc.sound, k);
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_TRUE(m.audio.GetSamples() == expected);
}

TEST(CdiCdicDeviceTest, AnAudioBufferThatWouldLeaveTheMemoryIsNoAudioBuffer) {
    Cdic m;
    // 0x3A00 + 2340 is past the 15360 bytes of the buffer memory, though a coding is there.
    m.WriteWord(kBase + 0x3A0A, 0x6405);
    m.Run({
        {0,             Op::WW, AUDCTL, 0x3A00, 0     },
        {SectorTime(1), Op::RW, AUDCTL, 0,      0x3A01}, // stopped at the first audio done
        {SectorTime(9), Op::RW, ABUF,   0,      0     },
    });
    EXPECT_FALSE(m.GetDrive()->IsAudioFed());
    EXPECT_TRUE(m.audio.GetBuffers().empty());
}

TEST(CdiCdicDeviceTest, ACommandRunsOnOnlyWhenWrittenWithBit14) {
    Cdic m;
    ASSERT_TRUE(m.InsertDisc(MakeSyntheticDisc(300)));
    m.Run({
        {0, Op::WW, CMD,  0x2A,   0},
        {0, Op::WW, DBUF, 0x8000, 0},
    });
    EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeStopped) << "started and stopped at once";
    m.Run({
        {0, Op::WW, DBUF, 0xC000, 0}
    });
    EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeCdi);
    EXPECT_EQ(m.GetDrive()->GetPumpCountdown(), 2);
}

TEST(CdiCdicDeviceTest, TimeGivesTheSectorWithoutAnOffset) {
    const struct {
        uint32_t time;
        int32_t sector;
    } rows[] = {
        {0x00029580, 150 }, // bit 15: the frames byte is not used
        {0x00021600, 166 },
        {0x01000000, 4500},
        {0xFFFFFFFF, -1  }, // no time: the image's last request sector
    };
    for (const auto& row : rows) {
        Cdic m;
        CScriptedDisc image;
        m.GetDrive()->SetDisc(&image);
        m.Run({
            {0,             Op::WL, TIME, row.time, 0},
            {0,             Op::WW, CMD,  0x29,     0},
            {0,             Op::WW, DBUF, 0xC000,   0},
            {SectorTime(1), Op::RW, XBUF, 0,        0},
        });
        EXPECT_TRUE(image.requests.empty()) << "not on the first sector time";
        m.AdvanceTo(SectorTime(2));
        ASSERT_EQ(image.requests.size(), 1u);
        EXPECT_EQ(image.requests[0].first, DiscRequestType::Read);
        if (row.sector >= 0) {
            EXPECT_EQ(image.requests[0].second, row.sector) << std::hex << row.time;
        }
        m.GetDrive()->SetDisc(nullptr);
    }
}

TEST(CdiCdicDeviceTest, Reset1ReadsOneSectorAndAbortAndReset2Stop) {
    Cdic m;
    CScriptedDisc image;
    image.sectors[200] = Mode2Sector(200, 0, 0, 0x08);
    image.sectors[201] = Mode2Sector(201, 0, 0, 0x08);
    m.GetDrive()->SetDisc(&image);
    m.Run({
        {0,             Op::WL, TIME, 0x00025000, 0     }, // 00:02:50, sector 200
        {0,             Op::WW, CMD,  0x23,       0     },
        {0,             Op::WW, DBUF, 0xC000,     0     },
        {SectorTime(2), Op::RW, XBUF, 0,          0x8000},
        {SectorTime(4), Op::RW, XBUF, 0,          0     }, // the first sector stopped it
    });
    EXPECT_EQ(image.RequestedSectors(), (std::vector<int32_t>{200}));
    for (uint32_t command : {0x2Eu, 0x24u}) {
        m.Run({
            {SectorTime(4), Op::WW, CMD,  0x29,    0},
            {SectorTime(4), Op::WW, DBUF, 0xC000,  0},
            {SectorTime(4), Op::WW, CMD,  command, 0},
            {SectorTime(4), Op::WW, DBUF, 0xC000,  0},
        });
        EXPECT_EQ(m.GetDrive()->GetMode(), CCdiDisc::kModeStopped) << command;
    }
    m.GetDrive()->SetDisc(nullptr);
}

TEST(CdiCdicDeviceTest, CdDaReachesTheBufferOnceASecondAndPlaysEverySector) {
    Cdic m;
    const SyntheticDisc disc = MakeSyntheticDisc(300);
    ASSERT_TRUE(m.InsertDisc(disc));
    m.Run({
        {0, Op::WL, TIME, 0x00020000, 0}, // 00:02:00
        {0, Op::WW, CMD,  0x28,       0},
        {0, Op::WW, DBUF, 0xC000,     0},
    });
    int arrivals = 0;
    for (uint32_t n = 2; n < 2 + 76; ++n) {
        m.AdvanceTo(SectorTime(n));
        arrivals += (m.ReadWord(kRegisters + XBUF) & 0x8000) != 0;
    }
    EXPECT_EQ(arrivals, 2) << "00:02:00 and 00:03:00";
    EXPECT_EQ(m.audio.GetByteCount(), 76u * 588 * 4);
}

TEST(CdiCdicDeviceTest, WithASlaveOfVersion2000XbufCarriesTheDataInterrupt) {
    Cdic m(0x2000, true);
    ASSERT_EQ(m.Device()->GetSlaveVersion(), 0x2000);
    EXPECT_EQ(m.Controller()->GetDisc(), m.GetDrive()) << "the SLAVE shares the drive";
    CScriptedDisc image;
    image.sectors[150] = Mode2Sector(150, 0, 0, 0x08);
    m.GetDrive()->SetDisc(&image);
    m.Run({
        {0,             Op::WL,  TIME, 0x00020000, 0     },
        {0,             Op::WW,  CMD,  0x29,       0     },
        {0,             Op::WW,  DBUF, 0xC000,     0     },
        {SectorTime(2), Op::Irq, 8,    0,          kIrq  },
        {SectorTime(2), Op::RW,  DBUF, 0,          0x4001}, // no bit 11, and nothing cleared
        {SectorTime(2), Op::RW,  DBUF, 0,          0x4001},
        {SectorTime(2), Op::Irq, 8,    0,          kIrq  },
        {SectorTime(2), Op::RW,  XBUF, 0,          0x8000},
        {SectorTime(2), Op::Irq, 8,    0,          kNoIrq},
        {SectorTime(2), Op::WL,  TIME, 0x11223344, 0     },
        {SectorTime(2), Op::WW,  CMD,  0x2D,       0     }, // TRANS
        {SectorTime(2), Op::WW,  DBUF, 0xC000,     0     },
    });
    EXPECT_EQ(m.Controller()->transmitted, std::vector<uint32_t>{0x22114433});
    m.GetDrive()->SetDisc(nullptr);
}

TEST(CdiCdicDeviceTest, RegisterWritesReachTheDriveAndAreTraced) {
    Cdic m;
    SetTraceLevel(3);
    MessageCapture capture;
    m.Run({
        {0, Op::WW, FILE,  0x0700,     0     },
        {0, Op::WL, CHAN,  0x80000001, 0     },
        {0, Op::WW, ACHAN, 0x0003,     0     },
        {0, Op::WW, IVEC,  0x1234,     0     },
        {0, Op::WW, CMD,   0x55,       0     },
        {0, Op::WW, DBUF,  0xC000,     0     },
        {0, Op::RW, CMD,   0,          0x0055},
    });
    EXPECT_EQ(m.GetDrive()->GetFile(), 7);
    EXPECT_EQ(m.GetDrive()->GetChannelMask(), 0x80000001u);
    EXPECT_EQ(m.GetDrive()->GetAudioChannelMask(), 3);
    const std::string text = capture.Text();
    for (const char* line : {"CDIC FILE $0700\n", "CDIC CHAN $80000001\n", "CDIC ACHAN $0003\n",
                             "UNIMPLEMENTED CDIC CMD $55\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
}

} // namespace
