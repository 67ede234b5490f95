// The FMV video device as scripts of {clock, access, offset, value, expected} rows on a 68070
// machine with the cartridge: registers, the ISR, the timer, presentation once a field, the
// window, stream input by XFER and DMA, the audio window and the driver's trace buffer.
#include "FmvTestSupport.h"

#include "cdi/video/CdiVideo.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kBus.h"
#include "machine/sinks/Video.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fmv;

namespace {

// Script clocks are multiples of this plus 10, so the nth poll has run and the next has not when
// an access happens.
constexpr uint32_t kPoll = CCdiFmvDevice::kPollClocks;

class CdiFmvDeviceTest : public ::testing::Test {
  protected:
    QuietTraceLevels m_quiet;
};

// A video output of a given size and rate.
class SizedVideo : public CVideo {
  public:
    SizedVideo(int width, int height, int rate) {
        SetFrameSize(width, height);
        SetFrameRate(rate);
    }
};

TEST_F(CdiFmvDeviceTest, TheRegisterTableListsEveryRegister) {
    FmvMachine m;
    const RegisterDescription* table = m.Fmv().GetRegisterTable();
    int rows = 0;
    // The table ends with a row whose name is null, which the count leaves out: 69 rows put the
    // last register at index 68.
    for (const RegisterDescription* row = table; row->name != nullptr; ++row)
        ++rows;
    EXPECT_EQ(rows, 69);
    // IMGSZ and IMGWD share offset 0x02, one as a long and one as a word, so the same address can
    // have two rows. In these rows the low three bits of the flags are the width in bytes: 0x14
    // and 0x0C are longs, 0x12 and 0x0A words.
    const struct {
        const char* name;
        uint32_t offset;
        uint32_t flags;
    } cases[] = {
        {"R00",    0x00, 0x12},
        {"IMGSZ",  0x02, 0x14},
        {"IMGWD",  0x02, 0x12},
        {"PICSZ",  0x52, 0x0C},
        {"PICRT",  0x56, 0x0A},
        {"TIMECD", 0x58, 0x0C},
        {"TMPREF", 0x5C, 0x0A},
        {"SCRPOS", 0x74, 0x14},
        {"DECWIN", 0x78, 0x14},
        {"DECOFF", 0x7C, 0x14},
        {"DCLK",   0x98, 0x12},
        {"TRLD",   0xAE, 0x12},
        {"XFER",   0xDE, 0x12},
        {"RF4",    0xF4, 0x12},
    };
    for (const auto& c : cases) {
        const RegisterDescription* row = CM68kDevice::FindRegister(table, c.name);
        // Asserted, as the checks below read through the pointer.
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->offset, c.offset) << c.name;
        EXPECT_EQ(row->flags, c.flags) << c.name;
    }
    EXPECT_STREQ(table[0].name, "R00");
    EXPECT_STREQ(table[68].name, "RF4");
    EXPECT_STREQ(CM68kDevice::FindRegister(table, "IMGHT")->description, "Image Heigth Register");
}

