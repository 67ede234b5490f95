// The 68341 DMA controller module: registers, burst transfers with their status bits and
// faults, the modes that are not implemented, DMA links, and bursts too long for one write.
#include "K32cTestSupport.h"

#include "foundation/Trace.h"
#include "machine/bus/M68kDmaLink.h"
#include "machine/chips/K32cDmaDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace script;

constexpr uint32_t kDma = K32cMachine::kDma;

// Fills RAM with a pattern: the byte at address a is (a * 7 + 3) & 0xFF.
void FillPattern(CM68kMemory& ram, uint32_t from, uint32_t count) {
    for (uint32_t a = from; a < from + count; ++a)
        ram.PokeByte(a, static_cast<uint8_t>(a * 7 + 3));
}

TEST(K32cDma, ConstructionResetAndRegisterAccess) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CK32cDmaDevice fresh;
    EXPECT_EQ(fresh.GetChannel(0).ccr, 0xFFFF);
    EXPECT_EQ(fresh.GetChannel(1).btc, 0xFFFFFFFFu);
    EXPECT_EQ(fresh.GetChannel(1).number, 255);

    K32cMachine machine;
    CK32cDmaDevice* dma = machine.Module<CK32cDmaDevice>("dma");
    ASSERT_NE(dma, nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dma->GetChannel(i).controller, static_cast<CM68kDmaController*>(dma));
        EXPECT_EQ(dma->GetChannel(i).number, i);
        EXPECT_EQ(dma->GetChannel(i).link, nullptr);
    }
    const ScriptRow rows[] = {
  // Reset values; CCR, FCR, SAR, DAR and BTC keep those of construction.
        {0, Op::RW, 0x00, 0,      0x0080    },
        {0, Op::RW, 0x04, 0,      0x000F    },
        {0, Op::RW, 0x08, 0,      0xFFFF    },
        {0, Op::RW, 0x0A, 0,      0xFF00    }, // FCR high, CSR low
        {0, Op::RB, 0x0B, 0,      0x00      },
        {0, Op::RL, 0x0C, 0,      0xFFFFFFFF},
        {0, Op::RW, 0x20, 0,      0x0080    }, // channel 2
        {0, Op::RW, 0x28, 0,      0xFFFF    },
 // Writes; bit 5 of the offset selects the channel.
        {0, Op::WW, 0x00, 0x1234, 0         },
        {0, Op::WW, 0x24, 0x0707, 0         },
        {0, Op::WL, 0x0C, 0x1000, 0         },
        {0, Op::WL, 0x30, 0x2000, 0         }, // DAR2
        {0, Op::WL, 0x34, 0x0010, 0         }, // BTC2
        {0, Op::RW, 0x00, 0,      0x1234    },
        {0, Op::RW, 0x24, 0,      0x0707    },
        {0, Op::RW, 0x04, 0,      0x000F    },
        {0, Op::RL, 0x0C, 0,      0x1000    },
        {0, Op::RL, 0x30, 0,      0x2000    },
        {0, Op::RL, 0x34, 0,      0x0010    },
        {0, Op::RL, 0x10, 0,      0xFFFFFFFF},
        {0, Op::WB, 0x0A, 0x05,   0         },
        {0, Op::RB, 0x0A, 0,      0x05      },
        {0, Op::WB, 0x08, 0x0E,   0         }, // CCR high byte
        {0, Op::RW, 0x08, 0,      0x0EFF    },
        {0, Op::WB, 0x09, 0xA0,   0         }, // CCR low byte, start bit clear
        {0, Op::RB, 0x08, 0,      0x0E      },
        {0, Op::RB, 0x09, 0,      0xA0      },
        {0, Op::WW, 0x0A, 0x7F00, 0         }, // FCR = $7F; no CSR bit cleared
        {0, Op::RW, 0x0A, 0,      0x7F00    },
 // Unimplemented reads answer all ones; unimplemented writes fault.
        {0, Op::RB, 0x0C, 0,      0xFF      },
        {0, Op::RB, 0x00, 0,      0xFF      },
        {0, Op::RW, 0x0C, 0,      0xFFFF    },
        {0, Op::RL, 0x08, 0,      0xFFFFFFFF},
        {0, Op::WB, 0x0C, 0x12,   kFault    },
        {0, Op::WW, 0x0C, 0x12,   kFault    },
        {0, Op::WL, 0x08, 0x12,   kFault    },
        {0, Op::RL, 0x0C, 0,      0x1000    }, // the faulting writes changed nothing
    };
    RunScript(machine.emu, kDma, rows);
}

