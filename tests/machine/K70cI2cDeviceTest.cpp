// The SCC68070 I2C interface and its pointing device: the report command and its answer, the
// position and button packets, the status register rules and the reception overflow.
#include "K70cTestSupport.h"

#include "machine/chips/K70cI2cDevice.h"
#include "machine/ports/Port.h"
#include "machine/sinks/Pointer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace k70c;

namespace {

// Drives the I2C device through its bus registers and lets polls stand for time. A test that wants
// pointer packets first sends the report command 0x54, takes the answer at the fifth poll, and
// only then connects or changes a pointer. Packets come back through one data register, address
// byte first, with an interrupt request for the bytes to be read. The device holds one reception
// at a time, so tests that expect several packets read one out completely before provoking the
// next. The remaining tests cover reset values, status bits, peeks and lost receptions.
constexpr uint32_t kPoll = CK70cI2cDevice::kPollClocks;
constexpr uint32_t kIdr = 0x01, kIar = 0x03, kIsr = 0x05, kIcr = 0x07, kIccr = 0x09;

class K70cI2cTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The high half of this register carries the I2C level and the low half the timer's, which
        // stays 0 here. The vector follows the level as 56 + level, so level 3 gives the 59 that
        // the rows expect.
        m_machine.Access(Op::WB, kPic + 5, 0x30); // PICR1: I2C at level 3, vector 59
    }
    void TearDown() override { I2c().SetPointer(nullptr); }
    CK70cI2cDevice& I2c() { return *m_machine.Find<CK70cI2cDevice>(); }
    // The first poll after the reset is due at kPoll; the n-th poll happens just after n * kPoll.
    static uint32_t AfterPoll(int n) { return uint32_t(n) * kPoll + 1; }

    // As the player's driver: become transmitter with the bus free and send the report command.
    void SendReportCommand() {
        // The status write has to come before the data write, because a byte written without the
        // transmitter bit is not sent. The 0xA2 stored in IAR returns later as the first byte of
        // each packet. The final Clear matters too: a request left in slot 6 would still show
        // level 3 where the callers' rows expect none.
        m_machine.Run(kI2c, {
                                {0, Op::WB,    kIar, 0xA2, kAny},
                                {0, Op::WB,    kIsr, 0xC0, kAny}, // master transmitter, bus free
                                {0, Op::WB,    kIdr, 0x54, kAny},
                                {0, Op::Irq,   6,    3,    59  },
                                {0, Op::Clear, 6,    0,    kAny},
        });
    }

    // Reads a delivered packet as the driver does: the address byte, then `n` data bytes.
    std::vector<uint8_t> ReadTransfer(int n) {
        std::vector<uint8_t> bytes;
        // The bound is inclusive, so n = 2 makes three reads: the address and two data bytes. Each
        // read moves the device on to its next byte, and reading the last one ends the transfer,
        // so n must match the packet length exactly.
        for (int i = 0; i <= n; ++i)
            bytes.push_back(uint8_t(m_machine.Access(Op::RB, kI2c + kIdr, 0)));
        return bytes;
    }

    // Declared before the machine, so it is constructed first and destroyed last, and spans the
    // machine's whole life.
    QuietTraceLevels m_levels;
    Machine m_machine;
};

// Adds nothing to CPointer. Tests change it with SetState and follow a later change with
// NotifyPointer, after which the packet can be read at the same clock.
class HostPointer : public CPointer {};

TEST_F(K70cI2cTest, ResetValuesAndBusErrors) {
    m_machine.Run(kI2c, {
                            {0, Op::RB, kIdr,  0,    0xFF     },
                            {0, Op::RB, kIar,  0,    0x00     },
                            {0, Op::RB, kIsr,  0,    0x10     },
                            {0, Op::RB, kIcr,  0,    0x00     },
                            {0, Op::RB, kIccr, 0,    0x00     },
                            {0, Op::WB, kIcr,  0x5A, kAny     },
                            {0, Op::RB, kIcr,  0,    0x5A     },
                            {0, Op::WB, kIccr, 0x1F, kAny     },
                            {0, Op::RB, kIccr, 0,    0x1F     },
                            {0, Op::RW, 0x00,  0,    kBusError}, // a word read of IDR
                            {0, Op::WL, 0x00,  0,    kBusError},
                            {0, Op::RB, 0x00,  0,    kBusError},
                            {0, Op::WB, 0x0B,  0,    kBusError},
                            {0, Op::RB, 0x0F,  0,    kBusError},
    });
    // The poll already runs after the reset, with no register write needed to arm it. AfterPoll
    // relies on this.
    EXPECT_EQ(m_machine.PollOf(&I2c())->period, kPoll);
}

