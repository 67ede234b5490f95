// The register-format notation of call descriptions: sizes, error codes, texts in memory,
// supervisor-only registers, frame registers and the hooks of other subsystems.
#include "MachineTestSupport.h"

#include "foundation/Str.h"
#include "machine/bus/RegisterFormat.h"
#include "machine/cpu/M68kBus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Register a0 holds this address, so formats that read text through a0 find what PokeText wrote.
constexpr uint32_t kText = 0x1000;

struct FormatCase {
    const char* name;
    const char* format;
    // A std::string, since the bytes may include NULs; the LedSegments row passes its length of 15
    // explicitly for that reason.
    std::string text; // bytes at kText, followed by a NUL
    bool supervisor;
    bool withFrame;
    const char* expected;
};

class RegisterFormatTest : public ::testing::TestWithParam<FormatCase> {
  protected:
    void SetUp() override {
        m_ram = MakeMemory(0, 0x2000);
        ASSERT_TRUE(m_emu.InstallMemory(m_ram.get()));
        // Indexes 0 to 7 are d0 to d7 and 8 to 15 are a0 to a7. The values separate the cases: d0
        // is $FF as a byte but $1FF as a word, d3 and d4 lie on either side of the decimal limit,
        // and a2 points outside the installed memory.
        const uint32_t regs[16] = {0x1FF, 0x100D6, 0x12345678, 9, 10, 0xFFFFFF80, 0, 0,
                                   kText, 0x1234,  0x800000,   0, 0,  0,          0, 0x1F00};
        for (int i = 0; i < 16; ++i)
            m_emu.m_regs[i] = regs[i];
        // Each frame value shows its index and differs from the live register: d1 gives $F1 and
        // a0, index 8, gives $F8.
        for (uint32_t i = 0; i < kRegisterCount; ++i)
            m_frame[i] = 0xF0 + i;
    }
    void PokeText(const char* text, size_t n) {
        for (size_t i = 0; i < n; ++i)
            m_ram->PokeByte(kText + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
    }
    // A null frame means that no saved registers are available. The text is copied into the
    // returned string before the local formatter is destroyed.
    std::string Format(const char* format, const uint32_t* frame) {
        CStringFormatter out;
        FormatRegisters(out, format, m_emu, frame);
        return out.GetText().GetText();
    }

    CM68kEmulator m_emu;
    std::unique_ptr<CM68kMemory> m_ram;
    uint32_t m_frame[kRegisterCount];
};

} // namespace

TEST_P(RegisterFormatTest, FormatsTheRegistersItNames) {
    const FormatCase& c = GetParam();
    // The extra byte is the NUL that c_str() guarantees, which ends the text in emulated memory.
    PokeText(c.text.c_str(), c.text.size() + 1);
    // The two values differ only in bit 13, the supervisor bit of the 68000 status register. SetUp
    // leaves this register out, so it is set here for every case.
    m_emu.m_regs[kRegSr] = c.supervisor ? 0x2700 : 0x0700;
    // With a frame, registers from the first u_ onward come from it, so a plain a0 after u_d1.w
    // prints $F8. Without one, u_d1.w prints as !d1.w and the d2 after it has no value either.
    EXPECT_EQ(Format(c.format, c.withFrame ? m_frame : nullptr), c.expected);
}

