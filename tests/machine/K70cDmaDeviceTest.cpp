// The SCC68070 DMA controller: registers, memory-to-memory bursts, device transfers through a
// link, start and abort rules, faults and the longest burst ending in the write that starts it.
#include "K70cTestSupport.h"

#include "machine/bus/M68kDmaLink.h"
#include "machine/chips/K70cDmaDevice.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace k70c;

namespace {

// Register offsets within a channel.
constexpr uint32_t kCsr = 0x00, kCer = 0x01, kDcr = 0x04, kOcr = 0x05, kScr = 0x06, kCcr = 0x07,
                   kMtc = 0x0A, kMac = 0x0C, kDac = 0x14, kCpr = 0x2D;
// Channel 2 repeats the layout of channel 1 at this distance, so its registers lie within 0x40 to
// 0x7F and offset 0x80 is past both.
constexpr uint32_t kCh2 = 0x40;

// A device side that gives and takes bytes and words; it runs out of data after `limit` units.
class TestLink : public CM68kDmaLink {
  public:
    // With a limit of 3 this turns true once three units have been moved. A unit is one call of a
    // read or write method, whether it carries a byte or a word.
    bool AtEnd() override { return m_limit >= 0 && m_units >= m_limit; }
    uint8_t ReadByte() override {
        ++m_units;
        return m_source.empty() ? 0xEE : Take();
    }
    // One unit is counted although two bytes leave m_source, so m_units tells a word read from two
    // byte reads.
    uint16_t ReadWord() override {
        ++m_units;
        // The high byte is taken in a statement of its own because C++ does not fix the order in
        // which the two operands of | are evaluated. With both calls in one expression the bytes
        // could come out swapped.
        const uint16_t high = Take();
        return uint16_t(high << 8 | Take());
    }
    void WriteByte(uint8_t value) override {
        ++m_units;
        m_sink.push_back(value);
    }
    // Words go to a separate list from bytes, which lets a test see which width the controller
    // used and not just which data arrived.
    void WriteWord(uint16_t value) override {
        ++m_units;
        m_words.push_back(value);
    }

    // What the device will supply, front first. Words are made of two successive entries, high
    // byte before low.
    std::deque<uint8_t> m_source;
    std::vector<uint8_t> m_sink;
    std::vector<uint16_t> m_words;
    int m_units = 0;
    int m_limit = -1; // -1: never at the end

  private:
    // Calling front or pop_front on an empty deque is undefined, so an exhausted source yields
    // 0xEE instead. That value in memory means that more was read than the test had supplied.
    uint8_t Take() {
        if (m_source.empty())
            return 0xEE;
        const uint8_t byte = m_source.front();
        m_source.pop_front();
        return byte;
    }
};

class K70cDmaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // RAM covers 0 to 0x3FFFF. The fault cases use 0x00F00000 as an address outside it.
        m_ram = MakeMemory(0, 0x40000);
        ASSERT_TRUE(m_machine.Emulator().InstallMemory(m_ram.get()));
    }
    // The emulator was given a bare pointer. TearDown runs before the members are destroyed, so
    // the memory leaves the emulator while both still exist.
    void TearDown() override { m_machine.Emulator().RemoveMemory(m_ram.get()); }
    CK70cDmaDevice& Dma() { return *m_machine.Find<CK70cDmaDevice>(); }
    // RAM for another machine of a test; removed again by the returned guard's owner.
    static std::unique_ptr<CM68kMemory> AddRam(Machine& machine) {
        // The caller has to call RemoveMemory before the returned pointer goes out of scope.
        // Declared after its machine, the RAM would otherwise be freed first and leave the
        // emulator with a dangling pointer.
        auto ram = MakeMemory(0, 0x40000);
        EXPECT_TRUE(machine.Emulator().InstallMemory(ram.get()));
        return ram;
    }
    // Takes a channel as the device that owns the link does.
    void Take(TestLink& link, uint32_t channelOffset) {
        // This only ties the link to the channel. A start still finds no link until the test calls
        // Connect or RunTransfer.
        link.SetChannel(Dma().GetChannel(channelOffset));
    }

    QuietTraceLevels m_levels;
    Machine m_machine;
    // Declared after m_machine and so destroyed before it, which is why TearDown has to take it
    // out of the emulator first.
    std::unique_ptr<CM68kMemory> m_ram;
};

