// The 68341 serial module: registers, both channels on host streams, the interrupt on each new
// condition, commands, the output port and breaks.
#include "K32cTestSupport.h"

#include "foundation/Trace.h"
#include "machine/chips/K32cSerialDevice.h"
#include "machine/ports/Port.h"
#include "machine/ports/SerialPort.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace script;

// Script rows carry bare register offsets and RunScript is handed this base beside them; direct
// accesses have to add it themselves, as in kSerial + kSra.
constexpr uint32_t kSerial = K32cMachine::kSerial;

// Register offsets.
constexpr uint32_t kIlr = 0x04, kIvr = 0x05, kMr1a = 0x10, kSra = 0x11, kCra = 0x12, kRba = 0x13,
                   kIpcr = 0x14, kIsr = 0x15, kMr1b = 0x18, kSrb = 0x19, kCrb = 0x1A, kRbb = 0x1B,
                   kOpcr = 0x1C, kIp = 0x1D, kSop = 0x1E, kRop = 0x1F, kMr2a = 0x20, kMr2b = 0x21;

// Puts a scripted host stream on both channels, so that a test can type input with Type and read
// back what the module sent with Output. A test that needs a channel without a stream uses
// K32cMachine itself or detaches the stream with SetSerial(nullptr).
struct SerialMachine : K32cMachine {
    SerialMachine() {
        serial = Module<CK32cSerialDevice>("serial");
        serial->GetPort(0)->SetSerial(&streamA);
        serial->GetPort(1)->SetSerial(&streamB);
    }
    // The streams are members of this struct and are destroyed before the K32cMachine base. The
    // ports have to let go of them here, or they would hold pointers to destroyed streams while
    // the base is torn down.
    ~SerialMachine() {
        serial->GetPort(0)->SetSerial(nullptr);
        serial->GetPort(1)->SetSerial(nullptr);
    }
    CK32cSerialDevice* serial = nullptr;
    ScriptedSerial streamA, streamB;
};

TEST(K32cSerial, PortsAreRegisteredPerChannel) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    CK32cSerialDevice* serial = machine.Module<CK32cSerialDevice>("serial");
    ASSERT_NE(serial, nullptr);
    struct Case {
        int channel;
        const char* name;
        const char* description;
    };
    const Case cases[] = {
        {0, "seriala", "CD-i Serial A"},
        {1, "serialb", "CD-i Serial B"},
    };
    for (const Case& c : cases) {
        CPort* port = machine.emu.FindDataPortByName(&kSerialPortType, c.name);
        ASSERT_NE(port, nullptr) << c.name;
        EXPECT_EQ(port, serial->GetPort(c.channel));
        EXPECT_STREQ(port->GetDescription().GetText(), c.description);
        // The lookup was made by serial port type; the same object must also be usable as an input
        // port.
        EXPECT_NE(CastPort(port, &kInputPortType), nullptr);
    }
    // Removing the module takes its ports out of the table.
    machine.emu.RemoveDevice(serial);
    EXPECT_EQ(machine.emu.FindDataPortByName(&kSerialPortType, "seriala"), nullptr);
}