TEST_F(K70cI2cTest, RegistersItsPointerPort) {
    CPort* port = static_cast<CPort*>(&I2c());
    bool found = false;
    for (int i = 0; i < kDataPortSlots; ++i)
        found = found || m_machine.Emulator().GetDataPort(i) == port;
    EXPECT_TRUE(found);
    EXPECT_EQ(port->GetName(), "i2c");
    EXPECT_EQ(port->GetDescription(), "68070 I2C");
    EXPECT_NE(CastPort(port, &kPointerPortType), nullptr);
}

TEST_F(K70cI2cTest, ReportCommandIsAnsweredAtTheFifthPoll) {
    SendReportCommand();
    EXPECT_TRUE(I2c().IsReporting());
    // Level 0 with vector 256 is the empty request that Clear stores. The three bytes of the
    // answer take three requests: one at the poll, one after the address is read and one after
    // 0x54 is read. Reading 0x01 raises no fourth request and returns the status to its idle 0x10.
    m_machine.Run(kI2c, {
                            {AfterPoll(4), Op::Irq,   6,    0, 256 },
                            {AfterPoll(4), Op::RB,    kIsr, 0, 0xC0},
                            {AfterPoll(5), Op::Irq,   6,    3, 59  },
 // bus busy, addressed as slave, interrupt pending
                            {AfterPoll(5), Op::RB,    kIsr, 0, 0x24},
                            {AfterPoll(5), Op::Clear, 6,    0, kAny},
                            {AfterPoll(5), Op::RB,    kIdr, 0, 0xA2}, // the slave address
                            {AfterPoll(5), Op::Irq,   6,    3, 59  },
                            {AfterPoll(5), Op::RB,    kIsr, 0, 0x20},
                            {AfterPoll(5), Op::Clear, 6,    0, kAny},
                            {AfterPoll(5), Op::RB,    kIdr, 0, 0x54},
                            {AfterPoll(5), Op::Irq,   6,    3, 59  },
                            {AfterPoll(5), Op::Clear, 6,    0, kAny},
                            {AfterPoll(5), Op::RB,    kIdr, 0, 0x01}, // the transfer ends
                            {AfterPoll(5), Op::Irq,   6,    0, 256 },
                            {AfterPoll(5), Op::RB,    kIsr, 0, 0x10},
                            {AfterPoll(9), Op::Irq,   6,    0, 256 }, // nothing more is armed
    });
    EXPECT_FALSE(I2c().IsReceptionArmed());
}

TEST_F(K70cI2cTest, WithoutTheTransmitterBitNothingIsSent) {
    // The status still has its reset value 0x10, with bit 6 clear, when the data byte is written.
    // The check at poll 6 lies one poll beyond the point where an accepted command would have been
    // answered.
    m_machine.Run(kI2c, {
                            {0,            Op::WB,  kIdr, 0x54, kAny},
                            {0,            Op::RB,  kIsr, 0,    0x10},
                            {AfterPoll(6), Op::Irq, 6,    0,    256 },
    });
    EXPECT_FALSE(I2c().IsReporting());
}