TEST_F(CdiFmvDeviceTest, ResetValuesAndTheReadsThatNeedNoStream) {
    FmvMachine m;
    // A long read joins two word registers, the lower offset on top, so IMGSZ reads all ones
    // because IMGWD and IMGHT both do. The ISR is 0, as no poll has run yet at clock 0.
    m.Run(kFmv, {
                    {0, Op::RW, 0x02, 0, 0xFFFF    }, // IMGWD
                    {0, Op::RW, 0x04, 0, 0xFFFF    }, // IMGHT
                    {0, Op::RL, 0x02, 0, 0xFFFFFFFF}, // IMGSZ
                    {0, Op::RW, 0x06, 0, 0xFFFF    }, // IMGRT
                    {0, Op::RW, 0x00, 0, 0         }, // R00
                    {0, Op::RW, 0x5E, 0, 0x2000    }, // R5E
                    {0, Op::RW, 0x6C, 0, 0xFFFF    }, // VOFF
                    {0, Op::RW, 0x6E, 0, 0xFFFF    }, // HOFF
                    {0, Op::RW, 0x74, 0, 0xFFFF    }, // SCRPOSY
                    {0, Op::RW, 0x7A, 0, 0xFFFF    }, // DECWINW
                    {0, Op::RW, 0x7E, 0, 0xFFFF    }, // DECOFFX
                    {0, Op::RW, 0x80, 0, 0         }, // R80
                    {0, Op::RL, 0x88, 0, 0         }, // R88 as a long
                    {0, Op::RW, 0x8C, 0, 0         }, // R8C
                    {0, Op::RW, 0x98, 0, 0         }, // DCLK
                    {0, Op::RW, 0x9C, 0, 0         }, // R9C
                    {0, Op::RW, 0xA0, 0, 0xFFFF    }, // RA0
                    {0, Op::RW, 0xA4, 0, 1         }, // RA4
                    {0, Op::RW, 0xA6, 0, 0xFFFF    }, // RA6
                    {0, Op::RW, 0xAA, 0, 1         }, // RAA
                    {0, Op::RW, 0xAC, 0, 1         }, // RAC
                    {0, Op::RW, 0xB4, 0, 0xFFFF    }, // RB4
                    {0, Op::RL, 0xE0, 0, 0         }, // RE0
                    {0, Op::RW, 0xE6, 0, 0         }, // RE6
                    {0, Op::RW, 0x62, 0, 0         }, // ISR
    });
    // Without a sink: no picture size, no rate, all ones for the temporal reference and RA8.
    m.Fmv().GetFrontEnd()->SetMpeg(nullptr);
    // The missing sink shows in two ways: PICSZ and TIMECD read 0, while the word registers PICRT,
    // TMPREF and RA8 read 0xFFFF.
    m.Run(kFmv, {
                    {0, Op::RL, 0x52, 0, 0     }, // PICSZ
                    {0, Op::RW, 0x56, 0, 0xFFFF}, // PICRT
                    {0, Op::RW, 0x5C, 0, 0xFFFF}, // TMPREF
                    {0, Op::RW, 0xA8, 0, 0xFFFF}, // RA8
                    {0, Op::RL, 0x58, 0, 0     }, // TIMECD
    });
}

TEST_F(CdiFmvDeviceTest, PictureInformationComesFromTheSinkAndItsOutput) {
    FmvMachine m;
    m.video.SetInfo(CMpeg::kInfoTemporalReference, 7);
    m.video.SetInfo(CMpeg::kInfoHours, 1);
    m.video.SetInfo(CMpeg::kInfoMinutes, 2);
    m.video.SetInfo(CMpeg::kInfoSeconds, 3);
    m.video.SetInfo(CMpeg::kInfoPictures, 4);
    m.video.SetInfo(CMpeg::kInfoDrop, 1);
    m.video.SetRate(25000, 1000);
    // TMPREF is the temporal reference shifted left by two: 7 gives 28. RA8 is the length of a
    // picture on the 90 kHz clock, 90000 x 1000 / 25000 = 3600. TIMECD packs the seconds from bit
    // 22, the pictures from bit 16 and the minutes from bit 0; hour and drop flag are both 1 here
    // and fill bits 11 and 6.
    m.Run(kFmv, {
                    {0, Op::RW, 0x5C, 0, 28                                           }, // TMPREF
                    {0, Op::RW, 0xA8, 0, 3600                                         }, // RA8: 90 kHz per picture
                    {0, Op::RL, 0x58, 0, 3u << 22 | 4u << 16 | 1u << 11 | 1u << 6 | 2u}, // TIMECD
                    {0, Op::RL, 0x52, 0, 0                                            }, // PICSZ: no output
                    {0, Op::RW, 0x56, 0, 0xFFFF                                       }, // PICRT
    });
    m.video.SetRate(44100, 1152);
    // The exact quotient is about 2351.02, and the register holds its whole part.
    m.Run(kFmv, {
                    {0, Op::RW, 0xA8, 0, 2351}
    }); // 1152 x 90000 / 44100
    // The codes 1 to 5 are those of the MPEG sequence header, where 23 and 29 stand for 23.976 and
    // 29.97. The rates 50 and 0 read as code 0, which differs from the 0xFFFF of a sink without an
    // output.
    const struct {
        int rate;
        uint32_t code;
    } rates[] = {
        {23, 1},
        {24, 2},
        {25, 3},
        {29, 4},
        {30, 5},
        {50, 0},
        {0,  0}
    };
    for (const auto& r : rates) {
        SCOPED_TRACE(r.rate);
        // The size is read with the width in the high word: 352 is 0x160 and 288 is 0x120.
        SizedVideo output(352, 288, r.rate);
        m.video.output = &output;
        m.Run(kFmv, {
                        {0, Op::RL, 0x52, 0, 0x01600120},
                        {0, Op::RW, 0x56, 0, r.code    },
        });
        // The output is a local of this pass, so the sink must let go of it before the pass ends
        // and the pointer dangles.
        m.video.output = nullptr;
    }
}

