// The SCC68070 UART: registers, commands, transmission and reception through the host stream,
// interrupts on rising status bits, the boot-prompt byte and the break that resets the processor.
#include "ChipsTestSupport.h"
#include "K70cTestSupport.h"

#include "foundation/Values.h"
#include "machine/build/CurrentSettings.h"
#include "machine/chips/K70cUartDevice.h"
#include "machine/ports/Port.h"

#include <gtest/gtest.h>

#include <string>

using namespace k70c;

namespace {

// PICR2: receiver at level 2 (vector 58), transmitter at level 1 (vector 57).
constexpr uint32_t kPicr2 = 0x21;

// Each test gets a machine of its own and a scripted host stream, and drives the UART through
// tables of bus accesses. In the Irq rows the numbers after the operation are the request (2
// receiver, 3 transmitter), the expected level and the vector; level 0 with 256 means that no
// request is pending. Device state carries over from row to row and from one Run to the next, so
// the order of the rows matters.
class K70cUartTest : public ::testing::Test {
  protected:
    void SetUp() override { m_machine.Access(Op::WB, kPic + 7, kPicr2); }
    // Members are destroyed in reverse order of declaration, so m_serial goes before m_machine.
    // The UART goes on using the pointer it was given and has to drop it while the stream still
    // exists.
    void TearDown() override { Uart().SetSerial(nullptr); }
    // The result of Find is dereferenced unchecked, so the machine must contain this device.
    CK70cUartDevice& Uart() { return *m_machine.Find<CK70cUartDevice>(); }

    QuietTraceLevels m_levels;
    Machine m_machine;
    ScriptedSerial m_serial;
};

// The four registers answer byte reads at odd offsets, while word, long and even-offset accesses
// end in a bus error. UCR reads 0x80 before any command: bit 7 is set on reading, which is why
// later tests see written commands with 0x80 added.
TEST_F(K70cUartTest, ResetValuesAndIgnoredWrites) {
    m_machine.Run(kUart, {
                             {0, Op::RB, 0x01, 0,    0x20     }, // UMR
                             {0, Op::RB, 0x03, 0,    0x06     }, // USR
                             {0, Op::RB, 0x05, 0,    0x08     }, // UCS
                             {0, Op::RB, 0x07, 0,    0x80     }, // UCR
                             {0, Op::WB, 0x01, 0x55, kAny     },
                             {0, Op::RB, 0x01, 0,    0x20     }, // UMR writes are ignored
                             {0, Op::WB, 0x03, 0x00, kAny     },
                             {0, Op::RB, 0x03, 0,    0x06     },
                             {0, Op::WB, 0x05, 0x00, kAny     },
                             {0, Op::RB, 0x05, 0,    0x08     },
                             {0, Op::RW, 0x02, 0,    kBusError}, // word read of offset 2
                             {0, Op::WW, 0x08, 0,    kBusError},
                             {0, Op::RL, 0x00, 0,    kBusError},
                             {0, Op::RB, 0x02, 0,    kBusError}, // even offsets hold nothing
                             {0, Op::WB, 0x0D, 0,    kBusError},
    });
    EXPECT_TRUE(m_machine.NoRequests());
}

TEST_F(K70cUartTest, RegistersItsSerialPort) {
    CPort* port = nullptr;
    // Slots may be empty, so null candidates are passed over; the search ends at the first port
    // named "uart".
    for (int i = 0; i < kDataPortSlots && port == nullptr; ++i) {
        CPort* candidate = m_machine.Emulator().GetDataPort(i);
        if (candidate != nullptr && candidate->GetName() == "uart")
            port = candidate;
    }
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->GetDescription(), "CD-i UART");
    EXPECT_NE(CastPort(port, &kSerialPortType), nullptr);
    // The registered port is the device itself, seen through its CPort base, and not a separate
    // object.
    EXPECT_EQ(port, static_cast<CPort*>(&Uart()));
}

// A write to the holding register raises the request whether or not the byte can be sent. USR goes
// from 0x06 to 0x0E on the first write. The Clear rows drop the pending request, so that the next
// Irq row can only see a new one.
TEST_F(K70cUartTest, EveryTransmitHoldingWriteRaisesTheTransmitterInterrupt) {
    Uart().SetSerial(&m_serial);
    m_machine.Run(kUart, {
  // transmitter disabled: nothing sent, yet TXRDY and TXEMT rise
                             {0, Op::WB,    0x09, 'x',  kAny},
                             {0, Op::Irq,   3,    1,    57  },
                             {0, Op::RB,    0x03, 0,    0x0E},
                             {0, Op::RB,    0x09, 0,    'x' }, // UTH reads back
                             {0, Op::Clear, 3,    0,    kAny},
 // enabling changes nothing that was already set: no request
                             {0, Op::WB,    0x07, 0x04, kAny},
                             {0, Op::Irq,   3,    0,    256 },
                             {0, Op::WB,    0x09, 'o',  kAny},
                             {0, Op::Irq,   3,    1,    57  },
                             {0, Op::Clear, 3,    0,    kAny},
                             {0, Op::WB,    0x09, 'k',  kAny},
                             {0, Op::Irq,   3,    1,    57  },
                             {0, Op::Clear, 3,    0,    kAny},
 // disabling clears TXRDY and TXEMT without a request
                             {0, Op::WB,    0x07, 0x08, kAny},
                             {0, Op::RB,    0x03, 0,    0x02},
                             {0, Op::Irq,   3,    0,    256 },
    });
    // The 'x' was written while the transmitter was disabled. It reads back from the register but
    // is lost to the stream: enabling the transmitter later does not send it.
    EXPECT_EQ(m_serial.Output(), "ok");
}