// A burst started with CCR bit 0 clear before; returns the channel after the write.
struct Burst {
    const char* name;
    uint16_t ccr;
    uint32_t sar, dar, btc;
    uint8_t csr;
    uint32_t sarAfter, darAfter, btcAfter;
    int bytesCopied; // from SAR to DAR; 0: DAR untouched; -1: not checked here
};

TEST(K32cDma, BurstTransfersAndTheirStatus) {
    const Burst cases[] = {
        {"eight words, both incrementing", 0x0EA1, 0x1000,   0x2000,   16, 0xC0, 0x1010,   0x2010,   0,  16},
        {"bytes",                          0x0D61, 0x1001,   0x2003,   5,  0xC0, 0x1006,   0x2008,   0,  5 },
        {"longs",                          0x0C21, 0x1000,   0x3000,   8,  0xC0, 0x1008,   0x3008,   0,  8 },
        {"single address runs as dual",    0x0EA3, 0x1000,   0x2000,   4,  0xC0, 0x1004,   0x2004,   0,  4 },
        {"fixed destination",              0x0AA1, 0x1000,   0x2000,   6,  0xC0, 0x1006,   0x2000,   0,  -1},
        {"packing is not implemented",     0x0E61, 0x1000,   0x2000,   16, 0x88, 0x1000,   0x2000,   16, 0 },
        {"odd count with words",           0x0EA1, 0x1000,   0x2000,   15, 0x88, 0x1000,   0x2000,   15, 0 },
        {"zero count",                     0x0EA1, 0x1000,   0x2000,   0,  0x88, 0x1000,   0x2000,   0,  0 },
        {"odd source with words",          0x0EA1, 0x1001,   0x2000,   4,  0x88, 0x1001,   0x2000,   4,  0 },
        {"odd destination with words",     0x0EA1, 0x1000,   0x2001,   4,  0x88, 0x1000,   0x2001,   4,  0 },
        {"invalid size coding",            0x0FE1, 0x1000,   0x2000,   4,  0x88, 0x1000,   0x2000,   4,  0 },
        {"source bus fault",               0x0EA1, 0x200000, 0x2000,   4,  0xA0, 0x200000, 0x2000,   4,  0 },
        {"destination bus fault",          0x0EA1, 0x1000,   0x200000, 4,  0x90, 0x1002,   0x200000, 4,  0 },
        {"rate mode",                      0x0E81, 0x1000,   0x2000,   4,  0x88, 0x1000,   0x2000,   4,  0 },
        {"cycle steal mode",               0x0EB1, 0x1000,   0x2000,   4,  0x88, 0x1000,   0x2000,   4,  0 },
        {"invalid request coding",         0x0E91, 0x1000,   0x2000,   4,  0x88, 0x1000,   0x2000,   4,  0 },
    };
    for (const Burst& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLevelGuard levels;
        TraceLevelGuard::Quiet();
        K32cMachine machine;
        FillPattern(machine.Ram(), 0x1000, 0x40);
        CK32cDmaDevice* dma = machine.Module<CK32cDmaDevice>("dma");
        CM68kEmulator& emu = machine.emu;
        emu.WriteWord(kDma + 0x08, 0x0000); // CCR bit 0 clear first
        emu.WriteLong(kDma + 0x0C, c.sar);
        emu.WriteLong(kDma + 0x10, c.dar);
        emu.WriteLong(kDma + 0x14, c.btc);
        const uint8_t untouched = c.dar < 0x10000 ? machine.Ram().PeekByte(c.dar & ~1u) : 0;
        emu.WriteWord(kDma + 0x08, c.ccr);
        const K32cDmaChannel& ch = dma->GetChannel(0);
        EXPECT_EQ(emu.ReadDataByte(kDma + 0x0B), c.csr);
        EXPECT_EQ(emu.ReadLong(kDma + 0x0C), c.sarAfter);
        EXPECT_EQ(emu.ReadLong(kDma + 0x10), c.darAfter);
        EXPECT_EQ(emu.ReadLong(kDma + 0x14), c.btcAfter);
        EXPECT_EQ(ch.ccr, c.ccr & ~1) << "the start bit is clear again";
        for (int i = 0; i < c.bytesCopied; ++i)
            ASSERT_EQ(machine.Ram().PeekByte(c.dar + i), machine.Ram().PeekByte(c.sar + i)) << i;
        if (c.bytesCopied == 0 && c.dar < 0x10000) {
            EXPECT_EQ(machine.Ram().PeekByte(c.dar & ~1u), untouched) << "nothing moved";
        }
    }
}