TEST_F(CdiFmvDeviceTest, WritesAndTheirReadsBack) {
    FmvMachine m;
    // Rows depend on the ones before them, so their order matters. The long write to IMGSZ is
    // split into width 0x10 and height 0x20. R8C is the high half of its long, hence 0x0100 reads
    // as 0x01000000. The byte write to offset 0x06 must change nothing, which the final read of 3
    // confirms.
    m.Run(
        kFmv,
        {
            {0, Op::WW, 0x02, 0x0160,     kAny      }, // IMGWD
            {0, Op::WW, 0x04, 0x0120,     kAny      }, // IMGHT
            {0, Op::RL, 0x02, 0,          0x01600120},
            {0, Op::WL, 0x02, 0x00100020, kAny      }, // IMGSZ
            {0, Op::RW, 0x02, 0,          0x0010    },
            {0, Op::RW, 0x04, 0,          0x0020    },
            {0, Op::WW, 0x06, 3,          kAny      }, // IMGRT
            {0, Op::RW, 0x06, 0,          3         },
            {0, Op::WW, 0x6C, 0x12,       kAny      }, // VOFF
            {0, Op::RW, 0x6C, 0,          0x12      },
            {0, Op::WW, 0x8C, 0x0100,     kAny      }, // R8C
            {0, Op::RL, 0x8C, 0,          0x01000000},
            {0, Op::WW, 0x98, 0x1234,     kAny      }, // DCLK
            {0, Op::RW, 0x98, 0,          0x1234    },
            {0, Op::WW, 0xA0, 0x55,       kAny      }, // RA0
            {0, Op::RW, 0xA0, 0,          0x55      },
            {0, Op::WW, 0xB4, 0x66,       kAny      }, // RB4
            {0, Op::RW, 0xB4, 0,          0x66      },
            {0, Op::WW, 0x62, 0xFFFF,     kAny      }, // ISR: traced only
            {0, Op::RW, 0x62, 0,          0         },
            {0, Op::WW, 0x08, 0x1111,     kAny      }, // R08: unimplemented
            {0, Op::RW, 0x08, 0,          0         },
            {0, Op::RB, 0x02, 0,          0         }, // bytes are unimplemented
            {0, Op::WB, 0x06, 0x12,       kAny      },
            {0, Op::RW, 0x06, 0,          3         },
    });
}

TEST_F(CdiFmvDeviceTest, TheWindowGoesToTheRendererWithTheBorderColour) {
    FmvMachine m;
    // A long write sets both halves, Y or height in the high word, and a word write afterwards
    // replaces one half only: SCRPOS keeps Y 0x20 and gets X 0x40, DECOFF keeps X 16 and gets Y
    // 10. Each colour register gives its low byte, so 0x1112 counts as 0x12.
    m.Run(kFmv, {
                    {0, Op::WL, 0x74, 0x00200030, kAny  }, // SCRPOS: Y 0x20, X 0x30
                    {0, Op::RW, 0x74, 0,          0x0020},
                    {0, Op::RW, 0x76, 0,          0x0030},
                    {0, Op::WW, 0x76, 0x0040,     kAny  }, // SCRPOSX
                    {0, Op::WL, 0x78, 0x00F00160, kAny  }, // DECWIN: H 240, W 352
                    {0, Op::RW, 0x78, 0,          0x00F0},
                    {0, Op::RW, 0x7A, 0,          0x0160},
                    {0, Op::WL, 0x7C, 0x00080010, kAny  }, // DECOFF: Y 8, X 16
                    {0, Op::WW, 0x7C, 0x000A,     kAny  }, // DECOFFY
                    {0, Op::WW, 0x66, 0x1112,     kAny  }, // BCOLR: the low byte
                    {0, Op::WW, 0x68, 0x0034,     kAny  }, // BCOLG
                    {0, Op::WW, 0x6A, 0x0056,     kAny  }, // BCOLB
                    {0, Op::WW, 0xC2, 0x0004,     kAny  }, // VIDCMD without bit 3
    });
    // Register writes only store their values; the renderer hears nothing until a VIDCMD with bit
    // 3.
    EXPECT_TRUE(m.renderer.windows.empty());
    m.Run(kFmv, {
                    {0, Op::WW, 0xC2, 0x0008, kAny}
    }); // VIDCMD: WIN
    ASSERT_EQ(m.renderer.windows.size(), 1u);
    // The order is source X and Y, width and height, destination X and Y, then the border as
    // 0xRRGGBB. DECOFF is thus the source and SCRPOS the destination.
    EXPECT_EQ(m.renderer.windows[0], (std::vector<int>{16, 10, 352, 240, 0x40, 0x20, 0x123456}));
    m.Fmv().SetRenderer(nullptr);
    m.Run(kFmv, {
                    {0, Op::WW, 0xC2, 0x0008, kAny}
    }); // without a renderer nothing happens
}

