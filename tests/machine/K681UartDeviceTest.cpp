// The 68681 dual UART: registers, the mode-register pointer, interrupts on each new condition,
// host streams with breaks, and the start-up options on its input port.
#include "ChipsTestSupport.h"

#include "foundation/Trace.h"
#include "foundation/Values.h"
#include "machine/build/ClassRecord.h"
#include "machine/build/CurrentSettings.h"
#include "machine/chips/K681UartDevice.h"
#include "machine/ports/Port.h"
#include "machine/ports/SerialPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace script;

// Far above the 64 KB of RAM at 0, so the two cannot overlap. Some offsets reach one register on a
// read and another on a write: kIsr reads ISR but writes IMR, kRhra writes the transmit register
// THRA, and kSra writes CSRA.
constexpr uint32_t kBase = 0x00E00000;
// Register offsets: register n at 2n.
constexpr uint32_t kMra = 0x00, kSra = 0x02, kCra = 0x04, kRhra = 0x06, kIpcr = 0x08, kIsr = 0x0A,
                   kCtu = 0x0C, kCtl = 0x0E, kMrb = 0x10, kSrb = 0x12, kCrb = 0x14, kRhrb = 0x16,
                   kIvr = 0x18, kIpr = 0x1A, kSopb = 0x1C, kRopb = 0x1E;

// Makes the settings current while alive.
class CurrentSettingsScope {
  public:
    // The scope keeps only a pointer's effect and owns nothing, so the values must outlive it. A
    // null pointer is accepted and stands for having no current settings.
    explicit CurrentSettingsScope(CValues* values) { SetCurrentSettings(values); }
    // Leaves no settings current instead of bringing back earlier ones, so scopes are not meant to
    // be nested.
    ~CurrentSettingsScope() { SetCurrentSettings(nullptr); }
    // A copy would clear the settings when it was destroyed, while the first scope was still
    // alive.
    CurrentSettingsScope(const CurrentSettingsScope&) = delete;
    CurrentSettingsScope& operator=(const CurrentSettingsScope&) = delete;
};

// A dual UART at kBase with RAM at 0, ready after a bus reset. The streams exist from the start
// but are connected only by Attach, so a test can also run the UART without them.
struct DuartMachine {
    // Level and vector base are set before the device is installed and finalized, and the bus
    // reset comes last. Both arguments are narrowed to 8 bits.
    DuartMachine(int level = 4, int vectorBase = 0x40) {
        RegisterMachineClasses();
        // The cast is unchecked: it relies on the class registered as "duart" creating a
        // CK681UartDevice, so RegisterMachineClasses has to run first.
        duart.reset(static_cast<CK681UartDevice*>(CreateDevice(FindDeviceClass("duart"), nullptr)));
        duart->SetBase(kBase);
        duart->m_level = static_cast<uint8_t>(level);
        duart->m_vectorBase = static_cast<uint8_t>(vectorBase);
        ram = MakeMemory(0, 0x10000);
        emu.InstallMemory(ram.get());
        // Finalize runs only if the installation succeeded, and installed is true only if both
        // did.
        installed = emu.InstallDevice(duart.get()) && duart->Finalize();
        emu.BusReset();
    }
    // Port 0 is channel A and port 1 is channel B. The ports are given plain pointers to this
    // object's members.
    void Attach() {
        duart->GetPort(0)->SetSerial(&streamA);
        duart->GetPort(1)->SetSerial(&streamB);
    }
    // Members are destroyed in reverse order, so the streams go before the UART. Disconnecting
    // them here keeps its ports from pointing at destroyed streams.
    ~DuartMachine() {
        duart->GetPort(0)->SetSerial(nullptr);
        duart->GetPort(1)->SetSerial(nullptr);
    }
    CM68kEmulator emu;
    std::unique_ptr<CK681UartDevice> duart;
    std::unique_ptr<CM68kMemory> ram;
    ScriptedSerial streamA, streamB;
    bool installed = false;
};