// The reset acts before the enable bits of the same command, so the transmitter's ready bit falls
// and rises again and makes a request. On reading UCR the enable bit of the side that was reset is
// gone: 0x35 with bit 7 is 0xB5, less bit 2 is 0xB1.
TEST_F(K70cUartTest, ResetAndEnableInOneCommandRaisesBothInterrupts) {
    Uart().SetSerial(&m_serial);
    m_serial.Type("A");
    m_machine.Run(kUart, {
                             {0, Op::WB,  0x07, 0x35, kAny}, // reset transmitter, enable both
                             {0, Op::Irq, 3,    1,    57  },
                             {0, Op::Irq, 2,    2,    58  },
                             {0, Op::RB,  0x03, 0,    0x07},
                             {0, Op::RB,  0x07, 0,    0xB1},
    });
    EXPECT_EQ(m_serial.ControlLine(1), 1) << "the receiver state on control line 1";
}

// A request comes from RXRDY going from clear to set, not from the arrival of a byte. Reading URH
// takes a byte and clears RXRDY; if another byte waits, the bit rises again and a new request
// follows.
TEST_F(K70cUartTest, ReceiverRaisesOncePerRisingReady) {
    Uart().SetSerial(&m_serial);
    m_machine.Run(kUart, {
                             {0, Op::WB,  0x07, 0x01, kAny},
                             {0, Op::Irq, 2,    0,    256 }, // nothing to read yet
                             {0, Op::RB,  0x03, 0,    0x06},
    });
    // The receiver was enabled above with an empty stream, so these bytes are what raises RXRDY,
    // and USR goes from 0x06 to 0x07.
    m_serial.Type("AB");
    m_machine.Run(kUart, {
                             {0, Op::Irq,   2,    2, 58  },
                             {0, Op::RB,    0x03, 0, 0x07},
                             {0, Op::Clear, 2,    0, kAny},
    });
    m_serial.Type("C"); // RXRDY is already set: no new request
    m_machine.Run(kUart, {
                             {0, Op::Irq,   2,    0, 256 },
                             {0, Op::RB,    0x0B, 0, 'A' }, // more waits: RXRDY rises again
                             {0, Op::Irq,   2,    2, 58  },
                             {0, Op::Clear, 2,    0, kAny},
                             {0, Op::RB,    0x0B, 0, 'B' },
                             {0, Op::Clear, 2,    0, kAny},
                             {0, Op::RB,    0x0B, 0, 'C' }, // the last byte: RXRDY stays clear
                             {0, Op::Irq,   2,    0, 256 },
                             {0, Op::RB,    0x03, 0, 0x06},
                             {0, Op::RB,    0x0B, 0, 'C' }, // nothing new: URH is kept
    });
}

// Enabling the receiver sets RXRDY for a waiting byte but does not take it from the stream. That
// is why 'Q' survives a disable and can still be read after the second enable. The command 0x21
// reads back as 0xA0: bit 7 is added and the receiver's enable bit is missing because the same
// command resets the receiver.
TEST_F(K70cUartTest, DisabledReceiverLeavesTheStreamAlone) {
    Uart().SetSerial(&m_serial);
    m_serial.Type("Q");
    m_machine.Run(kUart, {
                             {0, Op::RB,  0x03, 0,    0x06},
                             {0, Op::RB,  0x0B, 0,    0x00},
                             {0, Op::WB,  0x07, 0x01, kAny},
                             {0, Op::Irq, 2,    2,    58  },
                             {0, Op::WB,  0x07, 0x02, kAny}, // disable: RXRDY cleared
                             {0, Op::RB,  0x03, 0,    0x06},
                             {0, Op::WB,  0x07, 0x21, kAny}, // reset receiver, then enable
                             {0, Op::RB,  0x07, 0,    0xA0},
                             {0, Op::RB,  0x0B, 0,    'Q' },
    });
    EXPECT_EQ(m_serial.ControlLine(1), 1);
    m_machine.Access(Op::WB, kUart + 7, 0x02);
    EXPECT_EQ(m_serial.ControlLine(1), 0);
}