TEST_F(CdiFmvDeviceTest, TheWindowReachesTheRendererOfTheVdsc) {
    FmvMachine m(0x50, true, true, true);
    // Every value differs from the others, so a swapped axis or a mix-up of source and destination
    // shows in the checks below.
    m.Run(kFmv, {
                    {0, Op::WL, 0x74, 0x00050006, kAny}, // SCRPOS: Y 5, X 6
                    {0, Op::WL, 0x78, 0x00640050, kAny}, // DECWIN: H 100, W 80
                    {0, Op::WL, 0x7C, 0x00030004, kAny}, // DECOFF: Y 3, X 4
                    {0, Op::WW, 0x66, 0x0011,     kAny}, // BCOLR
                    {0, Op::WW, 0xC2, 0x0008,     kAny}, // VIDCMD: WIN
    });
    CCdiVideo::ExternalVideo& window = m.Vdsc().GetVideo()->External();
    EXPECT_EQ(window.sourceX, 4);
    EXPECT_EQ(window.sourceY, 3);
    EXPECT_EQ(window.width, 80);
    EXPECT_EQ(window.height, 100);
    EXPECT_EQ(window.destX, 6);
    EXPECT_EQ(window.destY, 5);
    // Only red was written, as 0x11; green and blue arrive as 0x10.
    EXPECT_EQ(window.border, 0x111010u);
}

TEST_F(CdiFmvDeviceTest, TheTimerRaisesIsrBit8EveryReloadPlusOnePolls) {
    FmvMachine m;
    // The count of 3 runs down over three polls and the fourth raises the bit and reloads 2, so
    // the next one comes three polls later, at the seventh. IVEC has another layout than in the
    // audio device: the level sits in the low three bits and the vector above them, 0x60 << 3 | 4
    // = 0x304. Reading the ISR clears the bit and withdraws the interrupt, while the timer goes
    // on.
    m.Run(kFmv, {
                    {0,               Op::WW,  0xAE, 2,             kAny  }, // TRLD
                    {0,               Op::WW,  0x64, 3,             kAny  }, // TCNT
                    {0,               Op::WW,  0xDC, 0x60 << 3 | 4, kAny  }, // IVEC: level 4, vector 0x60
                    {0,               Op::WW,  0x60, 0x0100,        kAny  }, // IER
                    {3 * kPoll + 10,  Op::Irq, 10,   0,             256   },
                    {3 * kPoll + 10,  Op::RW,  0x62, 0,             0     },
                    {4 * kPoll + 10,  Op::Irq, 10,   4,             0x60  },
                    {4 * kPoll + 10,  Op::RW,  0x62, 0,             0x0100}, // ISR, read once
                    {4 * kPoll + 10,  Op::RW,  0x62, 0,             0     },
                    {4 * kPoll + 10,  Op::Irq, 10,   0,             256   }, // withdrawn
                    {6 * kPoll + 10,  Op::RW,  0x62, 0,             0     },
                    {7 * kPoll + 10,  Op::Irq, 10,   4,             0x60  },
                    {7 * kPoll + 10,  Op::RW,  0x62, 0,             0x0100},
                    {8 * kPoll + 10,  Op::RW,  0x98, 0,             1     }, // DCLK: one count a 8 polls
                    {16 * kPoll + 10, Op::RW,  0x98, 0,             2     },
    });
}