TEST(K681Uart, ClassRecordAndPorts) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    DuartMachine machine;
    ASSERT_TRUE(machine.installed);
    const ClassRecord& record = CK681UartDevice::s_classRecord;
    EXPECT_EQ(FindDeviceClass("duart"), &record);
    EXPECT_STREQ(record.description, "68681 Dual UART");
    // The mask leaves out bits 1 to 4, which span the sixteen even offsets 0x00 to 0x1E. Bit 0
    // stays in the comparison, so 0x00E0001E matches the base and 0x00E00003 does not.
    EXPECT_EQ(record.extra.defaultMask, 0xFFFFFFE1u);
    EXPECT_EQ(machine.duart->GetMask(), 0xFFFFFFE1u);
    const char* const names[] = {"duarta", "duartb"};
    const char* const descriptions[] = {"CD-i DUART A", "CD-i DUART B"};
    for (int i = 0; i < 2; ++i) {
        CPort* port = machine.emu.FindDataPortByName(&kSerialPortType, names[i]);
        ASSERT_NE(port, nullptr) << names[i];
        // Finding a port by type and name must lead to the same object as asking the device by
        // index.
        EXPECT_EQ(port, machine.duart->GetPort(i));
        EXPECT_STREQ(port->GetDescription().GetText(), descriptions[i]);
    }
}

// Each channel's MR1 and MR2 share one offset. Any access to it, read or write, moves the pointer
// from MR1 to MR2, where it stays until command 0x10 sets it back.
TEST(K681Uart, RegistersAndTheModePointer) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    DuartMachine machine;
    // The order of rows matters, since a read of MRA or MRB also moves the pointer. The IVR read
    // after the faulting word write shows that such a write leaves the register at 0x21.
    const ScriptRow rows[] = {
        {0, Op::RB, kSra,     0,    0x0C  },
        {0, Op::RB, kSrb,     0,    0x0C  },
        {0, Op::RB, kIvr,     0,    0x0F  },
        {0, Op::RB, kIsr,     0,    0x00  },
        {0, Op::RB, kIpr,     0,    0x90  },
        {0, Op::WB, kMra,     0x13, 0     }, // MR1A; the pointer moves to MR2A
        {0, Op::WB, kMra,     0x07, 0     }, // MR2A
        {0, Op::WB, kMra,     0x99, 0     }, // MR2A again: the pointer stays
        {0, Op::WB, kCra,     0x10, 0     }, // back to MR1
        {0, Op::RB, kMra,     0,    0x13  }, // MR1, then MR2
        {0, Op::RB, kMra,     0,    0x99  },
        {0, Op::RB, kMra,     0,    0x99  },
        {0, Op::RB, kMrb,     0,    0x00  }, // channel B has its own pointer and registers
        {0, Op::WB, kMrb,     0x55, 0     },
        {0, Op::RB, kMrb,     0,    0x55  }, // MR2B: MR1B was read first
        {0, Op::WB, kCrb,     0x10, 0     },
        {0, Op::RB, kMrb,     0,    0x00  },
        {0, Op::WB, kIvr,     0x21, 0     },
        {0, Op::RB, kIvr,     0,    0x21  },
        {0, Op::WB, kSra,     0x77, 0     }, // CSRA, stored only
        {0, Op::RB, kSra,     0,    0x0C  },
        {0, Op::RB, kCtu,     0,    0x00  }, // unimplemented reads answer 0
        {0, Op::RB, kCtl,     0,    0x00  },
        {0, Op::RB, kCra,     0,    0x00  },
        {0, Op::RB, kSopb,    0,    0x00  },
        {0, Op::RB, kRopb,    0,    0x00  },
        {0, Op::RB, kIpcr,    0,    0x00  },
        {0, Op::WB, kCtu,     0x12, 0     }, // counter presets: traced only
        {0, Op::WB, kSopb,    0x0F, 0     },
        {0, Op::WB, kRopb,    0x03, 0     },
 // Byte registers only.
        {0, Op::RW, kSra,     0,    kFault},
        {0, Op::RL, kSra,     0,    kFault},
        {0, Op::WW, kIvr,     0,    kFault},
        {0, Op::RB, kIvr,     0,    0x21  },
        {0, Op::RB, kSra + 1, 0,    kFault}, // odd addresses are outside the window
    };
    RunScript(machine.emu, kBase, rows);
}