// One script on one machine, so the order of the rows matters: each builds on the state left by
// those before. The interrupt is a matter of change, not of level. A request appears when an
// enabled condition becomes true or when a condition that is already true gets enabled; after the
// acknowledge it stays away although the ISR bit is still set.
TEST(K32cSerial, RegistersAndTransmitInterrupt) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    SerialMachine machine;
    // The level comes from the $04 that the script writes to ILR and the vector from the $40 it
    // writes to IVR, so this value is right only after those two rows.
    constexpr uint32_t kLevel4Vector40 = Irq(4, 0x40);
    // The fourth field is the value to write and the last one the value expected from a read.
    // Several offsets are two registers in one: $15 reads as ISR but writes IER, $11 reads as SRA
    // but writes CSRA, and $13 receives on a read and transmits on a write. ISR is not masked by
    // IER: with IER at $10 it still reads $11 once both transmitters are on. After reset SRA
    // already shows $0C while ISR shows $00, as the ISR bit waits for the transmitter to be
    // enabled.
    const ScriptRow rows[] = {
        {0, Op::RB,  kSra,  0,      0x0C           },
        {0, Op::RB,  kSrb,  0,      0x0C           },
        {0, Op::RB,  kIvr,  0,      0x0F           },
        {0, Op::RB,  kIlr,  0,      0x00           },
        {0, Op::RB,  kIsr,  0,      0x00           },
        {0, Op::RB,  kIp,   0,      0x00           },
        {0, Op::WB,  kMr1a, 0x13,   0              },
        {0, Op::WB,  kMr1b, 0x07,   0              },
        {0, Op::WB,  kMr2a, 0x0F,   0              },
        {0, Op::WB,  kMr2b, 0x3C,   0              },
        {0, Op::RB,  kMr1a, 0,      0x13           },
        {0, Op::RB,  kMr1b, 0,      0x07           },
        {0, Op::RB,  kMr2a, 0,      0x0F           }, // MR2A and MR2B are separate registers
        {0, Op::RB,  kMr2b, 0,      0x3C           },
        {0, Op::WB,  kSra,  0xBB,   0              }, // CSRA: stored only, SRA unchanged
        {0, Op::RB,  kSra,  0,      0x0C           },
        {0, Op::WB,  kIp,   0x5A,   0              },
        {0, Op::RB,  kIp,   0,      0x5A           },
        {0, Op::WB,  kIvr,  0x40,   0              },
        {0, Op::WB,  kIlr,  0x04,   0              },
        {0, Op::WB,  kIsr,  0x01,   0              }, // IER: transmitter ready A
        {0, Op::Irq, 12,    0,      kNoIrq         },
        {0, Op::WB,  kCra,  0x05,   0              }, // both directions on: TxRDY rises at once
        {0, Op::Irq, 12,    0,      kLevel4Vector40},
        {0, Op::RB,  kIsr,  0,      0x01           },
        {0, Op::Ack, 12,    0,      0              },
        {0, Op::WB,  kCra,  0x05,   0              }, // TxRDY stays set: nothing new
        {0, Op::Irq, 12,    0,      kNoIrq         },
        {0, Op::WB,  kRba,  'x',    0              }, // transmitting keeps it set: nothing new
        {0, Op::Irq, 12,    0,      kNoIrq         },
        {0, Op::WB,  kIsr,  0x00,   0              },
        {0, Op::WB,  kIsr,  0x01,   0              }, // enabling again makes it new
        {0, Op::Irq, 12,    0,      kLevel4Vector40},
        {0, Op::Ack, 12,    0,      0              },
 // Channel B's transmitter bit is $10.
        {0, Op::WB,  kIsr,  0x10,   0              },
        {0, Op::WB,  kCrb,  0x04,   0              },
        {0, Op::Irq, 12,    0,      kLevel4Vector40},
        {0, Op::RB,  kIsr,  0,      0x11           },
        {0, Op::Ack, 12,    0,      0              },
 // Level 0 in ILR raises nothing.
        {0, Op::WB,  kIlr,  0x00,   0              },
        {0, Op::WB,  kIsr,  0x00,   0              },
        {0, Op::WB,  kIsr,  0x11,   0              },
        {0, Op::Irq, 12,    0,      kNoIrq         },
 // Unserved offsets and sizes fault; word writes do not.
        {0, Op::RB,  0x00,  0,      kFault         }, // MCR is write-only
        {0, Op::RB,  kCra,  0,      kFault         },
        {0, Op::RB,  kOpcr, 0,      kFault         },
        {0, Op::RB,  kSop,  0,      kFault         },
        {0, Op::RB,  0x02,  0,      kFault         },
        {0, Op::RB,  0x16,  0,      kFault         },
        {0, Op::RB,  0x22,  0,      kFault         },
        {0, Op::WB,  0x02,  0,      kFault         },
        {0, Op::WB,  0x17,  0,      kFault         },
        {0, Op::WB,  0x22,  0,      kFault         },
        {0, Op::WB,  0x3F,  0,      kFault         },
        {0, Op::RW,  0x10,  0,      kFault         },
        {0, Op::RL,  0x10,  0,      kFault         },
        {0, Op::WL,  0x10,  0,      kFault         },
        {0, Op::WW,  0x10,  0xFFFF, 0              },
        {0, Op::RB,  kMr1a, 0,      0x13           }, // the word write changed nothing
    };
    RunScript(machine.emu, kSerial, rows);
    // The script writes the transmit register of channel A once, after command $05 turned the
    // transmitter on, so exactly one byte must have reached the stream.
    EXPECT_EQ(machine.streamA.Output(), "x");
}