// Byte registers refuse wider accesses and the word and long counters refuse accesses that do not
// fit them, with a bus error. Offsets without a register answer reads with all ones instead. CPR
// at 0x2D is served as a byte, but a word or long read from 0x2C counts as no register.
TEST_F(K70cDmaTest, ResetValuesAndRegisterWidths) {
    m_machine.Run(kDma, {
                            {0, Op::RB, kCsr,        0, 0x01      },
                            {0, Op::RB, kCer,        0, 0x00      },
                            {0, Op::RB, kDcr,        0, 0x30      },
                            {0, Op::RB, kOcr,        0, 0x02      },
                            {0, Op::RB, kScr,        0, 0x04      },
                            {0, Op::RB, kCcr,        0, 0x00      },
                            {0, Op::RW, kMtc,        0, 0xFFFF    },
                            {0, Op::RL, kMac,        0, 0xFFFFFFFF},
                            {0, Op::RL, kCh2 + kDac, 0, 0xFFFFFFFF},
                            {0, Op::RB, kCpr,        0, 0x00      },
                            {0, Op::RB, 0x02,        0, 0xFF      }, // no register there
                            {0, Op::RW, 0x02,        0, 0xFFFF    },
                            {0, Op::RL, 0x10,        0, 0xFFFFFFFF},
                            {0, Op::RB, 0x80,        0, 0xFF      }, // beyond both channels
                            {0, Op::RW, 0x8A,        0, 0xFFFF    },
                            {0, Op::RW, kCsr,        0, kBusError }, // a word read of offset 0
                            {0, Op::RW, kCh2 + kScr, 0, kBusError },
                            {0, Op::WW, kCcr - 1,    0, kBusError },
                            {0, Op::RL, kMtc,        0, kBusError },
                            {0, Op::WL, kMac + 2,    0, kBusError },
                            {0, Op::RL, kCpr - 1,    0, 0xFFFFFFFF}, // not a register: all ones
                            {0, Op::RW, kCpr - 1,    0, 0xFFFF    },
                            {0, Op::WW, 0x02,        0, kAny      }, // ignored
    });
}

TEST_F(K70cDmaTest, CounterBytesWordsAndLongs) {
    // Counters are big-endian, with the byte at offset 0 the highest. Writing 0xAB at MAC + 1
    // turns 0x12345678 into 0x12AB5678, and the word 0x0102 at MAC + 2 then gives 0x12AB0102. In
    // channel 2 the byte at DAC + 2 is not written and keeps its reset value 0xFF. SCR keeps its
    // low four bits, and of 0x6B in CCR only 0x0B remains.
    m_machine.Run(kDma, {
                            {0, Op::WL, kMac,            0x12345678, kAny      },
                            {0, Op::RB, kMac,            0,          0x12      },
                            {0, Op::RB, kMac + 1,        0,          0x34      },
                            {0, Op::RB, kMac + 3,        0,          0x78      },
                            {0, Op::RW, kMac + 2,        0,          0x5678    },
                            {0, Op::WB, kMac + 1,        0xAB,       kAny      },
                            {0, Op::RL, kMac,            0,          0x12AB5678},
                            {0, Op::WW, kMac + 2,        0x0102,     kAny      },
                            {0, Op::RL, kMac,            0,          0x12AB0102},
                            {0, Op::WB, kMtc,            0x01,       kAny      },
                            {0, Op::WB, kMtc + 1,        0x02,       kAny      },
                            {0, Op::RW, kMtc,            0,          0x0102    },
                            {0, Op::WW, kCh2 + kDac,     0xCAFE,     kAny      },
                            {0, Op::WB, kCh2 + kDac + 3, 0x11,       kAny      },
                            {0, Op::RL, kCh2 + kDac,     0,          0xCAFEFF11},
                            {0, Op::RL, kDac,            0,          0xFFFFFFFF}, // channel 1 kept
                            {0, Op::WB, kCer,            0x0F,       kAny      }, // ignored
                            {0, Op::RB, kCer,            0,          0x00      },
                            {0, Op::WB, kScr,            0xFF,       kAny      },
                            {0, Op::RB, kScr,            0,          0x0F      },
                            {0, Op::WB, kCcr,            0x6B,       kAny      }, // no start
                            {0, Op::RB, kCcr,            0,          0x0B      },
                            {0, Op::RB, kCsr,            0,          0x01      },
    });
}

