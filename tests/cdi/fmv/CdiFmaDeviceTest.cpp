// The FMV audio device as scripts of {clock, access, offset, value, expected} rows: registers,
// the ISR at every poll, the status from the front end, the commands and the DSP's attenuation.
#include "FmvTestSupport.h"

#include "machine/cpu/M68kBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fmv;

namespace {

// Scripts give their clocks as multiples of this plus 10, which places an access just after a poll
// and before the next one.
constexpr uint32_t kPoll = CCdiFmaDevice::kPollClocks;

class CdiFmaDeviceTest : public ::testing::Test {
  protected:
    QuietTraceLevels m_quiet;
};

TEST_F(CdiFmaDeviceTest, ResetValuesAndRegisterReads) {
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDev, 2);
    FmvMachine m(0);
    // DSPD is a window on the DSP address last written to DSPA: address 2 reads 4, address 3 reads
    // 0 and leaves a message. Accesses the device does not implement read 0 instead of failing,
    // and the long write of 0x8001 must not reach CMD, as the last row shows.
    m.Run(kFma, {
                    {0, Op::RW, 0x00, 0,      0     }, // CMD
                    {0, Op::RW, 0x02, 0,      0     }, // STAT
                    {0, Op::RW, 0x10, 0,      0     }, // DCLK high
                    {0, Op::RW, 0x12, 0,      0     }, // DCLK low
                    {0, Op::RW, 0x14, 0,      0     }, // FHDR high
                    {0, Op::RW, 0x16, 0,      0     }, // FHDR low
                    {0, Op::RW, 0x18, 0,      0     }, // RUN
                    {0, Op::RW, 0x22, 0,      0xFFFF}, // DSPA
                    {0, Op::WW, 0x22, 2,      kAny  },
                    {0, Op::RW, 0x24, 0,      4     }, // DSPD at address 2
                    {0, Op::WW, 0x22, 3,      kAny  },
                    {0, Op::RW, 0x24, 0,      0     },
                    {0, Op::RW, 0x08, 0,      0     }, // STRM reads are unimplemented
                    {0, Op::RB, 0x00, 0,      0     },
                    {0, Op::RL, 0x10, 0,      0     }, // longs too
                    {0, Op::WL, 0x00, 0x8001, kAny  },
                    {0, Op::RW, 0x00, 0,      0     },
    });
    // All ones is the reset value that the attenuation sequence later replaces.
    EXPECT_EQ(m.Fma().GetAttenuation(), 0xFFFFFFFFu);
    const std::string text = capture.Text();
    // The messages name the full bus address, base 0x00E01000 plus the offset, except for the DSP,
    // where the DSP address stands in brackets.
    for (const char* line : {"UNIMPLEMENTED FMA RD.W DSP[03]", "UNIMPLEMENTED FMA RD.W 00E01008",
                             "UNIMPLEMENTED FMA RD.B 00E01000", "UNIMPLEMENTED FMA RD.L 00E01010",
                             "UNIMPLEMENTED FMA WR.L 00E01000 <= 00008001"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(m.Fma().GetRegisterTable()[16].name, std::string("DSPD"));
}

TEST_F(CdiFmaDeviceTest, EveryPollSetsIsrBit8AndAReadClearsIt) {
    FmvMachine m(0);
    // IVEC holds the level from bit 13 and the vector in the low byte, here 0x6070. In the Irq
    // rows the value is the expected level and the last column the vector; 256, beyond any vector,
    // means no interrupt. IER is written after the read has emptied the ISR, so the interrupt has
    // to wait for the second poll, and reading the ISR withdraws it again.
    m.Run(kFma, {
                    {0,              Op::WW,  0x0C, 3u << 13 | 0x70, kAny  }, // IVEC: level 3, vector 0x70
                    {0,              Op::RW,  0x1A, 0,               0     },
                    {kPoll + 10,     Op::Irq, 9,    0,               256   }, // IER still 0
                    {kPoll + 10,     Op::RW,  0x1A, 0,               0x0100},
                    {kPoll + 10,     Op::RW,  0x1A, 0,               0     },
                    {kPoll + 10,     Op::WW,  0x1C, 0x0100,          kAny  }, // IER: taken at the next poll
                    {kPoll + 10,     Op::Irq, 9,    0,               256   },
                    {2 * kPoll + 10, Op::Irq, 9,    3,               0x70  },
                    {2 * kPoll + 10, Op::RW,  0x1A, 0,               0x0100},
                    {2 * kPoll + 10, Op::Irq, 9,    0,               256   },
    });
    CM68kEmulator& emu = m.Emulator();
    m.Machine().AdvanceTo(3 * kPoll + 10);
    // The peek has to come before the normal read: only then does the second result show that the
    // bit survived it.
    EXPECT_EQ(emu.ReadWord(kFma + 0x1A, AccessFlags::kPeek), 0x0100u) << "a peek leaves it";
    EXPECT_EQ(emu.ReadWord(kFma + 0x1A), 0x0100u);
}

TEST_F(CdiFmaDeviceTest, TheStatusShowsTheFrontEndsAudioFlags) {
    FmvMachine m(0);
    CCdiMpeg& frontEnd = *m.Fma().GetFrontEnd();
    frontEnd.SetFlags(MpegFlags::kDec | MpegFlags::kUpd | MpegFlags::kPic);
    // The decoder and update flags arrive as 0x0014 in STAT. The ISR holds the same bits together
    // with 0x0100, which the poll itself sets.
    m.Run(kFma, {
                    {kPoll + 10, Op::RW, 0x02, 0, 0x0014},
                    {kPoll + 10, Op::RW, 0x1A, 0, 0x0114},
    });
    EXPECT_EQ(frontEnd.GetStatus(), MpegFlags::kPic) << "only bits 16-21 are taken";
    frontEnd.SetFlags(MpegFlags::kUnf);
    // STAT follows the latest poll: 0x0014 is gone and only the underflow bit remains, so the
    // flags do not pile up.
    m.Run(kFma, {
                    {2 * kPoll + 10, Op::RW, 0x02, 0, 0x0008},
    });
}

TEST_F(CdiFmaDeviceTest, TheDspAttenuationSequence) {
    FmvMachine m(0);
    MessageCapture capture;
    m.Fma().SetTraceLevel(2);
    // DSPA picks the DSP address and the next DSPD write fills it, so each pair of rows is one DSP
    // store: 0x80 to the mode, then 0x93 to the target.
    m.Run(kFma, {
                    {0, Op::WW, 0x22, 0,    kAny}, // DSPA: mode
                    {0, Op::WW, 0x24, 0x80, kAny},
                    {0, Op::WW, 0x22, 1,    kAny}, // DSPA: target
                    {0, Op::WW, 0x24, 0x93, kAny},
    });
    const uint8_t bytes[4] = {0x11, 0x22, 0x33, 0x44}; // for targets 0x93 down to 0x90
    // Each pass writes one DSP word as three bytes to addresses 5, 6 and 7. Only the last byte
    // carries a value, and the target counts down by itself between passes, as nothing here writes
    // it again.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // The sink keeps its initial -1 through the first three words, so it never sees a
        // half-built attenuation.
        EXPECT_EQ(m.audio.GetAttenuation(), -1) << "not before the fourth";
        m.Run(kFma, {
                        {0, Op::WW, 0x22, 5,        kAny},
                        {0, Op::WW, 0x24, 0x00,     kAny},
                        {0, Op::WW, 0x22, 6,        kAny},
                        {0, Op::WW, 0x24, 0x00,     kAny},
                        {0, Op::WW, 0x22, 7,        kAny},
                        {0, Op::WW, 0x24, bytes[i], kAny},
        });
    }
    // The first byte, for target 0x93, ends up on top and the one for 0x90 at the bottom: 0x11,
    // 0x22, 0x33, 0x44 make 0x11223344.
    EXPECT_EQ(static_cast<uint32_t>(m.audio.GetAttenuation()), 0x11223344u);
    EXPECT_EQ(m.Fma().GetAttenuation(), 0x11223344u);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("FMA DSP[MODE] <= 0080"), std::string::npos) << text;
    EXPECT_NE(text.find("FMA DSP[TARGET] <= 0093"), std::string::npos);
    EXPECT_NE(text.find("FMA ATTEN <= 11223344"), std::string::npos);
    // Another mode while running: the data word is traced.
    m.Run(kFma, {
                    {0, Op::WW, 0x18, 1,    kAny}, // RUN
                    {0, Op::WW, 0x22, 0,    kAny},
                    {0, Op::WW, 0x24, 0x40, kAny},
                    {0, Op::WW, 0x22, 5,    kAny},
                    {0, Op::WW, 0x24, 0xAB, kAny},
                    {0, Op::WW, 0x22, 7,    kAny},
                    {0, Op::WW, 0x24, 0xCD, kAny},
                    {0, Op::WW, 0x22, 9,    kAny},
                    {0, Op::WW, 0x24, 0x12, kAny},
    });
    // Address 5 gives the high byte and address 7 the low one. Address 6 is not written in this
    // round, and the middle byte is 00, the value the loop stored there last.
    EXPECT_NE(capture.Text().find("FMA DSP <= AB00CD"), std::string::npos) << capture.Text();
    EXPECT_NE(capture.Text().find("FMA DSP[09] <= 0012"), std::string::npos);
}

