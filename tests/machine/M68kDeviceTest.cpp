// Handler and device bases: attributes, register dispatch, register names.
#include "MachineTestSupport.h"

#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kDevice.h"
#include "machine/cpu/M68kException.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Parses every attribute of a blank-separated list; returns the words that were refused.
std::string ParseAll(CM68kHandler& handler, const char* text) {
    std::string refused;
    CStringScanner scanner(text);
    while (!scanner.IsAtEnd()) {
        scanner.SkipBlanks();
        // Blanks at the end of the list leave nothing to parse; without this second check an empty
        // rest would go to ParseAttribute.
        if (scanner.IsAtEnd())
            break;
        // A refusal has to leave the scanner at the start of the word: the whole word is read
        // again here, so "prio=300" is reported and not just "300". Reading it is also what moves
        // the loop past the refused text.
        if (!handler.ParseAttribute(scanner)) {
            CStr word;
            scanner.ReadWord(word);
            refused += refused.empty() ? "" : " ";
            refused += word.GetText();
        }
    }
    return refused;
}

std::string Format(CM68kHandler& handler, const char* separator = "") {
    CStringFormatter out;
    handler.FormatAttributes(out, separator);
    return out.GetText().GetText();
}

TEST(DeviceAttributes, ParseAndFormatBack) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    struct Case {
        const char* name;
        const char* attributes;
        const char* refused;
        const char* formatted; // with base 0x1000 and mask 0xFFFFFF00
    };
    // The output order is fixed and does not follow the input: "sup off" comes back as "off sup"
    // and "sink ro" as "ro sink". A refused word leaves the others in force, so "ro rwx" still
    // ends up read-only.
    const Case cases[] = {
        {"defaults print only the rights",         "",                                 "",         "rw"        },
        {"name and interrupt attributes",          "name=timer prio=3 level=5 vec=64", "",
         "name=timer prio=3 level=5 vec=64 rw"                                                                 },
        {"a zero vector base is not printed",      "vec=0 level=2",                    "",         "level=2 rw"},
        {"name without a word is refused",         "name=",                            "name=",    "rw"        },
        {"interrupt slot out of range is refused", "prio=300",                         "prio=300", "rw"        },
        {"negative slot is refused",               "prio=-1",                          "prio=-1",  "rw"        },
        {"level above 7 is refused",               "level=8",                          "level=8",  "rw"        },
        {"number missing",                         "level=x",                          "level=x",  "rw"        },
        {"rwx is not the keyword rw",              "ro rwx",                           "rwx",      "ro"        },
        {"write-only",                             "wo",                               "",         "wo"        },
        {"off after sup stays supervisor only",    "sup off",                          "",         "off sup"   },
        {"sink is sticky",                         "sink ro",                          "",         "ro sink"   },
        {"rw restores both",                       "off rw",                           "",         "rw"        },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CM68kDevice device;
        // The access keywords are printed for a device with a window, so base and mask are set
        // even for the row that parses nothing.
        device.SetBase(0x1000);
        device.SetMask(0xFFFFFF00);
        MessageCapture capture;
        EXPECT_EQ(ParseAll(device, c.attributes), c.refused);
        EXPECT_EQ(Format(device), c.formatted);
    }
}

TEST(DeviceAttributes, RefusedInterruptValuesSayWhy) {
    TraceLevelGuard levels;
    CM68kDevice device;
    MessageCapture capture;
    ParseAll(device, "prio=300 level=9");
    EXPECT_EQ(capture.Text(), "Interrupt slot 300 out of range (0 to 14)\n"
                              "Interrupt level 9 out of range (0 to 7)\n");
    // Both fields read 0 after the refusals, so 300 and 9 were neither stored nor clamped to 14
    // and 7.
    EXPECT_EQ(device.m_requestSlot, 0);
    EXPECT_EQ(device.m_level, 0);
}