// The script is cut into three parts because typing on the host stream has to happen between rows.
// A typed byte sets receiver ready but stays in the stream until the ROM side reads the receive
// register.
TEST(K32cSerial, ReceiveFromTheHostStream) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    SerialMachine machine;
    CM68kEmulator& emu = machine.emu;
    const ScriptRow setup[] = {
        {0, Op::WB,  kIvr, 0x41, 0     },
        {0, Op::WB,  kIlr, 0x05, 0     },
        {0, Op::WB,  kIsr, 0x02, 0     }, // IER: receiver ready A
        {0, Op::WB,  kCra, 0x01, 0     }, // receiver on; nothing waits
        {0, Op::RB,  kSra, 0,    0x0C  },
        {0, Op::Irq, 12,   0,    kNoIrq},
    };
    RunScript(emu, kSerial, setup);
    machine.streamA.Type("hi"); // the stream notifies its listener, the port
    constexpr uint32_t kLevel5Vector41 = Irq(5, 0x41);
    // Traced with "hi": SRA goes from $0C to $0D and one request is raised. Reading 'h' leaves 'i'
    // waiting, so SRA stays $0D, yet a second request comes because the next byte counts as new.
    // Reading 'i' empties the stream and clears both SRA bit 0 and the ISR bit. One more read
    // repeats 'i', since the register keeps the last byte taken.
    const ScriptRow rows[] = {
        {0, Op::RB,  kSra, 0,    0x0D           },
        {0, Op::RB,  kIsr, 0,    0x02           },
        {0, Op::Irq, 12,   0,    kLevel5Vector41},
        {0, Op::Ack, 12,   0,    0              },
        {0, Op::RB,  kRba, 0,    'h'            }, // another byte waits: ready again, and new
        {0, Op::RB,  kSra, 0,    0x0D           },
        {0, Op::Irq, 12,   0,    kLevel5Vector41},
        {0, Op::Ack, 12,   0,    0              },
        {0, Op::RB,  kRba, 0,    'i'            },
        {0, Op::RB,  kSra, 0,    0x0C           }, // nothing waits
        {0, Op::RB,  kIsr, 0,    0x00           },
        {0, Op::Irq, 12,   0,    kNoIrq         },
        {0, Op::RB,  kRba, 0,    'i'            }, // the last byte again
        {0, Op::WB,  kCra, 0x02, 0              }, // receiver off
    };
    RunScript(emu, kSerial, rows);
    machine.streamA.Type("z");
    const ScriptRow disabled[] = {
        {0, Op::RB, kSra, 0,    0x0C}, // a disabled receiver does not take it
        {0, Op::RB, kRba, 0,    'i' },
        {0, Op::WB, kCra, 0x01, 0   }, // enabling finds the waiting byte
        {0, Op::RB, kSra, 0,    0x0D},
        {0, Op::RB, kRba, 0,    'z' },
 // Channel B receives on its own stream with its own bit.
        {0, Op::WB, kIsr, 0x20, 0   },
        {0, Op::WB, kCrb, 0x01, 0   },
    };
    RunScript(emu, kSerial, disabled);
    machine.streamB.Type("B");
    EXPECT_EQ(emu.ReadDataByte(kSerial + kSrb), 0x0Du);
    // Only $20 is set: the bit for channel A, $02, went away when the script read 'z'.
    EXPECT_EQ(emu.ReadDataByte(kSerial + kIsr), 0x20u);
    // Both channels share one ILR and one IVR, so channel B raises the same level 5 and vector $41
    // as channel A did. An interrupt handler can tell them apart only by the ISR bits.
    EXPECT_EQ(RequestOf(emu, 12), Irq(5, 0x41));
    EXPECT_EQ(emu.ReadDataByte(kSerial + kRbb), 'B');
    EXPECT_EQ(emu.ReadDataByte(kSerial + kSra), 0x0Cu);
    // A peek takes nothing from the stream.
    machine.streamB.Type("C");
    // 'C' is still in the stream, so the peek answers with the last byte really read, 'B', and the
    // pending count stays at 1. If a peek took the byte, looking at memory from outside would
    // steal input from the ROM.
    EXPECT_EQ(emu.ReadDataByte(kSerial + kRbb, AccessFlags::kPeek), 'B');
    EXPECT_EQ(machine.streamB.Pending(), 1);
}