// A request is raised when a bit becomes set in ISR and IMR together, not for as long as it stays
// set. After an acknowledge, enabling the transmitter again or sending a byte therefore raises
// nothing, while masking and unmasking the same bit does.
TEST(K681Uart, InterruptsOnEachNewCondition) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    DuartMachine machine(4, 0x40);
    machine.Attach();
    // IVR is 0x0F after a reset, so the vector base 0x40 gives 0x4F. These requests are not marked
    // held, and an acknowledge removes them.
    constexpr uint32_t kLevel4Vector4F = Irq(4, 0x40 + 0x0F);
    // The vector once IVR holds 0x10: 0x40 + 0x10.
    constexpr uint32_t kLevel4Vector50 = Irq(4, 0x50);
    // ISR bit 0x01 is TxRDY A and 0x10 is TxRDY B. Widening the mask to 0x11 adds nothing while B
    // is off; enabling B then sets its bit and raises a request, although A's bit was set all
    // along.
    const ScriptRow rows[] = {
        {0, Op::WB,  kIsr,  0x01, 0              }, // IMR: TxRDY A
        {0, Op::WB,  kCra,  0x04, 0              },
        {0, Op::Irq, 12,    0,    kLevel4Vector4F}, // level attribute, vector base + IVR
        {0, Op::Ack, 12,    0,    0              },
        {0, Op::WB,  kCra,  0x04, 0              }, // TxRDY A stays asserted: nothing
        {0, Op::Irq, 12,    0,    kNoIrq         },
        {0, Op::WB,  kRhra, 'a',  0              },
        {0, Op::Irq, 12,    0,    kNoIrq         },
        {0, Op::WB,  kIsr,  0x00, 0              },
        {0, Op::WB,  kIvr,  0x10, 0              },
        {0, Op::WB,  kIsr,  0x01, 0              }, // unmasking makes it new
        {0, Op::Irq, 12,    0,    kLevel4Vector50},
        {0, Op::Ack, 12,    0,    0              },
        {0, Op::WB,  kIsr,  0x11, 0              }, // TxRDY B not yet set
        {0, Op::Irq, 12,    0,    kNoIrq         },
        {0, Op::WB,  kCrb,  0x04, 0              },
        {0, Op::Irq, 12,    0,    kLevel4Vector50},
        {0, Op::RB,  kIsr,  0,    0x11           },
        {0, Op::Ack, 12,    0,    0              },
 // A transmitter off keeps its ISR bit: only a reset clears it.
        {0, Op::WB,  kCra,  0x08, 0              },
        {0, Op::RB,  kSra,  0,    0x00           },
        {0, Op::RB,  kIsr,  0,    0x11           },
        {0, Op::WB,  kRhra, 'b',  0              }, // ignored while off
    };
    RunScript(machine.emu, kBase, rows);
    // Only the byte written while the transmitter was on reached the stream; 'b' was dropped.
    EXPECT_EQ(machine.streamA.Output(), "a");
}

// Follows bytes from the host through RxRDY, ISR and the request, then checks what a break does.
// With vector base 0 the vector is the reset value of IVR, 0x0F.
TEST(K681Uart, ReceiveAndBreak) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    DuartMachine machine(2, 0);
    machine.Attach();
    CM68kEmulator& emu = machine.emu;
    // Unmasked before any byte arrives, so the first one already counts as a new condition.
    emu.WriteDataByte(kBase + kIsr, 0x22); // IMR: RxRDY A and B
    emu.WriteDataByte(kBase + kCra, 0x01);
    EXPECT_EQ(RequestOf(emu, 12), kNoIrq);
    machine.streamA.Type("ok");
    constexpr uint32_t kLevel2Vector0F = Irq(2, 0x0F);
    // SRA 0x0D is RxRDY (0x01) on top of the 0x0C it has shown since reset. Reading RHRA takes a
    // byte: after 'o', 'k' makes RxRDY new again and raises a second request; after 'k', both
    // RxRDY and its ISR bit are clear.
    const ScriptRow rows[] = {
        {0, Op::RB,  kSra,  0,    0x0D           },
        {0, Op::Irq, 12,    0,    kLevel2Vector0F},
        {0, Op::Ack, 12,    0,    0              },
        {0, Op::RB,  kRhra, 0,    'o'            }, // another byte waits: new again
        {0, Op::Irq, 12,    0,    kLevel2Vector0F},
        {0, Op::Ack, 12,    0,    0              },
        {0, Op::RB,  kRhra, 0,    'k'            },
        {0, Op::RB,  kSra,  0,    0x0C           },
        {0, Op::RB,  kIsr,  0,    0x00           },
        {0, Op::Irq, 12,    0,    kNoIrq         },
        {0, Op::RB,  kRhra, 0,    'k'            }, // nothing waits: the last byte again
        {0, Op::WB,  kCra,  0x02, 0              }, // receiver off
    };
    RunScript(emu, kBase, rows);
    // Bytes that arrive while the receiver is off are found when it is enabled again.
    machine.streamA.Type("x");
    EXPECT_EQ(emu.ReadDataByte(kBase + kSra), 0x0Cu);
    emu.WriteDataByte(kBase + kCra, 0x01);
    EXPECT_EQ(emu.ReadDataByte(kBase + kSra), 0x0Du);
    EXPECT_EQ(emu.ReadDataByte(kBase + kRhra), 'x');

    // A break on either stream resets the processor, and the bus reset reaches the UART.
    ResetCounter counter;
    emu.m_resetHook = &counter;
    // Any value other than the reset value 0x0F will do: reading 0x0F again later proves that the
    // reset reached the UART.
    emu.WriteDataByte(kBase + kIvr, 0x33);
    // Channel B's receiver was never enabled, so a break takes effect without it.
    machine.streamB.TypeBreak();
    EXPECT_EQ(counter.resets, 1);
    // The break has been taken from the stream and cannot cause a second reset.
    EXPECT_EQ(machine.streamB.Pending(), 0);
    EXPECT_EQ(emu.ReadDataByte(kBase + kIvr), 0x0Fu);
    // The counter is declared after the machine and destroyed before it, so the hook must not keep
    // pointing at it.
    emu.m_resetHook = nullptr;
}