TEST(DeviceAttributes, NameAndSeparatorRules) {
    ClassRecord record{nullptr, ClassKind::kDevice, "vsc", "CD-i VSC", nullptr, {0}};
    CM68kDevice device;
    device.SetClass(&record);
    EXPECT_STREQ(device.GetName().GetText(), "vsc")
        << "the class keyword names an unnamed instance";
    device.SetName("vsc");
    EXPECT_EQ(Format(device, "; "), "") << "the class keyword is not printed as a name";
    device.SetName("video");
    EXPECT_EQ(Format(device, "; "), "; name=video") << "no window: no access keywords";
    CStringFormatter out;
    // The return value is the separator for whatever the caller prints next: a blank once an
    // attribute has been written, even though no separator was passed in.
    EXPECT_STREQ(device.FormatAttributes(out, nullptr), " ");
    CM68kDevice plain;
    CStringFormatter none;
    EXPECT_STREQ(plain.FormatAttributes(none, "|"), "|") << "nothing written keeps the separator";
}

// A device with a register table and sized operations that answer their offset.
class TableDevice : public CM68kDevice {
  public:
    // The constants 0x10 and 0x200 tell the two read sizes apart: offset 3 gives 0x13 from a byte
    // read, offset 6 gives 0x206 from a word read. Long reads and byte writes are left to the base
    // class, which answers with a bus error.
    uint8_t ReadByte(uint32_t offset) override { return static_cast<uint8_t>(0x10 + offset); }
    uint16_t ReadWord(uint32_t offset) override { return static_cast<uint16_t>(0x200 + offset); }
    // Mixing both arguments shows that offset and value arrive together: 8 ^ 0xF0 leaves 0xF8.
    void WriteLong(uint32_t offset, uint32_t value) override { last = offset ^ value; }
    const RegisterDescription* GetRegisterTable() override {
        // Static storage keeps the row addresses the same from call to call, which the tests that
        // compare row pointers need. In the second column 4, 2 and 1 give the size in bytes, 0x08
        // and 0x10 allow reads and writes, and a size of 0 marks a bit-field row. The row with a
        // null name ends the table.
        static const RegisterDescription kTable[] = {
            {0x00,    0x04 | 0x18,           "SAR1",  "Source address"            },
            {0x00,    0x00,                  "FIELD", "a bit-field row"           },
            {0x04,    0x02 | 0x08,           "CSR",   "Status (read)"             },
            {0x04,    0x02 | 0x10,           "CMR",   "Command (write)"           },
            {0x08,    0x04 | 0x18 | 0x40000, "REV2",  "Counted from the other end"},
            {0x0C,    0x02 | 0x18 | 0x100,   "SUP",   "Supervisor only"           },
            {0x0E,    0x01 | 0x18,           "BYTE",  "Byte register"             },
            {0x70001, 0x00,                  "LAST",  "trailing bit field"        },
            {0,       0,                     nullptr, nullptr                     },
        };
        return kTable;
    }
    uint32_t last = 0;
};

TEST(DeviceRegisters, AccessRegisterDispatchesBySizeAndDirection) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    TableDevice device;
    EXPECT_EQ(device.AccessRegister(3, AccessFlags::kReadByte, 0), 0x13u);
    EXPECT_EQ(device.AccessRegister(6, AccessFlags::kDeviceRead | AccessFlags::kWord, 0), 0x206u);
    EXPECT_EQ(device.AccessRegister(8, AccessFlags::kWriteLong, 0xF0), 0xF0u);
    EXPECT_EQ(device.last, 0xF8u);
    struct Case {
        const char* name;
        uint32_t flags;
    };
    // The first two rows have a size and a direction but no operation behind them; the last two
    // lack half of what is needed to choose one. The same bus error answers all four.
    const Case unserved[] = {
        {"long read not implemented",  AccessFlags::kReadLong },
        {"byte write not implemented", AccessFlags::kWriteByte},
        {"no direction",               AccessFlags::kWord     },
        {"no size",                    AccessFlags::kRead     },
    };
    for (const Case& c : unserved) {
        SCOPED_TRACE(c.name);
        try {
            device.AccessRegister(0, c.flags, 0);
            ADD_FAILURE() << "expected a bus error";
        } catch (const CM68kException& fault) {
            EXPECT_EQ(fault.vector, 2u);
            // The device knows just an offset, so the address stays all ones; the bus puts in the
            // real address when it passes the fault on.
            EXPECT_EQ(fault.address, 0xFFFFFFFFu);
        }
    }
}