// Some expected texts need explaining. An error code prints its two bytes in decimal, so $00D6
// becomes 000:214. In strings, a carriage return prints as \n and ends the text, with dots added
// only if more follows, while a line feed prints as \r. The LED row reads seven mask bytes and
// then seven characters, which is why the H is left out; mask $08 in byte 0 has only bit 3 set,
// giving segment 0 * 8 + 3, shown as {03}.
INSTANTIATE_TEST_SUITE_P(
    Items, RegisterFormatTest,
    ::testing::Values(
        FormatCase{"Sizes", "d0.b d1.w d2.l d3", "", false, false,
                   "d0.b=$FF d1.w=$D6 d2.l=$12345678 d3=9"},
        FormatCase{"DecimalOnlyUpToNine", "d3.w d4.w d5.b", "", false, false,
                   "d3.w=9 d4.w=$A d5.b=$80"},
        FormatCase{"AddressRegistersAreLongs", "a1 a2.w", "", false, false, "a1=$1234 a2.w=0"},
        FormatCase{"EqualsDropsTheRegister", "d0.w d1.w=SS_Opt", "", false, false,
                   "d0.w=$1FF d1.w=SS_Opt"},
        FormatCase{"ErrorCode", "cc.c d1.e", "", false, false, "cc.c d1.w=000:214"},
        FormatCase{"Identifier", "d1.i", "", false, false, "d1.w=$D6"},
        FormatCase{"String", "(a0)s d0.b", "name", false, false, "(a0)=\"name\" d0.b=$FF"},
        FormatCase{"StringEscapes", "a0s", "q\"\x01\x0A", false, false, "a0=\"q\\\"\\x01\\r\""},
        FormatCase{"StringEndsAtCarriageReturn", "a0s", "ab\rcd", false, false, "a0=\"ab\\n\"..."},
        FormatCase{"StringWithNothingAfterTheReturn", "a0s", "ab\r", false, false, "a0=\"ab\\n\""},
        FormatCase{"StringOfAByteRegisterIsNoString", "d0.bs", "", false, false, "d0.b=$FFs"},
        FormatCase{"StringOnUnmappedMemoryEnds", "a2s", "", false, false, "a2=\"\""},
        FormatCase{"SupervisorRegisterInSupervisorMode", "sa7 d3", "", true, false,
                   "sa7=$1F00 d3=9"},
        FormatCase{"SupervisorRegisterInUserMode", "sa7 d3", "", false, false, " d3=9"},
        FormatCase{"FrameRegisters", "d1.w u_d1.w a0", "", false, true, "d1.w=$D6 d1.w=$F1 a0=$F8"},
        FormatCase{"FrameWithoutFrame", "d3 u_d1.w d2s", "", false, false, "d3=9 !d1.w d2"},
        FormatCase{"DisplayInstructionWithoutWriter", "d2.p", "", false, false, "d2.l=$12345678"},
        FormatCase{"StructureWithoutDescription", "(a0)u", "", false, false, "(a0)=$1000"},
        FormatCase{"LedSegments", "(a0)q",
                   std::string("\x08\0\0\0\0\0\0"
                               "ABCDEFGH",
                               15),
                   false, false, "(a0)=8:0:0:0:0:0:0 {03} \"ABCDEFG\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegisterFormatTest, AStringIsCutAfterNinetyNineCharacters) {
    std::string text(120, 'x');
    PokeText(text.c_str(), text.size() + 1);
    EXPECT_EQ(Format("a0s", nullptr), "a0=\"" + std::string(99, 'x') + "\"...");
    text.resize(99);
    // Writes a new NUL over the hundredth x of the first text; the older characters behind it are
    // no longer reached.
    PokeText(text.c_str(), text.size() + 1);
    EXPECT_EQ(Format("a0s", nullptr), "a0=\"" + text + "\"") << "exactly 99: nothing cut";
}

namespace {
// Starts at a value that neither check below expects, so a tracer that is never called makes the
// test fail.
int s_segment = 100;
void WriteInstruction(CStringFormatter& out, uint32_t instruction) {
    out.Printf("DCP %08X", instruction);
}
void TraceSegment(int segment) { s_segment = segment; }
} // namespace

// The hooks stay set beyond a single Format call, so the test clears both at the end. Otherwise
// the d2.p row, which expects no instruction text, would depend on the order in which tests run.
TEST_F(RegisterFormatTest, OtherSubsystemsDescribeInstructionsAndSegments) {
    SetDisplayInstructionWriter(WriteInstruction);
    SetLedSegmentTracer(TraceSegment);
    EXPECT_EQ(Format("d2.p", nullptr), "d2.l=$12345678 <DCP 12345678>");
    // Seven mask bytes, then seven characters. The NULs after "hi" are printed as \x00, so the
    // text has a fixed length and does not end at a NUL. With two bits set there is no single
    // segment to name, and the tracer receives -1.
    const char twoLit[] = "\x01\x01\0\0\0\0\0"
                          "hi\0\0\0\0\0";
    PokeText(twoLit, sizeof twoLit);
    EXPECT_EQ(Format("(a0)q", nullptr), "(a0)=1:1:0:0:0:0:0 \"hi\\x00\\x00\\x00\\x00\\x00\"");
    EXPECT_EQ(s_segment, -1) << "two segments lit";
    // The literal is split so that the digits do not join the last \0 as an octal escape. The only
    // set bit is bit 7 of byte 3, which gives segment 31.
    const char oneLit[] = "\0\0\0\x80\0\0\0"
                          "1234567";
    PokeText(oneLit, sizeof oneLit);
    Format("a0q", nullptr);
    EXPECT_EQ(s_segment, 3 * 8 + 7);
    SetDisplayInstructionWriter(nullptr);
    SetLedSegmentTracer(nullptr);
}

// The value is cut to its size before the choice between decimal and hex: 0x10009 as a word is 9
// and prints in decimal, while 0x1FF as a byte prints $FF. Size 0 prints the full 32 bits, as size
// 4 does.
TEST(FormatNumberTest, SmallNumbersAreDecimalAndTheRestHexAtTheirSize) {
    const struct {
        uint32_t value;
        int size;
        const char* expected;
    } cases[] = {
        {0,          1, "0"        },
        {9,          2, "9"        },
        {10,         2, "$A"       },
        {0x1FF,      1, "$FF"      },
        {0xFFFF,     2, "$FFFF"    },
        {0x10009,    2, "9"        },
        {0xFFFFFFFF, 0, "$FFFFFFFF"},
        {0x80000000, 4, "$80000000"}
    };
    for (const auto& c : cases) {
        CStringFormatter out;
        FormatNumber(out, c.value, c.size);
        EXPECT_EQ(out.GetText(), CStr(c.expected)) << c.value << " at size " << c.size;
    }
}