TEST_F(K70cDmaTest, DeviceSizeFollowsTheOperand) {
    // Bit 3 of DCR is the device's word size. While DCR bits 5-4 select a device, it follows OCR
    // bits 5-4: 0x90 has 01 there and gives 0x38, 0x80 has 00 and gives 0x30. OCR reads 0x92 after
    // a write of 0x90 because bit 1 is set from reset and stays so. Of 0xFF written to DCR only
    // the bits in 0xB8 remain.
    m_machine.Run(kDma, {
                            {0, Op::WB, kOcr, 0x90, kAny}, // word to memory
                            {0, Op::RB, kDcr, 0,    0x38}, // the device becomes a word device
                            {0, Op::RB, kOcr, 0,    0x92},
                            {0, Op::WB, kOcr, 0x80, kAny},
                            {0, Op::RB, kDcr, 0,    0x30},
                            {0, Op::WB, kOcr, 0x20, kAny}, // the unserved modes count as words
                            {0, Op::RB, kDcr, 0,    0x38},
                            {0, Op::WB, kDcr, 0x08, kAny}, // memory: bit 3 as written
                            {0, Op::RB, kDcr, 0,    0x08},
                            {0, Op::WB, kDcr, 0xFF, kAny},
                            {0, Op::RB, kDcr, 0,    0xB8},
    });
}

TEST_F(K70cDmaTest, MemoryToMemoryByteBurst) {
    // Five bytes are laid out but only four are to be moved, so a burst that runs one unit too far
    // would show up as a 5 at 0x2005.
    PokeBytes(*m_ram, 0x1000, {1, 2, 3, 4, 5});
    // DCR 0x00 selects memory on both sides, OCR 0x00 bytes from MAC to DAC, and SCR 0x05 steps
    // both addresses. Four units take MAC from 0x1000 to 0x1004 and DAC from 0x2001 to 0x2005. CSR
    // then shows 0x80 for complete beside the 0x01 it has from reset, and slot 5 is still empty
    // with level 0 and vector 256.
    m_machine.Run(kDma, {
                            {0, Op::WB,  kDcr, 0x00,   kAny  },
                            {0, Op::WB,  kOcr, 0x00,   kAny  },
                            {0, Op::WB,  kScr, 0x05,   kAny  },
                            {0, Op::WL,  kMac, 0x1000, kAny  },
                            {0, Op::WL,  kDac, 0x2001, kAny  },
                            {0, Op::WW,  kMtc, 4,      kAny  },
                            {0, Op::WB,  kCcr, 0x80,   kAny  }, // start, no interrupt
                            {0, Op::RB,  kCsr, 0,      0x81  },
                            {0, Op::RW,  kMtc, 0,      0x0000},
                            {0, Op::RL,  kMac, 0,      0x1004},
                            {0, Op::RL,  kDac, 0,      0x2005},
                            {0, Op::Irq, 5,    0,      256   },
    });
    // Offsets 0 to 3 hold 1 to 4. The byte after them still holds 0xFF, the value of RAM that
    // nobody has written.
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(m_ram->PeekByte(0x2001 + i), i < 4 ? i + 1 : 0xFF) << i;
}

TEST_F(K70cDmaTest, CompletionInterruptNeedsEnableAndLevel) {
    // In CCR, 0x80 starts, 0x08 enables the interrupt and bits 2-0 give its level. 0x85 has a
    // level but no enable and 0x88 an enable but level 0, so neither raises a request.
    const struct {
        uint8_t ccr;
        uint8_t level; // 0: no request
    } cases[] = {
        {0x8D, 5},
        {0x85, 0},
        {0x88, 0},
        {0x8F, 7}
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ccr);
        // A new machine for each case keeps a request from the previous one out of slot 5.
        Machine machine;
        auto ram = AddRam(machine);
        PokeBytes(*ram, 0x1000, {1, 2, 3, 4});
        machine.Run(kDma, {
                              {0, Op::WB, kCh2 + kDcr, 0x08,   kAny  }, // word memory
                              {0, Op::WB, kCh2 + kOcr, 0x10,   kAny  }, // words
                              {0, Op::WB, kCh2 + kScr, 0x05,   kAny  },
                              {0, Op::WL, kCh2 + kMac, 0x1000, kAny  },
                              {0, Op::WL, kCh2 + kDac, 0x3000, kAny  },
                              {0, Op::WW, kCh2 + kMtc, 2,      kAny  },
                              {0, Op::WB, kCh2 + kCcr, c.ccr,  kAny  },
                              {0, Op::RB, kCh2 + kCsr, 0,      0x81  },
                              {0, Op::RL, kCh2 + kMac, 0,      0x1004},
        });
        // Channel 2 posts into slot 5, the same slot that channel 1 uses in the other tests.
        const InterruptRequest& request = machine.Emulator().m_interrupts[5];
        EXPECT_EQ(request.level, c.level);
        // The vector is 24 plus the level, the processor's autovector range: 0x8D gives 29 and
        // 0x8F gives 31.
        EXPECT_EQ(request.vector, c.level != 0 ? 24u + c.level : 256u);
        EXPECT_EQ(ram->PeekByte(0x3003), 4);
        machine.Emulator().RemoveMemory(ram.get());
    }
}