TEST_F(K70cUartTest, BootPromptDeliversASpaceFirst) {
    CValues settings;
    settings.SetValue("bootprompt", CStr(""), 0);
    // The setting is looked up during the bus reset, so it must be current before that call. The
    // pointer is taken back afterwards because settings is local to this test.
    SetCurrentSettings(&settings);
    m_machine.Emulator().BusReset();
    SetCurrentSettings(nullptr);
    EXPECT_EQ(Uart().GetBootByte(), 0x20);
    // The bus reset came after SetUp, so the interrupt levels are programmed again before a
    // request is expected.
    m_machine.Access(Op::WB, kPic + 7, kPicr2);
    SetTraceCategoryLevel(kTraceDev, 2);
    MessageCapture capture;
    m_machine.Run(kUart, {
  // no stream attached, yet the receiver interrupt comes at once
                             {0, Op::WB,  0x07, 0x01, kAny},
                             {0, Op::Irq, 2,    2,    58  },
                             {0, Op::RB,  0x0B, 0,    0x20},
                             {0, Op::RB,  0x03, 0,    0x06},
    });
    EXPECT_NE(capture.Text().find("URH <= 20 BOOT"), std::string::npos) << capture.Text();
    // The boot byte is delivered once: after the read of URH it is 0 and RXRDY is clear.
    EXPECT_EQ(Uart().GetBootByte(), 0);
}

// Covers both ways to have no boot byte: no current settings at all, and settings that hold a
// different name.
TEST_F(K70cUartTest, WithoutSettingsThereIsNoBootByte) {
    SetCurrentSettings(nullptr);
    m_machine.Emulator().BusReset();
    EXPECT_EQ(Uart().GetBootByte(), 0);
    CValues settings; // settings without the name
    settings.SetValue("bootshell", CStr(""), 0);
    SetCurrentSettings(&settings);
    m_machine.Emulator().BusReset();
    SetCurrentSettings(nullptr);
    EXPECT_EQ(Uart().GetBootByte(), 0);
}

// The break acts inside TypeBreak, without any bus access in between. The processor then loads its
// stack pointer and program counter from addresses 0 and 4, so RAM with these vectors must be
// installed first.
TEST_F(K70cUartTest, BreakOnTheStreamResetsTheProcessor) {
    // Reset vectors in RAM: SSP 0x8000, PC 0x0400.
    auto ram = MakeMemory(0, 0x10000);
    PokeBytes(*ram, 0, {0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x04, 0x00});
    CM68kEmulator& emu = m_machine.Emulator();
    ASSERT_TRUE(emu.InstallMemory(ram.get()));
    Uart().SetSerial(&m_serial);
    m_machine.Access(Op::WB, kUart + 7, 0x05);
    // A value that differs from the reset vector, so that the reload of the program counter is
    // visible.
    emu.m_regs[kRegPc] = 0x1234;
    m_serial.TypeBreak();
    EXPECT_EQ(emu.m_regs[kRegPc], 0x400u);
    EXPECT_EQ(emu.m_regs[kRegA7], 0x8000u);
    EXPECT_FALSE(Uart().IsReceiverEnabled()) << "the bus reset reached the UART";
    EXPECT_EQ(m_serial.Pending(), 0) << "the break is consumed";
    // The emulator belongs to the fixture and outlives ram, so the block is taken out before it is
    // freed.
    emu.RemoveMemory(ram.get());
}

// Each command sets the enable and the disable bit of one side: 0x0C for the transmitter, 0x03 for
// the receiver. The messages show the command with bit 7 set, hence 8C and 83, and the receiver
// does not end up enabled.
TEST_F(K70cUartTest, BadTransmitterAndReceiverControls) {
    SetTraceLevel(2);
    MessageCapture capture;
    m_machine.Access(Op::WB, kUart + 7, 0x0C);
    m_machine.Access(Op::WB, kUart + 7, 0x03);
    const std::string text = capture.Text();
    EXPECT_NE(text.find("BAD UART UCR_TXD 8C"), std::string::npos) << text;
    EXPECT_NE(text.find("BAD UART UCR_RXD 83"), std::string::npos) << text;
    EXPECT_FALSE(Uart().IsReceiverEnabled());
}

// Here the level is set on the device and not globally. This trace shows the command as written,
// 45, without the added bit 7.
TEST_F(K70cUartTest, CommandTraceAtTheDeviceLevel) {
    Uart().SetTraceLevel(2);
    MessageCapture capture;
    m_machine.Access(Op::WB, kUart + 7, 0x45); // reset error status, enable both
    EXPECT_NE(capture.Text().find("UART UCR 45"), std::string::npos) << capture.Text();
    EXPECT_TRUE(Uart().IsTransmitterEnabled());
    EXPECT_TRUE(Uart().IsReceiverEnabled());
}

} // namespace