TEST_F(CdiFmvDeviceTest, APeekReadOfTheIsrLeavesItPending) {
    FmvMachine m;
    // With a count of 0 no poll passes before the bit is set, so one poll is enough for this test.
    m.Run(kFmv, {
                    {0, Op::WW, 0x64, 0, kAny}
    }); // TCNT 0: raises at the first poll
    m.Machine().AdvanceTo(kPoll + 10);
    CM68kEmulator& emu = m.Emulator();
    // The order of the three reads is the test: the peek leaves the bit for the first normal read,
    // which clears it for the second.
    EXPECT_EQ(emu.ReadWord(kFmv + 0x62, AccessFlags::kPeek), 0x0100u);
    EXPECT_EQ(emu.ReadWord(kFmv + 0x62), 0x0100u);
    EXPECT_EQ(emu.ReadWord(kFmv + 0x62), 0u);
}

TEST_F(CdiFmvDeviceTest, CommandsSelectResetStopAndRelease) {
    FmvMachine m;
    MessageCapture capture;
    m.Fmv().SetTraceLevel(2);
    CCdiMpeg& frontEnd = *m.Fmv().GetFrontEnd();
    m.Run(kFmv, {
                    {0, Op::WW, 0xC4, 0x0013, kAny}
    }); // STRM
    // Video stream ids start at 0xE0, and 0x0013 selects 0xE3, so only the low digit of STRM takes
    // part in the number.
    EXPECT_EQ(frontEnd.GetSelectedStream(), 0xE3);
    // A base for the comparison, since selecting a stream may already have emptied the sink.
    const int clears = m.video.clears;
    m.Run(kFmv, {
                    {0, Op::WW, 0xC0, 0x0100, kAny}
    }); // SYSCMD: RESET
    EXPECT_EQ(frontEnd.GetSelectedStream(), 0);
    EXPECT_EQ(m.video.clears, clears + 1);
    // RESET dropped the selection but not STRM, so START can bring 0xE3 back without a new write.
    // The XFER word turns streaming on, which gives STOP something to end. The stop bit is in the
    // ISR at once, at clock 0, without waiting for a poll.
    m.Run(kFmv, {
                    {0, Op::WW, 0xC0, 0x1000, kAny  }, // START: the stream of STRM
                    {0, Op::WW, 0xDE, 0x0000, kAny  }, // XFER: streaming
                    {0, Op::WW, 0xC0, 0x201B, kAny  }, // STOP, RATE1 4, RELEASE
                    {0, Op::RW, 0x62, 0,      0x1000}, // ISR stop bit
    });
    EXPECT_EQ(frontEnd.GetSelectedStream(), 0xE3);
    EXPECT_FALSE(m.Fmv().IsStreaming());
    const std::string text = capture.Text();
    // One SYSCMD word can carry several commands: STOP, RATE1 and RELEASE all come from the single
    // write of 0x201B.
    for (const char* line : {"FMV STRM 0013", "FMV SYSCMD 0100", "FMV RESET", "FMV START",
                             "FMV STOP", "FMV RATE1 4", "FMV RELEASE"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

// A stream of one pack and video packets with the given payload bytes.
std::vector<uint16_t> VideoStream(const std::vector<uint8_t>& payload, size_t perPacket) {
    // The pack comes once, ahead of all packets. An empty payload leaves the pack alone, and
    // perPacket must be above zero, or the loop would not advance.
    SystemStreamWriter w;
    w.Pack(4000, 3528);
    for (size_t at = 0; at < payload.size(); at += perPacket) {
        // The last packet takes what is left: 250 bytes at 100 each would make packets of 100, 100
        // and 50.
        const size_t n = std::min(perPacket, payload.size() - at);
        // All packets carry the id 0xE0, so a test has to select video stream 0 to receive them.
        w.Packet(0xE0, SystemStreamWriter::Header(),
                 std::vector<uint8_t>(payload.begin() + static_cast<ptrdiff_t>(at),
                                      payload.begin() + static_cast<ptrdiff_t>(at + n)));
    }
    return w.Words();
}

TEST_F(CdiFmvDeviceTest, TransferWordsFeedTheFrontEnd) {
    FmvMachine m;
    std::vector<uint8_t> payload(300);
    // The step of 7 goes through all 256 byte values before it repeats, so a lost, doubled or
    // swapped byte shows in the comparison.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 7);
    // The selection is the first row because the stream must be chosen before its first word
    // arrives through XFER.
    std::vector<Row> rows = {
        {0, Op::WW, 0xC4, 0x0000, kAny}
    }; // STRM: video 0
    for (uint16_t word : VideoStream(payload, 100))
        rows.push_back({0, Op::WW, 0xDE, word, kAny});
    m.Run(kFmv, rows);
    // The three payloads come out joined, without their pack and packet headers.
    EXPECT_EQ(m.video.bytes_, payload);
    EXPECT_TRUE(m.Fmv().IsStreaming());
}

TEST_F(CdiFmvDeviceTest, DmaMovesTheStreamFromMemoryInBufferLoads) {
    FmvMachine m;
    std::vector<uint8_t> payload(6000);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i * 13 + 1);
    const std::vector<uint16_t> words = VideoStream(payload, 2000);
    // Guards the purpose of the test: the transfer must need more than two loads of the device's
    // buffer, or the refilling would not be exercised.
    ASSERT_GT(words.size(), 2u * CCdiFmvDevice::kDmaWords);
    // The stream is laid out high byte first from 0x1000, the order in which the 68000 family
    // reads a word. It is put there directly, without bus accesses.
    for (size_t i = 0; i < words.size(); ++i) {
        m.Ram().PokeByte(static_cast<uint32_t>(0x1000 + 2 * i),
                         static_cast<uint8_t>(words[i] >> 8));
        m.Ram().PokeByte(static_cast<uint32_t>(0x1001 + 2 * i), static_cast<uint8_t>(words[i]));
    }
    m.Run(kFmv, {
                    {0, Op::WW, 0xC4, 0x0000, kAny}
    });
    // The channel is set up completely before CCR starts it. The counter takes words, not bytes,
    // and MAC is the address where the stream was stored above.
    m.Run(kDmaChannel2, {
                            {0, Op::WB, 0x04, 0x30,                                kAny}, // DCR: a device on the link
                            {0, Op::WB, 0x05, 0x10,                                kAny}, // OCR: words from memory
                            {0, Op::WB, 0x06, 0x04,                                kAny}, // SCR: MAC counts up
                            {0, Op::WW, 0x0A, static_cast<uint32_t>(words.size()), kAny}, // MTC
                            {0, Op::WL, 0x0C, 0x1000,                              kAny}, // MAC
                            {0, Op::WB, 0x07, 0x80,                                kAny}, // CCR: start
    });
    // Starting the channel moves nothing by itself; the device has to ask for the words through
    // its own command.
    EXPECT_TRUE(m.video.bytes_.empty()) << "the channel waits for the device";
    // The whole stream moves within this one write, as the script stays at clock 0 and the checks
    // follow directly.
    m.Run(kFmv, {
                    {0, Op::WW, 0xC0, 0x8000, kAny}
    }); // SYSCMD: DMA
    EXPECT_EQ(m.video.bytes_, payload);
    EXPECT_TRUE(m.Fmv().IsStreaming());
    m.Run(kDmaChannel2, {
                            {0, Op::RB, 0x00, 0, 0x81}
    }); // CSR: complete
}

TEST_F(CdiFmvDeviceTest, PicturesArePresentedOnceAFieldWhenTheActiveAreaEnds) {
    FmvMachine m;
    CCdiMpeg& frontEnd = *m.Fmv().GetFrontEnd();
    // What the sink returns from a presentation: here that it has shown a picture.
    m.video.presentResult = MpegFlags::kPic;
    uint32_t clock = 0;
    // Sets the line the renderer reports and then runs exactly one poll. The clock adds up over
    // the calls, so each call continues where the last one stopped.
    const auto poll = [&](int line) {
        m.renderer.line = line;
        clock += kPoll;
        m.Machine().AdvanceTo(clock + 10);
    };
    poll(100); // in the active area (20 .. 300)
    // The picture is ready while the area is being scanned, so the next two polls have to hold it
    // back.
    frontEnd.SetFlags(MpegFlags::kPic);
    poll(150);
    poll(299);
    EXPECT_EQ(m.video.presents, 0) << "not while the area is scanned";
    poll(305); // vertical blanking starts
    EXPECT_EQ(m.video.presents, 1);
    frontEnd.SetFlags(MpegFlags::kPic);
    poll(310);
    poll(5);
    EXPECT_EQ(m.video.presents, 1) << "once a field";
    poll(40);
    poll(301);
    EXPECT_EQ(m.video.presents, 2);
    // A presentation that shows nothing passes the flags on to the ISR.
    m.video.presentResult = 0;
    // Both flags must reach the ISR this time, and the presentation is still counted, although it
    // showed nothing.
    frontEnd.SetFlags(MpegFlags::kPic | MpegFlags::kGop);
    poll(100);
    poll(302);
    EXPECT_EQ(m.video.presents, 3);
    EXPECT_EQ(m.Fmv().GetIsr() & 0x2F, MpegFlags::kPic | MpegFlags::kGop);
    // The flags move rather than being copied, so the front end no longer holds them once the ISR
    // does.
    EXPECT_EQ(frontEnd.GetStatus() & 0x62F, 0u) << "taken from the front end";
}

TEST_F(CdiFmvDeviceTest, ASequenceSetsTheImageSize) {
    FmvMachine m;
    // Without a renderer there is no scan line to wait for, so a single poll is enough below.
    m.Fmv().SetRenderer(nullptr); // every poll may present
    m.video.SetInfo(CMpeg::kInfoWidth, 352);
    m.video.SetInfo(CMpeg::kInfoHeight, 240);
    m.Fmv().GetFrontEnd()->SetFlags(MpegFlags::kSos | MpegFlags::kEos | MpegFlags::kEoi |
                                    MpegFlags::kIso);
    // The size of the sequence lands in the image registers without a write from the program: 352
    // is 0x160 in the high word and 240 is 0xF0 in the low one.
    m.Run(kFmv, {
                    {kPoll + 10, Op::RL, 0x02, 0, 0x016000F0},
                    {kPoll + 10, Op::RW, 0x62, 0, 0x0601    }, // SOS, EOS, EOI
    });
    // Bit 16 belongs to the flags that the audio device collects, so the video device must not
    // take it.
    EXPECT_EQ(m.Fmv().GetFrontEnd()->GetStatus(), 0x10000u) << "bit 16 stays";
}

TEST_F(CdiFmvDeviceTest, TheAudioWindowFromRevision50) {
    {
        // From this revision on, offset 0x100 plus an audio register's offset reaches the audio
        // device, so 0x108 is its STRM and 0x118 its RUN.
        FmvMachine m(0x50);
        m.Run(kFmv, {
                        {0, Op::WW, 0x108, 0x0002, kAny}, // fma STRM
                        {0, Op::RW, 0x118, 0,      0   }, // fma RUN
                        {0, Op::WW, 0x118, 0x0007, kAny},
                        {0, Op::RW, 0x118, 0,      7   },
        });
        // Checked on the audio device itself, which shows that the write was passed on and not
        // just stored by the video device.
        EXPECT_EQ(m.Fma().GetFrontEnd()->GetSelectedStream(), 0xC2);
    }
    // Two different reasons for the same refusal: the 0x4F machine has an audio device but is too
    // early for the window, while the 0x50 machine has the window but is built without an audio
    // device.
    for (int revision : {0x4F, 0x50}) {
        SCOPED_TRACE(revision);
        // A new capture for each pass, so that the message of the first revision cannot satisfy
        // the check of the second.
        MessageCapture capture;
        SetTraceCategoryLevel(kTraceDev, 2);
        FmvMachine m(revision, true, revision == 0x4F);
        m.Run(kFmv, {
                        {0, Op::RW, 0x100, 0, 0}
        });
        EXPECT_NE(capture.Text().find("UNIMPLEMENTED FMV RD.W 00E00100"), std::string::npos)
            << capture.Text();
        SetTraceCategoryLevel(kTraceDev, 3);
    }
}

TEST_F(CdiFmvDeviceTest, DvcramIsSwitchedOffAtResetAndOnByHpix) {
    {
        // The memory exists in this machine but does not answer until HPIX is written, so the
        // first read ends in a bus error.
        FmvMachine m;
        m.Run(kDvcram, {
                           {0, Op::RW, 0, 0, kBusError}
        });
        m.Run(kFmv, {
                        {0, Op::WW, 0x72, 0x0001, kAny}
        }); // HPIX
        m.Run(kDvcram, {
                           {0, Op::WW, 0, 0x1234, kAny  },
                           {0, Op::RW, 0, 0,      0x1234},
        });
        // A reset has to close the memory again, even after a program has used it.
        m.Reset();
        m.Run(kDvcram, {
                           {0, Op::RW, 0, 0, kBusError}
        });
    }
    // The capture comes first because the messages about missing parts appear while the machines
    // below are being built.
    MessageCapture capture;
    FmvMachine without(0x50, false);
    EXPECT_NE(capture.Text().find("Cannot find dvcram memory"), std::string::npos);
    // With no memory to switch on, the HPIX write itself ends in a bus error.
    without.Run(kFmv, {
                          {0, Op::WW, 0x72, 0x0001, kBusError}
    });
    FmvMachine alone(0x50, true, false);
    EXPECT_NE(capture.Text().find("Cannot find fma device"), std::string::npos);
}

TEST_F(CdiFmvDeviceTest, TheDriverTraceBufferIsDumpedAroundAccesses) {
    FmvMachine m;
    MessageCapture capture;
    m.Fmv().SetTraceLevel(2);
    CM68kMemory& ram = m.TraceRam();
    // Takes a bus address, subtracts the start of the trace memory and stores the value high byte
    // first, as the processor would read it.
    const auto poke32 = [&](uint32_t address, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            ram.PokeByte(address - kTraceRam + static_cast<uint32_t>(i),
                         static_cast<uint8_t>(value >> (24 - 8 * i)));
    };
    // The long at 0x301400 points to the buffer. The dump follows this pointer, so the entries
    // could lie elsewhere in the trace memory.
    poke32(0x301400, 0x310000);
    poke32(0x310000, 0x496E6974); // "Init"
    poke32(0x310004, 0x5F4D565F); // "_MV_"
    poke32(0x310008, 0x41424344); // "ABCD"
    poke32(0x31000C, 0x00000001);
    // Marks the end of what the driver has written so far. The dump stops here without printing
    // it, which the last check confirms.
    poke32(0x310010, 0xDEADFACE);
    // The buffer is already filled, yet an access prints nothing until the lookup has taken place.
    m.Run(kFmv, {
                    {0, Op::RW, 0x06, 0, kAny}
    }); // no lookup yet
    EXPECT_EQ(capture.Text().find("FMVDRV"), std::string::npos);
    m.Run(kFmv, {
                    {0, Op::WW, 0xC2, 0x0120, kAny}
    }); // VIDCMD 0x0120 looks it up
    // Adds entries as a driver would, over the old end mark. The next dump has to go on from
    // 0x310010 instead of starting over.
    poke32(0x310010, 0x01020304);
    poke32(0x310014, 0x58595A21); // "XYZ!"
    poke32(0x310018, 0xFFFFFFFF);
    m.Run(kFmv, {
                    {0, Op::RW, 0x06, 0, kAny}
    });
    const std::string text = capture.Text();
    EXPECT_NE(text.find("FMVDRV TRACE 00310000 0032FFF8"), std::string::npos) << text;
    // A line covers two longs, eight bytes. A long of four printable characters appears as text,
    // another as $ and hex digits without leading zeros, so 1 gives $1 and 0x01020304 gives
    // $1020304.
    EXPECT_NE(text.find("FMVDRV TRACE 00310000 Init_MV_"), std::string::npos);
    EXPECT_NE(text.find("FMVDRV TRACE 00310008 ABCD $1"), std::string::npos);
    EXPECT_NE(text.find("FMVDRV TRACE 00310010 $1020304XYZ!"), std::string::npos);
    EXPECT_EQ(text.find("DEADFACE"), std::string::npos);
}

TEST_F(CdiFmvDeviceTest, TheRevisionAttribute) {
    FmvMachine m(0x4F);
    EXPECT_EQ(m.Fmv().GetRevision(), 0x4F);
    CStringFormatter out;
    m.Fmv().FormatAttributes(out, " ");
    // The attribute is printed as hex digits in lower case without a prefix: 0x4F becomes 4f.
    EXPECT_NE(std::string(out.GetText().GetText()).find("rel=4f"), std::string::npos)
        << out.GetText().GetText();
    // The port found by name must be the very front end that the device uses, since a sink
    // attached through another object would get no stream.
    EXPECT_EQ(m.Emulator().FindDataPortByName(&kMpegPortType, "fmv"), m.Fmv().GetFrontEnd());
    EXPECT_STREQ(m.Fmv().GetFrontEnd()->GetDescription().GetText(), "MPEG Video");
}

} // namespace