TEST_F(K70cDmaTest, StartingAgainNeedsTheEndBitsCleared) {
    // The first burst leaves 0x80 in CSR. A start on top of that is refused: the error bit 0x10
    // joins it, CER becomes 0x01 and MTC keeps its 1. Writing 0xB0 clears the bits that it has
    // set, which takes 0x91 to 0x01 and empties CER as well, and the same start value then works.
    m_machine.Run(kDma, {
                            {0, Op::WB, kDcr, 0x00,   kAny  },
                            {0, Op::WB, kOcr, 0x00,   kAny  },
                            {0, Op::WL, kMac, 0x1000, kAny  },
                            {0, Op::WL, kDac, 0x2000, kAny  },
                            {0, Op::WW, kMtc, 1,      kAny  },
                            {0, Op::WB, kCcr, 0x80,   kAny  },
                            {0, Op::RB, kCsr, 0,      0x81  },
                            {0, Op::WW, kMtc, 1,      kAny  },
                            {0, Op::WB, kCcr, 0x80,   kAny  }, // CSR still shows 0x80
                            {0, Op::RB, kCsr, 0,      0x91  },
                            {0, Op::RB, kCer, 0,      0x01  },
                            {0, Op::RW, kMtc, 0,      0x0001}, // nothing moved
                            {0, Op::WB, kCsr, 0xB0,   kAny  }, // write ones to clear
                            {0, Op::RB, kCsr, 0,      0x01  },
                            {0, Op::RB, kCer, 0,      0x00  },
                            {0, Op::WB, kCcr, 0x80,   kAny  },
                            {0, Op::RB, kCsr, 0,      0x81  },
                            {0, Op::RW, kMtc, 0,      0x0000},
    });
}