TEST_F(CdiFmaDeviceTest, CommandsReselectTheStreamAndStartTheDecoderClock) {
    FmvMachine m(0);
    CCdiMpeg& frontEnd = *m.Fma().GetFrontEnd();
    m.Run(kFma, {
                    {0, Op::WW, 0x08, 0x0002, kAny}
    }); // STRM
    // STRM holds the stream's number, and MPEG audio stream ids start at 0xC0, so 2 selects 0xC2.
    EXPECT_EQ(frontEnd.GetSelectedStream(), 0xC2);
    // Changes the selection behind the device's back, so that 0xC2 can come back only through the
    // CMD write.
    frontEnd.SelectStream(0xC5);
    // Counted from here, because the writes before may have emptied the sink already.
    const int clears = m.audio.clears;
    // DCLK shows 600 right after the command and gains 600 at the next poll, which at 45000 a
    // second means 75 polls a second. Writing 0 to CMD freezes it at 1200 without setting it back.
    m.Run(kFma, {
                    {0,              Op::WW, 0x00, 0x8003, kAny  }, // CMD: DMA, clock on, stop
                    {0,              Op::RW, 0x00, 0,      0x0003}, // bit 15 cleared
                    {0,              Op::RW, 0x12, 0,      600   },
                    {kPoll + 10,     Op::RW, 0x12, 0,      1200  }, // 45000 a second
                    {kPoll + 10,     Op::RW, 0x10, 0,      0     },
                    {kPoll + 10,     Op::WW, 0x00, 0x0000, kAny  },
                    {2 * kPoll + 10, Op::RW, 0x12, 0,      1200  }, // stopped
    });
    EXPECT_EQ(frontEnd.GetSelectedStream(), 0xC2) << "bit 0 reselects from STRM";
    EXPECT_EQ(m.audio.clears, clears + 1) << "and empties the front end";
}

TEST_F(CdiFmaDeviceTest, TransferWordsFeedTheFrontEnd) {
    FmvMachine m(0);
    SystemStreamWriter w;
    w.Pack(4000, 3528);
    w.Packet(0xC0, SystemStreamWriter::Header(), {1, 2, 3, 4, 5, 6});
    // STRM 0 selects 0xC0, the id of the packet above, before the first data word arrives.
    std::vector<Row> rows = {
        {0, Op::WW, 0x08, 0, kAny}
    };
    for (uint16_t word : w.Words())
        rows.push_back({0, Op::WW, 0x1E, word, kAny});
    m.Run(kFma, rows);
    // Only the payload gets through; the pack and packet headers are used up on the way.
    EXPECT_EQ(m.audio.bytes_, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

} // namespace