TEST_F(K70cI2cTest, PointerPacketsForPositionAndButtons) {
    SendReportCommand();
    m_machine.AdvanceTo(AfterPoll(5));
    // Reads out the answer to the report command. While it is pending, a further reception would
    // be dropped and the position packet below would be lost.
    ReadTransfer(2);
    HostPointer pointer;
    pointer.SetState(767, 559, 0);
    I2c().SetPointer(&pointer); // connecting the source reports its state at once
    EXPECT_EQ(ReadTransfer(4), (std::vector<uint8_t>{0xA2, 0x28, 0x4F, 0xFF, 0xFF}));
    // The buttons differ from the last reported (none yet): a button packet at the next poll.
    m_machine.AdvanceTo(AfterPoll(6));
    EXPECT_EQ(ReadTransfer(2), (std::vector<uint8_t>{0xA2, 0x28, 0x10}));
    // Two polls pass after the button packet with an unchanged pointer, and the idle status shows
    // that state is sent on change and not repeated.
    m_machine.AdvanceTo(AfterPoll(8));
    EXPECT_EQ(m_machine.Access(Op::RB, kI2c + kIsr, 0), 0x10) << "nothing changed, nothing sent";

    const struct {
        const char* name;
        int x, y;
        uint32_t state;
        std::vector<uint8_t> packet; // after the address byte
    } cases[] = {
        {"button 1",              767, 559, 0x5, {0x28, 0x11}            },
        {"both buttons",          767, 559, 0x3, {0x28, 0x13}            },
        {"origin",                0,   0,   0x3, {0x28, 0x40, 0x00, 0x00}},
        {"scaled to 0..1023",     384, 280, 0x3, {0x28, 0x4A, 0x00, 0x00}},
        {"outside the host area", 900, -20, 0x3, {0x28, 0x4C, 0xFF, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pointer.SetState(c.x, c.y, c.state));
        I2c().NotifyPointer();
        std::vector<uint8_t> expected = {0xA2};
        expected.insert(expected.end(), c.packet.begin(), c.packet.end());
        EXPECT_EQ(ReadTransfer(int(c.packet.size())), expected);
    }
}

TEST_F(K70cI2cTest, AMoveWithAButtonChangeSendsPositionFirst) {
    SendReportCommand();
    m_machine.AdvanceTo(AfterPoll(5));
    ReadTransfer(2);
    HostPointer pointer;
    I2c().SetPointer(&pointer);
    // Takes the position packet sent on connecting, and the read after poll 6 takes the first
    // button packet. With both gone, the next change starts from a fully reported state.
    ReadTransfer(4);
    m_machine.AdvanceTo(AfterPoll(6));
    ReadTransfer(2);
    pointer.SetState(10, 10, 0x1);
    I2c().NotifyPointer();
    // 10 * 1023 / 767 is 13.3 and 10 * 1023 / 559 is 18.3, both cut to whole numbers. The button
    // change waits for the next poll because this packet occupies the reception.
    EXPECT_EQ(ReadTransfer(4), (std::vector<uint8_t>{0xA2, 0x28, 0x40, 13, 18}));
    m_machine.AdvanceTo(AfterPoll(7));
    EXPECT_EQ(ReadTransfer(2), (std::vector<uint8_t>{0xA2, 0x28, 0x11}));
}

TEST_F(K70cI2cTest, NoPacketsBeforeTheReportCommand) {
    HostPointer pointer;
    pointer.SetState(100, 100, 1);
    // Connecting would send a position at once if reporting were on. Here it must neither arm a
    // reception nor raise a request, even after three polls.
    I2c().SetPointer(&pointer);
    m_machine.AdvanceTo(AfterPoll(3));
    EXPECT_TRUE(m_machine.NoRequests());
    EXPECT_FALSE(I2c().IsReceptionArmed());
}

TEST_F(K70cI2cTest, ASecondReceptionWhilePendingIsLost) {
    I2c().SetTraceLevel(2);
    MessageCapture capture;
    static const uint8_t first[] = {1, 2};
    static const uint8_t second[] = {3};
    // The first argument is a delay in polls: 3 makes the bytes readable after the third poll, and
    // 0 makes them readable at once. The second call is the one dropped, although its delay is
    // shorter, and the first arrives intact. Its address byte is 0x00 because IAR still has its
    // reset value.
    I2c().StartI2cReceive(3, first, 2);
    I2c().StartI2cReceive(0, second, 1);
    EXPECT_NE(capture.Text().find("I2C OVFL"), std::string::npos) << capture.Text();
    m_machine.AdvanceTo(AfterPoll(3));
    EXPECT_EQ(ReadTransfer(2), (std::vector<uint8_t>{0x00, 1, 2}));
}

TEST_F(K70cI2cTest, StatusWritesStartAndStopTheBus) {
    SetTraceCategoryLevel(kTraceI2c, 2);
    I2c().SetTraceLevel(2);
    MessageCapture capture;
    // Bit 7 is MST, bit 6 is TRX and bit 5 marks the bus busy, so 0xE0 starts and 0x42 stops. The
    // stop is traced with TRX=1, yet the status then reads 0x00, so bit 6 does not survive it, and
    // bit 4 stays clear as well.
    m_machine.Run(kI2c, {
                            {0, Op::WB, kIsr, 0xE0, kAny}, // start as master transmitter
                            {0, Op::RB, kIsr, 0,    0xE0}, // bit 4 cleared by the write
                            {0, Op::WB, kIsr, 0xF0, kAny}, // bit 4 cannot be set again
                            {0, Op::RB, kIsr, 0,    0xE0},
                            {0, Op::WB, kIsr, 0x42, kAny}, // stop: bits 7 and 1 cleared
                            {0, Op::RB, kIsr, 0,    0x00},
    });
    const std::string text = capture.Text();
    EXPECT_NE(text.find("I2C START MST=1 TRX=1\nI2C START\n"), std::string::npos) << text;
    EXPECT_NE(text.find("I2C STOP MST=0 TRX=1\nI2C STOP\n"), std::string::npos) << text;
}

TEST_F(K70cI2cTest, PeekReadsHaveNoSideEffects) {
    static const uint8_t bytes[] = {7};
    I2c().StartI2cReceive(0, bytes, 1);
    CM68kEmulator& emu = m_machine.Emulator();
    // An ordinary read would step from the address byte to the 7 after the first pass. Three equal
    // results, followed by a complete transfer, show that a peek leaves the read position alone.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(*emu.Access(kI2c + kIdr, AccessFlags::kReadByte | AccessFlags::kPeek, 0) & 0xFF,
                  0x00);
    EXPECT_EQ(ReadTransfer(1), (std::vector<uint8_t>{0x00, 7}));
}

} // namespace