TEST_F(K70cDmaTest, FaultsBecomeChannelErrors) {
    const struct {
        const char* name;
        uint8_t dcr, ocr;
        // MAC is the memory side and DAC the other side. With bit 7 of OCR clear the data goes
        // from MAC to DAC, with it set from DAC to MAC, which is how the cases choose whether the
        // bad address is read or written.
        uint32_t mac, dac;
        // CSR 0x91 is complete, error and the reset bit. CER tells the side: 0x09 for a fault on
        // MAC, 0x0A for one on DAC. The last case is no fault: 0x09 in CSR is the active bit 0x08
        // of a channel that waits for its link.
        uint8_t csr, cer;
    } cases[] = {
        {"reading an unserved MAC",  0x00, 0x00, 0x00F00000, 0x2000,     0x91, 0x09},
        {"writing an unserved MAC",  0x00, 0x80, 0x00F00000, 0x2000,     0x91, 0x09},
        {"an odd MAC for words",     0x08, 0x90, 0x00001001, 0x2000,     0x91, 0x09},
        {"reading an unserved DAC",  0x00, 0x80, 0x1000,     0x00F00000, 0x91, 0x0A},
        {"a word DAC on a byte DCR", 0x00, 0x10, 0x1000,     0x2000,     0x91, 0x0A},
        {"an unserved mode",         0x00, 0xA0, 0x1000,     0x2000,     0x91, 0x0A},
        {"a device without a link",  0x30, 0x00, 0x1000,     0x2000,     0x09, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Errors and requests last until they are cleared, so each case gets a machine of its own.
        Machine machine;
        auto ram = AddRam(machine);
        machine.Run(kDma, {
                              {0, Op::WB, kDcr, c.dcr, kAny },
                              {0, Op::WB, kOcr, c.ocr, kAny },
                              {0, Op::WL, kMac, c.mac, kAny },
                              {0, Op::WL, kDac, c.dac, kAny },
                              {0, Op::WW, kMtc, 3,     kAny },
                              {0, Op::WB, kCcr, 0x8C,  kAny }, // interrupt at level 4
                              {0, Op::RB, kCsr, 0,     c.csr},
                              {0, Op::RB, kCer, 0,     c.cer},
        });
        // An error completes the channel, so the interrupt comes with it.
        EXPECT_EQ(machine.Emulator().m_interrupts[5].level, (c.csr & 0x80) != 0 ? 4 : 0);
        machine.Emulator().RemoveMemory(ram.get());
    }
}

TEST_F(K70cDmaTest, AbortStopsAnActiveChannel) {
    // The abort bit 0x10 acts only on a channel whose active bit 0x08 is set. It turns 0x09 into
    // 0x91: no longer active, complete, with error. Once 0x90 has been written to clear those
    // bits, the second abort finds the channel idle and CSR stays at 0x01.
    m_machine.Run(kDma, {
                            {0, Op::WB, kCcr, 0x80, kAny}, // device mode, no link: stays active
                            {0, Op::RB, kCsr, 0,    0x09},
                            {0, Op::WB, kCcr, 0x10, kAny},
                            {0, Op::RB, kCsr, 0,    0x91},
                            {0, Op::RB, kCer, 0,    0x01}, // code 0x11 stored as 1
                            {0, Op::WB, kCsr, 0x90, kAny},
                            {0, Op::WB, kCcr, 0x10, kAny}, // not active: nothing
                            {0, Op::RB, kCsr, 0,    0x01},
    });
}

TEST_F(K70cDmaTest, DeviceWordTransferThroughTheLink) {
    TestLink link;
    Take(link, 0x00);
    // The link has to be connected before CCR is written, or the start would leave the channel
    // active and waiting.
    ASSERT_TRUE(link.Connect());
    link.m_source = {0x12, 0x34, 0x56, 0x78};
    m_machine.Run(kDma, {
                            {0, Op::WB, kDcr, 0x30,   kAny  },
                            {0, Op::WB, kOcr, 0x90,   kAny  },
                            {0, Op::RB, kDcr, 0,      0x38  },
                            {0, Op::WL, kMac, 0x1000, kAny  },
                            {0, Op::WW, kMtc, 2,      kAny  },
                            {0, Op::WB, kCcr, 0x80,   kAny  }, // a link is attached: runs now
                            {0, Op::RB, kCsr, 0,      0x81  },
                            {0, Op::RL, kMac, 0,      0x1004},
    });
    // Word reads count one unit each, so 2 shows that ReadWord was used. Four byte reads would
    // have stored the same data but counted 4.
    EXPECT_EQ(link.m_units, 2) << "two words from the link's word read";
    EXPECT_EQ(m_ram->PeekByte(0x1000), 0x12);
    EXPECT_EQ(m_ram->PeekByte(0x1003), 0x78);
}

TEST_F(K70cDmaTest, ByteDeviceTakesWordsAsTwoBytes) {
    PokeBytes(*m_ram, 0x1000, {0xAB, 0xCD, 0xEF, 0x01});
    TestLink link;
    Take(link, kCh2);
    // OCR already asks for words when DCR is written, so the 0x30 is stored as 0x38. The link has
    // its channel but is not connected yet, hence CSR 0x09 after the start.
    m_machine.Run(kDma, {
                            {0, Op::WB, kCh2 + kOcr, 0x10,   kAny}, // word from memory
                            {0, Op::WB, kCh2 + kDcr, 0x30,   kAny}, // DCR 0x38: words
                            {0, Op::WL, kCh2 + kMac, 0x1000, kAny},
                            {0, Op::WW, kCh2 + kMtc, 2,      kAny},
                            {0, Op::WB, kCh2 + kCcr, 0x80,   kAny}, // no link yet: stays active
                            {0, Op::RB, kCh2 + kCsr, 0,      0x09},
    });
    // RunTransfer finishes the waiting burst from the device's side. It leaves the link
    // disconnected again, which the check on IsConnected below relies on.
    ASSERT_TRUE(link.RunTransfer());
    m_machine.Run(kDma, {
                            {0, Op::RB, kCh2 + kCsr, 0, 0x81}
    });
    EXPECT_EQ(link.m_words, (std::vector<uint16_t>{0xABCD, 0xEF01}));
    EXPECT_FALSE(link.IsConnected());

    // A byte device (DCR 0x30 with byte operands) gets the high byte first.
    Machine machine;
    auto ram = AddRam(machine);
    PokeBytes(*ram, 0x1000, {0xAB, 0xCD});
    auto* dma = machine.Find<CK70cDmaDevice>();
    DmaChannel* channel = dma->GetChannel(0);
    // The fields are set directly because the bus cannot produce this pair: with word operands in
    // OCR, a device DCR of 0x30 turns into 0x38 whichever register is written last.
    channel->dcr = 0x30;
    channel->ocr = 0x10;
    channel->mac = 0x1000;
    channel->mtc = 1;
    // The state that a start without a link leaves behind. Without the active bit the link would
    // have nothing to run.
    channel->csr = 0x09;
    TestLink bytes;
    bytes.SetChannel(channel);
    ASSERT_TRUE(bytes.RunTransfer());
    // One unit of MTC is one word here, yet it reaches the link as two WriteByte calls, 0xAB
    // before 0xCD.
    EXPECT_EQ(bytes.m_sink, (std::vector<uint8_t>{0xAB, 0xCD}));
    machine.Emulator().RemoveMemory(ram.get());
}

TEST_F(K70cDmaTest, DeviceEndOfDataEndsTheTransfer) {
    TestLink link;
    // The device ends before the counter does. After three of ten units MTC stands at 7 and MAC at
    // 0x1003, and CSR 0xA1 is complete, 0x80, with device end, 0x20, and no error bit.
    link.m_limit = 3;
    link.m_source = {1, 2, 3, 4, 5};
    Take(link, 0x00);
    ASSERT_TRUE(link.Connect());
    m_machine.Run(kDma, {
                            {0, Op::WB, kOcr, 0x80,   kAny  }, // bytes to memory
                            {0, Op::WL, kMac, 0x1000, kAny  },
                            {0, Op::WW, kMtc, 10,     kAny  },
                            {0, Op::WB, kCcr, 0x80,   kAny  },
                            {0, Op::RB, kCsr, 0,      0xA1  }, // complete, device end
                            {0, Op::RW, kMtc, 0,      7     },
                            {0, Op::RL, kMac, 0,      0x1003},
    });
    EXPECT_EQ(m_ram->PeekByte(0x1002), 3);
    // The source still has a 4 to give, so 0xFF here shows that the end was noticed before another
    // byte was read.
    EXPECT_EQ(m_ram->PeekByte(0x1003), 0xFF);
}

TEST_F(K70cDmaTest, StepsWithoutAnActiveChannelMoveNothing) {
    TestLink link;
    EXPECT_FALSE(link.Step()) << "no channel";
    Take(link, 0x00);
    EXPECT_FALSE(link.Step()) << "the channel is idle";
    // Neither refused step touched the device side, or a read or write would have been counted.
    EXPECT_EQ(link.m_units, 0);
    // GetChannel takes an offset within the controller, not a channel number. Offsets 0x40 and
    // 0x7F lead to the same channel, and 0x80 to none.
    EXPECT_EQ(Dma().GetChannel(0x80), nullptr);
    EXPECT_EQ(Dma().GetChannel(0x7F), Dma().GetChannel(0x40));
}

// The counter is 16-bit: the longest burst, 65,535 units, ends inside the write that starts
// it, so the processor never sees it half done. Words both ways and bytes to a device too.
TEST_F(K70cDmaTest, TheLongestBurstEndsInTheWriteThatStartsIt) {
    // The term i >> 8 keeps the pattern from repeating every 256 bytes. Byte 0 is 0 but byte 256
    // is 1792 + 1, which is 1 in eight bits, so a copy shifted by a whole 256 bytes would be
    // caught.
    for (uint32_t i = 0; i < 0xFFFF; ++i)
        m_ram->PokeByte(i, uint8_t(i * 7 + (i >> 8)));
    // Source 0 to 0xFFFE and target 0x20000 to 0x2FFFE both fit in the RAM and do not overlap. CCR
    // 0x8B is start, enable and level 3, which gives vector 24 + 3 = 27.
    m_machine.Run(kDma, {
                            {0, Op::WB,  kDcr, 0x00,    kAny   },
                            {0, Op::WB,  kOcr, 0x00,    kAny   },
                            {0, Op::WB,  kScr, 0x05,    kAny   },
                            {0, Op::WL,  kMac, 0x00000, kAny   },
                            {0, Op::WL,  kDac, 0x20000, kAny   },
                            {0, Op::WW,  kMtc, 0xFFFF,  kAny   },
                            {0, Op::WB,  kCcr, 0x8B,    kAny   },
                            {0, Op::RB,  kCsr, 0,       0x81   },
                            {0, Op::RW,  kMtc, 0,       0      },
                            {0, Op::RL,  kMac, 0,       0xFFFF },
                            {0, Op::RL,  kDac, 0,       0x2FFFF},
                            {0, Op::Irq, 5,    3,       27     },
    });
    for (uint32_t i = 0; i < 0xFFFF; ++i) {
        // The loop reports the first wrong byte and stops, since a shifted copy could otherwise
        // print tens of thousands of failures.
        if (m_ram->PeekByte(0x20000 + i) != uint8_t(i * 7 + (i >> 8))) {
            ADD_FAILURE() << "byte " << i;
            break;
        }
    }
    // Channel 2: 65,535 words from memory to a device on its link.
    TestLink link;
    Take(link, kCh2);
    ASSERT_TRUE(link.Connect());
    // Each unit is two bytes, so MAC ends at 65,535 * 2 = 0x1FFFE, still inside the RAM. SCR 0x04
    // steps the memory address alone, as the device side has no address to count.
    m_machine.Run(kDma, {
                            {0, Op::WB, kCh2 + kDcr, 0x30,   kAny   },
                            {0, Op::WB, kCh2 + kOcr, 0x10,   kAny   },
                            {0, Op::WB, kCh2 + kScr, 0x04,   kAny   },
                            {0, Op::WL, kCh2 + kMac, 0x0000, kAny   },
                            {0, Op::WW, kCh2 + kMtc, 0xFFFF, kAny   },
                            {0, Op::WB, kCh2 + kCcr, 0x80,   kAny   },
                            {0, Op::RB, kCh2 + kCsr, 0,      0x81   },
                            {0, Op::RW, kCh2 + kMtc, 0,      0      },
                            {0, Op::RL, kCh2 + kMac, 0,      0x1FFFE},
    });
    EXPECT_EQ(link.m_words.size(), 0xFFFFu);
}

TEST_F(K70cDmaTest, BurstTraces) {
    // The level is set on the device itself, and only after the machine has been built. The
    // capture must be in place before the starts that print.
    Dma().SetTraceLevel(2);
    MessageCapture capture;
    // Channel 1 is left with the OCR from reset, which means bytes from MAC to DAC. Channel 2
    // differs in bit 7 of DCR, which selects the cycle mode: its start prints the other message
    // and the channel stays active at 0x09.
    m_machine.Run(kDma, {
                            {0, Op::WB, kDcr,        0x00,   kAny},
                            {0, Op::WL, kMac,        0x1000, kAny},
                            {0, Op::WL, kDac,        0x2000, kAny},
                            {0, Op::WW, kMtc,        1,      kAny},
                            {0, Op::WB, kCcr,        0x80,   kAny},
                            {0, Op::WB, kCh2 + kDcr, 0x80,   kAny},
                            {0, Op::WB, kCh2 + kCcr, 0x80,   kAny},
                            {0, Op::RB, kCh2 + kCsr, 0,      0x09},
    });
    const std::string text = capture.Text();
    // The line shows the addresses and the count as they were at the start, before the burst
    // changed them. For channel 2 they are the reset values, as the test never writes its
    // counters.
    EXPECT_NE(text.find("DMA1 BURST $00002000 <= $00001000 [$0001]"), std::string::npos) << text;
    EXPECT_NE(text.find("DMA2 CYCLE $FFFFFFFF <= $FFFFFFFF [$FFFF] NOT IMPLEMENTED"),
              std::string::npos)
        << text;
}

} // namespace