TEST(K32cDma, StartAndStatusRules) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    FillPattern(machine.Ram(), 0x1000, 0x40);
    const ScriptRow rows[] = {
        {0, Op::WL, 0x0C, 0x1000, 0     },
        {0, Op::WL, 0x10, 0x2000, 0     },
        {0, Op::WL, 0x14, 2,      0     },
 // CCR still holds $FFFF from construction: setting bit 0 again starts nothing.
        {0, Op::WW, 0x08, 0x0EA1, 0     },
        {0, Op::RB, 0x0B, 0,      0x00  },
        {0, Op::RL, 0x14, 0,      2     },
        {0, Op::RW, 0x08, 0,      0x0EA1},
 // Once bit 0 has been written as 0 the next write starts the channel.
        {0, Op::WB, 0x09, 0xA0,   0     },
        {0, Op::WB, 0x09, 0xA1,   0     }, // a byte write starts it too
        {0, Op::RB, 0x0B, 0,      0xC0  },
        {0, Op::RW, 0x08, 0,      0x0EA0},
        {0, Op::RL, 0x14, 0,      0     },
 // Writing CSR clears the bits written as 1 and recomputes bit 7.
        {0, Op::WB, 0x0B, 0x40,   0     },
        {0, Op::RB, 0x0B, 0,      0x00  },
        {0, Op::WL, 0x14, 3,      0     }, // odd count: configuration error
        {0, Op::WW, 0x08, 0x0EA1, 0     },
        {0, Op::RB, 0x0B, 0,      0x88  },
        {0, Op::WB, 0x0B, 0x80,   0     }, // bit 7 follows its cause, not the write
        {0, Op::RB, 0x0B, 0,      0x88  },
        {0, Op::WW, 0x0A, 0x0008, 0     }, // word write: FCR 0, CSR bits cleared
        {0, Op::RW, 0x0A, 0,      0x0000},
 // A status written to channel 2 leaves channel 1 alone.
        {0, Op::WW, 0x28, 0x0000, 0     },
        {0, Op::WW, 0x28, 0x0E81, 0     },
        {0, Op::RB, 0x2B, 0,      0x88  },
        {0, Op::RB, 0x0B, 0,      0x00  },
    };
    RunScript(machine.emu, kDma, rows);
}

TEST(K32cDma, NotImplementedTracesNameTheChannel) {
    struct Case {
        uint32_t channel; // register offset of the channel
        uint16_t ccr;
        const char* trace;
    };
    const Case cases[] = {
        {0x00, 0x0E81, "DMA1 RATE DUAL $00001000 => $00002000 [$00000004] NOT IMPLEMENTED\n"   },
        {0x20, 0x0E83, "DMA2 RATE SINGLE $00001000 => $00002000 [$00000004] NOT IMPLEMENTED\n" },
        {0x00, 0x0EB1, "DMA1 CYCLE DUAL $00001000 => $00002000 [$00000004] NOT IMPLEMENTED\n"  },
        {0x20, 0x0EB3, "DMA2 CYCLE SINGLE $00001000 => $00002000 [$00000004] NOT IMPLEMENTED\n"},
        {0x00, 0x0E61,
         "DMA1 BURST DUAL $00001000 => $00002000 [$00000004]\n"
         "PACKING/UNPACKING DMA NOT IMPLEMENTED\n"                                             },
        {0x20, 0x0EA3, "DMA2 BURST SINGLE $00001000 => $00002000 [$00000004]\n"                },
        {0x00, 0x0E91, ""                                                                      },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        TraceLevelGuard levels;
        TraceLevelGuard::Quiet();
        K32cMachine machine;
        SetTraceCategoryLevel(kTraceDev, 2);
        CM68kDevice* dma = machine.emu.FindDeviceByName("dma");
        dma->SetTraceLevel(2);
        CM68kEmulator& emu = machine.emu;
        emu.WriteWord(kDma + c.channel + 0x08, 0);
        emu.WriteLong(kDma + c.channel + 0x0C, 0x1000);
        emu.WriteLong(kDma + c.channel + 0x10, 0x2000);
        emu.WriteLong(kDma + c.channel + 0x14, 4);
        MessageCapture capture;
        emu.WriteWord(kDma + c.channel + 0x08, c.ccr);
        std::string own;
        const std::string text = capture.Text();
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start + 1);
            if (line.rfind("RD.", 0) != 0 && line.rfind("WR.", 0) != 0)
                own += line;
            start = end + 1;
        }
        EXPECT_EQ(own, c.trace);
    }
}