// Each case starts on a fresh machine with both directions on and input waiting, gives one command
// and then tries to move a byte each way. The probe matters because the status register alone
// would not show that a channel has really stopped.
TEST(K32cSerial, Commands) {
    struct Case {
        const char* name;
        uint8_t command;
        uint8_t srAfter; // from SR $0D with both directions on
        bool txOn, rxOn;
    };
    // In the low digit, $1 and $4 turn the receiver and the transmitter on, $2 and $8 turn them
    // off. The high digit selects a command, and the two resets $20 and $30 also leave their
    // direction off. Starting from $0D, losing the transmitter removes $0C and leaves $01; losing
    // the receiver removes $01 and leaves $0C.
    const Case cases[] = {
        {"transmitter off",       0x08, 0x01, false, true },
        {"receiver off",          0x02, 0x0C, true,  false},
        {"reset receiver",        0x20, 0x0C, true,  false},
        {"reset transmitter",     0x30, 0x01, false, true },
        {"reset error status",    0x40, 0x0D, true,  true },
        {"no operation",          0x00, 0x0D, true,  true },
        {"reset break change",    0x50, 0x0D, true,  true },
        {"unimplemented command", 0xA0, 0x0D, true,  true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLevelGuard levels;
        TraceLevelGuard::Quiet();
        SerialMachine machine;
        CM68kEmulator& emu = machine.emu;
        emu.WriteDataByte(kSerial + kCra, 0x05);
        machine.streamA.Type("ab");
        // The srAfter values hold only from this starting point, so the case stops here if it was
        // not reached.
        ASSERT_EQ(emu.ReadDataByte(kSerial + kSra), 0x0Du);
        emu.WriteDataByte(kSerial + kCra, c.command);
        EXPECT_EQ(emu.ReadDataByte(kSerial + kSra), c.srAfter);
        emu.WriteDataByte(kSerial + kRba, '!');
        EXPECT_EQ(machine.streamA.Output(), c.txOn ? "!" : "");
        // With the receiver off the read gives 0, not 'a': the typed bytes are still in the stream
        // and nothing has yet been read into the register on this new machine.
        EXPECT_EQ(emu.ReadDataByte(kSerial + kRba), c.rxOn ? 'a' : 0);
    }
}

TEST(K32cSerial, OutputPortDrivesControlLines) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    SerialMachine machine;
    CM68kEmulator& emu = machine.emu;
    emu.WriteDataByte(kSerial + kSop, 0x03);
    EXPECT_EQ(machine.streamA.ControlLine(1), 1);
    EXPECT_EQ(machine.streamB.ControlLine(1), 1);
    emu.WriteDataByte(kSerial + kRop, 0x01);
    EXPECT_EQ(machine.streamA.ControlLine(1), 0);
    EXPECT_EQ(machine.streamB.ControlLine(1), 1);
    emu.WriteDataByte(kSerial + kRop, 0x02);
    EXPECT_EQ(machine.streamB.ControlLine(1), 0);
    // A channel without a stream is skipped.
    machine.serial->GetPort(1)->SetSerial(nullptr);
    // The count is taken after the stream was detached, so that anything the detaching does is not
    // mistaken for the SOP write. Counting writes is stricter than comparing the line's level,
    // which would miss a write that repeats the old value.
    const int writes = machine.streamB.ControlLineWrites();
    emu.WriteDataByte(kSerial + kSop, 0x02);
    EXPECT_EQ(machine.streamB.ControlLineWrites(), writes);
    EXPECT_EQ(machine.streamA.ControlLine(1), 0);
}

// Uses the plain K32cMachine, whose channels have no stream attached here, so a transmitted byte
// falls back to the standard output of the process.
TEST(K32cSerial, TransmitWithoutAStreamGoesToStandardOutput) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    K32cMachine machine;
    machine.emu.WriteDataByte(kSerial + kCrb, 0x04);
    ::testing::internal::CaptureStdout();
    machine.emu.WriteDataByte(kSerial + kRbb, 'Q');
    machine.emu.WriteDataByte(kSerial + kRba, 'N'); // channel A's transmitter is off
    // This call also ends the capture, so it has to come before anything that should print
    // normally again. 'N' is missing because command $04 went to channel B alone.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Q");
    EXPECT_EQ(machine.emu.ReadDataByte(kSerial + kSrb), 0x0Cu);
}