TEST(DeviceRegisters, BusErrorTraceIsSuppressedForPeeks) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    SetTraceCategoryLevel(kTraceDev, 2);
    CM68kDevice device;
    for (const bool peek : {false, true}) {
        MessageCapture capture;
        // The access flags are set first because they decide whether RaiseBusError prints its
        // message. The exception is thrown for a peek too; the peek bit takes away just the line.
        device.SetCurrentAccess(peek ? AccessFlags::kPeek : 0);
        EXPECT_THROW(device.RaiseBusError(), CM68kException);
        EXPECT_EQ(capture.Text(), peek ? "" : "DEVICE BUS ERROR\n");
    }
}

TEST(DeviceRegisters, RegisterNamesOfAccesses) {
    TableDevice device;
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t flags;
        const char* text;
    };
    // A part of a register is named by letters put before its trailing digit: byte 1 of SAR1 is
    // SARMH1 and byte 3 is SARL1. Without a digit they go at the end, so the low byte of CMR is
    // CMRL. At offset 4 the direction picks between CSR and CMR, and the reversed REV2 has its low
    // part at offset 8 rather than at 10.
    const Case cases[] = {
        {"whole long register",                       0,    AccessFlags::kReadLong,  ".SAR1"  },
        {"second byte of a long register",            1,    AccessFlags::kReadByte,  ".SARMH1"},
        {"last byte of a long register",              3,    AccessFlags::kWriteByte, ".SARL1" },
        {"low word of a long register",               2,    AccessFlags::kReadWord,  ".SARL1" },
        {"read and write registers at one offset",    4,    AccessFlags::kReadWord,  ".CSR"   },
        {"the write register for a write",            5,    AccessFlags::kWriteByte, ".CMRL"  },
        {"reversed long: word at +0 is the low one",  8,    AccessFlags::kReadWord,  ".REVL2" },
        {"reversed long: byte at +0 is the last",     8,    AccessFlags::kReadByte,  ".REVL2" },
        {"supervisor register refuses a user access", 0xC,  AccessFlags::kReadWord,  ""       },
        {"supervisor register in supervisor mode",    0xC,
         AccessFlags::kReadWord | AccessFlags::kSupervisor,                          ".SUP"   },
        {"byte register",                             0xE,  AccessFlags::kReadByte,  ".BYTE"  },
        {"no register there",                         0x20, AccessFlags::kReadWord,  ""       },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CStringFormatter out;
        device.FormatRegisterName(out, c.offset, c.flags);
        EXPECT_EQ(std::string(out.GetText().GetText()), c.text);
    }
}

TEST(DeviceRegisters, WalkingAndFindingRows) {
    TableDevice device;
    const RegisterDescription* table = device.GetRegisterTable();
    // A null name matches the first register row, which gives a walk with NextRegister its start.
    EXPECT_EQ(CM68kDevice::FindRegister(table, nullptr), &table[0]);
    // Names are compared without regard to case but in full: "csr" finds CSR and "CS" finds
    // nothing.
    EXPECT_EQ(CM68kDevice::FindRegister(table, "csr"), &table[2]);
    EXPECT_EQ(CM68kDevice::FindRegister(table, "CS"), nullptr);
    EXPECT_EQ(CM68kDevice::FindRegister(table, "FIELD"), nullptr) << "bit-field rows are skipped";
    EXPECT_EQ(CM68kDevice::FindRegister(nullptr, "CSR"), nullptr);
    // Row 1 is the bit-field row FIELD, so the step from SAR1 lands on row 2.
    EXPECT_EQ(CM68kDevice::NextRegister(&table[0]), &table[2]);
    EXPECT_EQ(CM68kDevice::NextRegister(&table[6]), nullptr)
        << "only a bit-field row follows the last register";
}

TEST(HandlerTrace, GatedByTheHandlersOwnLevels) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CM68kHandler handler;
    MessageCapture capture;
    handler.Trace("hidden %d", 1);
    handler.SetTraceLevel(2);
    handler.Trace("shown %d", 2);
    // The level set with SetTraceLevel does not open TraceAccess, which has a level of its own; 1
    // is enough to let its line through.
    handler.TraceAccess("hidden access");
    handler.SetAccessTraceLevel(1);
    handler.TraceAccess("shown access");
    EXPECT_EQ(capture.Text(), "shown 2\nshown access\n");
}

} // namespace