// A burst longer than one step goes on in the polls and ends as if moved at once.
TEST(K32cDma, LongBurstsRunInBoundedSteps) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    constexpr uint32_t kBytes = 3 * CK32cDmaDevice::kUnitsPerStep + 0x100; // byte units
    K32cMachine machine(0x80000);
    FillPattern(machine.Ram(), 0x1000, kBytes);
    CM68kEmulator& emu = machine.emu;
    emu.WriteWord(kDma + 0x08, 0);
    emu.WriteLong(kDma + 0x0C, 0x1000);
    emu.WriteLong(kDma + 0x10, 0x40000);
    emu.WriteLong(kDma + 0x14, kBytes);
    emu.WriteWord(kDma + 0x08, 0x0D61); // bytes, both incrementing, burst, start
    // One step has moved in the write; the channel is still running.
    EXPECT_EQ(emu.ReadLong(kDma + 0x14), kBytes - CK32cDmaDevice::kUnitsPerStep);
    EXPECT_EQ(emu.ReadDataByte(kDma + 0x0B), 0x00u);
    EXPECT_EQ(emu.ReadWord(kDma + 0x08) & 1, 1u);
    int polls = 0;
    while ((emu.ReadWord(kDma + 0x08) & 1) != 0 && polls < 10) {
        AdvanceClockTo(emu, emu.GetNextPollDue() + 1);
        ++polls;
    }
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(emu.ReadDataByte(kDma + 0x0B), 0xC0u);
    EXPECT_EQ(emu.ReadLong(kDma + 0x0C), 0x1000 + kBytes);
    EXPECT_EQ(emu.ReadLong(kDma + 0x10), 0x40000 + kBytes);
    EXPECT_EQ(emu.ReadLong(kDma + 0x14), 0u);
    for (uint32_t i = 0; i < kBytes; ++i)
        ASSERT_EQ(machine.Ram().PeekByte(0x40000 + i), machine.Ram().PeekByte(0x1000 + i)) << i;
}

// Between the steps of a long burst the processor sees the registers of a running channel:
// CCR's start bit set, no status, and SAR, DAR and BTC where the units moved so far leave
// them, with exactly those units copied. For each unit size.
TEST(K32cDma, BetweenTheStepsTheRegistersShowTheUnitsMovedSoFar) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    const struct {
        uint16_t ccr; // both addresses incrementing, burst, start
        uint32_t unit;
    } cases[] = {
        {0x0D61, 1},
        {0x0EA1, 2},
        {0x0C21, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        const uint32_t step = CK32cDmaDevice::kUnitsPerStep * c.unit; // bytes per step
        const uint32_t total = 2 * step + 6 * c.unit;
        constexpr uint32_t kSource = 0x1000;
        const uint32_t destination = kSource + total + 0x1000;
        K32cMachine machine(destination + total + 0x1000);
        FillPattern(machine.Ram(), kSource, total);
        CM68kEmulator& emu = machine.emu;
        emu.WriteWord(kDma + 0x08, 0);
        emu.WriteLong(kDma + 0x0C, kSource);
        emu.WriteLong(kDma + 0x10, destination);
        emu.WriteLong(kDma + 0x14, total);
        emu.WriteWord(kDma + 0x08, c.ccr);
        for (uint32_t moved = step; moved < total; moved += step) {
            ASSERT_EQ(emu.ReadLong(kDma + 0x14), total - moved);
            EXPECT_EQ(emu.ReadWord(kDma + 0x08), c.ccr) << "running: the start bit stays set";
            EXPECT_EQ(emu.ReadDataByte(kDma + 0x0B), 0x00u) << "no status yet";
            EXPECT_EQ(emu.ReadLong(kDma + 0x0C), kSource + moved);
            EXPECT_EQ(emu.ReadLong(kDma + 0x10), destination + moved);
            EXPECT_EQ(machine.Ram().PeekByte(destination + moved - 1),
                      machine.Ram().PeekByte(kSource + moved - 1));
            EXPECT_EQ(machine.Ram().PeekByte(destination + moved), 0xFF) << "not yet moved";
            AdvanceClockTo(emu, emu.GetNextPollDue() + 1);
        }
        EXPECT_EQ(emu.ReadLong(kDma + 0x14), 0u);
        EXPECT_EQ(emu.ReadWord(kDma + 0x08), c.ccr & ~1u);
        EXPECT_EQ(emu.ReadDataByte(kDma + 0x0B), 0xC0u);
        EXPECT_EQ(emu.ReadLong(kDma + 0x0C), kSource + total);
        EXPECT_EQ(emu.ReadLong(kDma + 0x10), destination + total);
        for (uint32_t i = 0; i < total; ++i)
            ASSERT_EQ(machine.Ram().PeekByte(destination + i), machine.Ram().PeekByte(kSource + i))
                << i;
    }
}