TEST(K32cSerial, BreakFromTheStreamResetsTheProcessor) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    SerialMachine machine;
    ResetCounter counter;
    // The counter is declared after the machine and is therefore destroyed first. The hook is
    // cleared at the end of the test so that the emulator is not left pointing at it.
    machine.emu.m_resetHook = &counter;
    machine.emu.WriteDataByte(kSerial + kCra, 0x05);
    // A marker: the register must read 0 after the break, which shows that the reset went through
    // the bus to the module and did not stop at the processor.
    machine.emu.WriteDataByte(kSerial + kMr1a, 0x13);
    machine.streamA.TypeBreak();
    EXPECT_EQ(counter.resets, 1);
    EXPECT_EQ(machine.streamA.Pending(), 0) << "the break is read away";
    EXPECT_EQ(machine.emu.ReadDataByte(kSerial + kMr1a), 0u) << "the bus reset reached us";
    // Also when the receiver is off.
    machine.streamA.TypeBreak();
    EXPECT_EQ(counter.resets, 2);
    machine.emu.m_resetHook = nullptr;
}

// Each case makes one access on a fresh machine and compares the module's trace text exactly, so
// an empty string means that nothing may be printed. The fresh machine also matters for values
// that build up, such as OPR, which starts at 0 in both the SOP and the ROP case.
TEST(K32cSerial, Traces) {
    struct Case {
        const char* name;
        Op op;
        uint32_t offset;
        uint32_t value;
        const char* trace;
    };
    // A byte write to MCR is shown in its place within the word: $12 at offset 0 prints 1200 and
    // $34 at offset 1 prints 0034. For command $B5 only the high digit is reported, as B0, because
    // the low digit holds the enable bits. An unassigned byte access prints a second line for the
    // bus error, while the word write is reported without one.
    const Case cases[] = {
        {"MCR high",         Op::WB, 0x00,  0x12, "SERIAL MCR 1200\n"                             },
        {"MCR low",          Op::WB, 0x01,  0x34, "SERIAL MCR 0034\n"                             },
        {"ILR",              Op::WB, kIlr,  0x04, "SERIAL ILR 04\n"                               },
        {"IVR",              Op::WB, kIvr,  0x40, "SERIAL IVR 40\n"                               },
        {"ACR",              Op::WB, kIpcr, 0x70, "SERIAL ACR 70\n"                               },
        {"OPCR",             Op::WB, kOpcr, 0x01, "SERIAL OPCR 01\n"                              },
        {"IP write",         Op::WB, kIp,   0x22, "SERIAL IP 22\n"                                },
        {"IP read",          Op::RB, kIp,   0,    "SERIAL IP -> 00\n"                             },
        {"IPCR read",        Op::RB, kIpcr, 0,    "SERIAL IPCR -> 00\n"                           },
        {"SOP",              Op::WB, kSop,  0x05, "SERIAL SOP 05 -> OPR=05\n"                     },
        {"ROP",              Op::WB, kRop,  0x05, "SERIAL ROP 05 -> OPR=00\n"                     },
        {"RBA read",         Op::RB, kRba,  0,    "SERIAL => $00\n"                               },
        {"MR1A write",       Op::WB, kMr1a, 0x01, ""                                              },
        {"command",          Op::WB, kCra,  0xB5, "UNIMPLEMENTED SERIAL CMD B0\n"                 },
        {"unassigned read",  Op::RB, 0x02,  0,    "UNIMPLEMENTED SERIAL READ\nDEVICE BUS ERROR\n" },
        {"unassigned write", Op::WB, 0x30,  0,    "UNIMPLEMENTED SERIAL WRITE\nDEVICE BUS ERROR\n"},
        {"word write",       Op::WW, 0x10,  0,    "UNIMPLEMENTED SERIAL WRITE\n"                  },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLevelGuard levels;
        TraceLevelGuard::Quiet();
        K32cMachine machine;
        SetTraceCategoryLevel(kTraceDev, 2);
        machine.emu.FindDeviceByName("serial")->SetTraceLevel(2);
        // The capture starts once the machine stands and both the category and the device level
        // are raised, so the text holds what the access prints and nothing from building the
        // machine.
        MessageCapture capture;
        // The unassigned byte accesses end in a bus error, which arrives here as a CM68kException.
        // It is swallowed because the case is about the text printed before it.
        try {
            switch (c.op) {
            case Op::RB:
                machine.emu.ReadDataByte(kSerial + c.offset);
                break;
            case Op::WB:
                machine.emu.WriteDataByte(kSerial + c.offset, c.value);
                break;
            case Op::WW:
                machine.emu.WriteWord(kSerial + c.offset, c.value);
                break;
            default:
                break;
            }
        } catch (const CM68kException&) {
        }
        EXPECT_EQ(DeviceLines(capture.Text()), c.trace);
    }
}

} // namespace