// Attach is not called here, so neither port has a stream and channel A's output goes to the
// process's standard output.
TEST(K681Uart, TransmitWithoutAStreamGoesToStandardOutput) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    DuartMachine machine;
    machine.emu.WriteDataByte(kBase + kCra, 0x04);
    ::testing::internal::CaptureStdout();
    machine.emu.WriteDataByte(kBase + kRhra, 'K');
    // Written inside the capture, so a byte let through by the disabled channel would show up as
    // "KL".
    machine.emu.WriteDataByte(kBase + kRhrb, 'L'); // channel B is off
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "K");
}

// Each command is judged in three ways: by the status it leaves, by whether a byte can still be
// sent and by whether a waiting byte can still be read. The last two show the real state of each
// direction, not just its status bits.
TEST(K681Uart, Commands) {
    struct Case {
        const char* name;
        uint8_t command;
        uint8_t srAfter; // from SR $0D with both directions on
        bool txOn, rxOn;
    };
    // From 0x0D, stopping the transmitter removes 0x0C and stopping the receiver removes 0x01. The
    // two reset commands also leave their direction off, and it takes a separate enable to bring
    // it back.
    const Case cases[] = {
        {"transmitter off",    0x08, 0x01, false, true },
        {"receiver off",       0x02, 0x0C, true,  false},
        {"reset receiver",     0x20, 0x0C, true,  false},
        {"reset transmitter",  0x30, 0x01, false, true },
        {"reset error status", 0x40, 0x0D, true,  true },
        {"reset break change", 0x50, 0x0D, true,  true },
        {"no operation",       0x60, 0x0D, true,  true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLevelGuard levels;
        TraceLevelGuard::Quiet();
        DuartMachine machine;
        machine.Attach();
        CM68kEmulator& emu = machine.emu;
        // 0x05 combines the two enable bits, 0x04 for the transmitter and 0x01 for the receiver.
        emu.WriteDataByte(kBase + kCra, 0x05);
        machine.streamA.Type("ab");
        ASSERT_EQ(emu.ReadDataByte(kBase + kSra), 0x0Du);
        emu.WriteDataByte(kBase + kCra, c.command);
        EXPECT_EQ(emu.ReadDataByte(kBase + kSra), c.srAfter);
        emu.WriteDataByte(kBase + kRhra, '!');
        EXPECT_EQ(machine.streamA.Output(), c.txOn ? "!" : "");
        // With the receiver off, RHRA gives the last byte read. Nothing has been read in this
        // machine, so that is 0 and not the waiting 'a'.
        EXPECT_EQ(emu.ReadDataByte(kBase + kRhra), c.rxOn ? 'a' : 0);
    }
}

// Each option changes one bit of the usual 0x90: bootsilent sets 0x01, bootshell clears 0x10 and
// ntsc sets 0x20. All three together give 0xA1.
TEST(K681Uart, StartUpOptionsOnTheInputPort) {
    struct Case {
        const char* name;
        bool settings;
        std::vector<const char*> names;
        uint8_t ipr;
    };
    // pal alone gives the same value as no option; it matters only beside ntsc, whose bit it keeps
    // clear.
    const Case cases[] = {
        {"no current settings",    false, {},                                  0x90},
        {"empty settings",         true,  {},                                  0x90},
        {"bootsilent",             true,  {"bootsilent"},                      0x91},
        {"bootshell",              true,  {"bootshell"},                       0x80},
        {"ntsc",                   true,  {"ntsc"},                            0xB0},
        {"pal",                    true,  {"pal"},                             0x90},
        {"ntsc and pal: pal wins", true,  {"ntsc", "pal"},                     0x90},
        {"silent shell in ntsc",   true,  {"bootsilent", "bootshell", "ntsc"}, 0xA1},
        {"other names do nothing", true,  {"bootprompt", "bootverbose"},       0x90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLevelGuard levels;
        TraceLevelGuard::Quiet();
        CValues values;
        for (const char* name : c.names)
            values.SetValue(name, CStr(""), 0);
        // Opened before the machine is built, so the settings are current during its installation
        // and reset. It is destroyed after the machine and before the values it refers to.
        CurrentSettingsScope scope(c.settings ? &values : nullptr);
        DuartMachine machine;
        EXPECT_EQ(machine.emu.ReadDataByte(kBase + kIpr), c.ipr);
        EXPECT_EQ(machine.duart->GetInputPort(), c.ipr);
    }
}

// Every case gets a fresh machine, so no output port bits carry over: SOPB 0x81 sets bits in an
// OPR of 0 and shows 81, while ROPB 0x01 has nothing to clear and shows 00.
TEST(K681Uart, Traces) {
    struct Case {
        const char* name;
        bool write;
        uint32_t offset;
        uint8_t value;
        const char* trace;
    };
    // The direction decides which register is named: offset kIpcr traces as IPCR on a read and as
    // ACR on a write, and a write to kIpr traces as OPCR.
    const Case cases[] = {
        {"IPCR read",  false, kIpcr, 0,    "K681 IPCR -> 00\n"         },
        {"ACR",        true,  kIpcr, 0x30, "K681 ACR 30\n"             },
        {"IVR",        true,  kIvr,  0x44, "K681 IVR 44\n"             },
        {"OPCR",       true,  kIpr,  0x01, "K681 OPCR 01\n"            },
        {"SOPB",       true,  kSopb, 0x81, "K681 SOPB 81 -> OPR=81\n"  },
        {"ROPB",       true,  kRopb, 0x01, "K681 ROPB 01 -> OPR=00\n"  },
        {"CTU read",   false, kCtu,  0,    "UNIMPLEMENTED K681 READ\n" },
        {"CTLR write", true,  kCtl,  0x10, "UNIMPLEMENTED K681 WRITE\n"},
        {"MRA write",  true,  kMra,  0x10, ""                          },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TraceLevelGuard levels;
        TraceLevelGuard::Quiet();
        DuartMachine machine;
        // Raised only after the machine is complete, so nothing from its setup or reset enters the
        // capture.
        machine.duart->SetTraceLevel(2);
        MessageCapture capture;
        if (c.write)
            machine.emu.WriteDataByte(kBase + c.offset, c.value);
        else
            machine.emu.ReadDataByte(kBase + c.offset);
        EXPECT_EQ(DeviceLines(capture.Text()), c.trace);
    }
}

// The table holds register rows with their field rows in between. The device is never installed
// here: its table and its name formatting work without an emulator.
TEST(K681Uart, RegisterTable) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CK681UartDevice duart;
    const RegisterDescription* table = duart.GetRegisterTable();
    ASSERT_NE(table, nullptr);
    std::string names;
    // NextRegister steps over field rows and returns null at the end, so names collects registers
    // only. RXRTSC, at index 1, is not among them.
    for (const RegisterDescription* row = table; row != nullptr;
         row = CM68kDevice::NextRegister(row))
        names += std::string(row->name) + " ";
    // Where a read and a write reach different registers, both have a row, as with SRA and CSRA.
    // The order of rows is part of the check.
    EXPECT_EQ(names, "MRA SRA CSRA BRG CRA RHRA THRA IPCR ACR ISR IMR CTU CTUR CTL CTLR MRB SRB "
                     "CSRB X16 CRB RHRB THRB IVR IPR OPCR STAC SOPB STOC ROPB ");
    // The mode register's fields follow its row.
    EXPECT_STREQ(table[1].name, "RXRTSC");
    // A field row keeps a packed number in offset instead of a register address, so it must not be
    // used as one.
    EXPECT_EQ(table[1].offset, 0x70001u);
    EXPECT_STREQ(table[4].name, "PARMODE");
    EXPECT_EQ(table[4].offset, 0x30002u);
    // The lower-case name finds the row THRB, so the lookup ignores case.
    EXPECT_EQ(CM68kDevice::FindRegister(table, "thrb")->offset, 0x16u);
    // A read and a write of one offset name different registers.
    CStringFormatter read, write;
    // RHRA and THRA share offset 0x06, so the access flags alone pick the name. The formatted text
    // begins with a dot.
    duart.FormatRegisterName(read, 0x06, AccessFlags::kReadByte);
    duart.FormatRegisterName(write, 0x06, AccessFlags::kWriteByte);
    EXPECT_STREQ(read.GetText().GetText(), ".RHRA");
    EXPECT_STREQ(write.GetText().GetText(), ".THRA");
}

} // namespace