TEST(K32cDma, HugeCountDoesNotHoldTheHost) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    CM68kEmulator& emu = machine.emu;
    // Neither address moves, so the bus never stops the burst: 2^31 word units.
    emu.WriteWord(kDma + 0x08, 0);
    emu.WriteLong(kDma + 0x0C, 0x1000);
    emu.WriteLong(kDma + 0x10, 0x2000);
    emu.WriteLong(kDma + 0x14, 0xFFFFFFFE);
    emu.WriteWord(kDma + 0x08, 0x02A1);
    EXPECT_EQ(emu.ReadLong(kDma + 0x14), 0xFFFFFFFE - 2 * CK32cDmaDevice::kUnitsPerStep);
    for (int i = 0; i < 3; ++i)
        AdvanceClockTo(emu, emu.GetNextPollDue() + 1);
    EXPECT_EQ(emu.ReadLong(kDma + 0x14), 0xFFFFFFFE - 8 * CK32cDmaDevice::kUnitsPerStep);
    // Clearing the start bit stops it; the poll falls back to its idle period.
    emu.WriteWord(kDma + 0x08, 0x02A0);
    AdvanceClockTo(emu, emu.GetNextPollDue() + 1);
    EXPECT_EQ(emu.ReadLong(kDma + 0x14), 0xFFFFFFFE - 8 * CK32cDmaDevice::kUnitsPerStep);
    const PollEntry* poll = nullptr;
    for (int i = 0; i < kPollSlots; ++i) {
        if (emu.GetPoll(i) != nullptr && emu.GetPoll(i)->handler == emu.FindDeviceByName("dma"))
            poll = emu.GetPoll(i);
    }
    ASSERT_NE(poll, nullptr);
    EXPECT_EQ(poll->period, CK32cDmaDevice::kIdlePeriod);
    // A reset in the middle of a burst leaves the channel stopped.
    emu.WriteWord(kDma + 0x08, 0x02A1);
    ASSERT_EQ(emu.ReadWord(kDma + 0x08) & 1, 1u);
    emu.BusReset();
    EXPECT_EQ(emu.ReadWord(kDma + 0x08), 0x02A0u);
}

// A device that requests DMA through a link: the controller moves one unit per step.
class CountingLink : public CM68kDmaLink {};

TEST(K32cDma, LinksStepTheirChannel) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    FillPattern(machine.Ram(), 0x1000, 0x40);
    CK32cDmaDevice* dma = machine.Module<CK32cDmaDevice>("dma");
    CM68kEmulator& emu = machine.emu;
    CountingLink link;
    link.SetChannel(&dma->GetChannel(1));
    // Not started: the first step ends the transfer and moves nothing.
    emu.WriteWord(kDma + 0x28, 0);
    EXPECT_TRUE(link.RunTransfer());
    EXPECT_EQ(dma->GetChannel(1).link, nullptr);
    EXPECT_EQ(emu.ReadDataByte(kDma + 0x2B), 0x00u);
    // Channel 2 set up and started by hand, in rate mode, as a requesting device's driver
    // would have it (the write itself moves nothing in that mode).
    emu.WriteLong(kDma + 0x2C, 0x1000);
    emu.WriteLong(kDma + 0x30, 0x3000);
    emu.WriteLong(kDma + 0x34, 6);
    dma->GetChannel(1).ccr = 0x0E81;
    ASSERT_TRUE(link.Connect());
    EXPECT_TRUE(link.IsConnected());
    EXPECT_TRUE(link.Step());
    EXPECT_EQ(emu.ReadLong(kDma + 0x34), 4u);
    EXPECT_TRUE(link.Step());
    EXPECT_FALSE(link.Step()) << "the last unit ends it";
    EXPECT_EQ(emu.ReadDataByte(kDma + 0x2B), 0xC0u);
    EXPECT_EQ(machine.Ram().PeekByte(0x3004), machine.Ram().PeekByte(0x1004));
    EXPECT_TRUE(link.Disconnect());
    // A channel record of another controller is not served.
    K32cDmaChannel foreign;
    EXPECT_FALSE(dma->TransferUnit(&foreign));
}

} // namespace
