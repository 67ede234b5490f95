// Exception entry per model from assembled fixtures: the frames of TRAP, address error,
// interrupt and privilege violation; nested interrupts over the request slots; STOP until an
// interrupt; double faults; MOVEM to -(An) with An in the list; SR bits of each model; RTE from
// the error frames and of unknown formats; the 68000's group-0 frames form by form; the
// acknowledge trace and held level-7 requests; and the 68341's own instructions.
#include "CpuTestSupport.h"
#include "machine/bus/M68kProcessor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

namespace {

constexpr uint32_t kEarly = M68kModel::k68000 | M68kModel::k68008;
constexpr uint32_t kSsp = 0x8000;

class ExceptionFixture {
  public:
    ExceptionFixture(uint32_t model, const char* fixture = "cpu_exceptions")
        : m_fixture(fixture), m_machine(model) {
        m_machine.Load(m_fixture.Image());
    }
    bool IsLoaded() const { return m_fixture.IsLoaded(); }
    uint32_t Symbol(const char* name) const { return m_fixture.Symbol(name); }
    CpuMachine& Machine() { return m_machine; }
    CM68kEmulator& Emu() { return m_machine.Emu(); }

    void RunFrom(const char* label, uint32_t sr = 0x2700) {
        m_machine.Start(Symbol(label), sr, kSsp);
        m_machine.RunUntilStopped();
    }
    // Log entries written by the vector stubs: {vector, stack pointer}.
    uint32_t LoggedVector(int index) { return m_machine.Word(0x600 + 6 * index); }
    uint32_t LoggedSp(int index) { return m_machine.Long(0x602 + 6 * index); }
    int LogCount() { return static_cast<int>((m_machine.Long(0x404) - 0x600) / 6); }

  private:
    CpuFixture m_fixture;
    CpuMachine m_machine;
};

uint32_t NormalFrameSize(uint32_t model) { return (model & kEarly) ? 6 : 8; }

class ExceptionFrameTest : public testing::TestWithParam<CpuModel> {};

TEST_P(ExceptionFrameTest, TrapPushesSrPcAndFormatWord) {
    const CpuModel model = GetParam();
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_trap");
    ASSERT_EQ(f.LogCount(), 1);
    EXPECT_EQ(f.LoggedVector(0), 35u);
    const uint32_t sp = f.LoggedSp(0);
    EXPECT_EQ(sp, kSsp - NormalFrameSize(model.flags));
    EXPECT_EQ(f.Machine().Word(sp), 0x2700u);
    EXPECT_EQ(f.Machine().Long(sp + 2), f.Symbol("trap_insn") + 2);
    if (!(model.flags & kEarly)) {
        EXPECT_EQ(f.Machine().Word(sp + 6), 0x008Cu);
    }
}

TEST_P(ExceptionFrameTest, AddressErrorFrameOfTheModel) {
    const CpuModel model = GetParam();
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_address");
    ASSERT_EQ(f.LogCount(), 1);
    EXPECT_EQ(f.LoggedVector(0), 3u);
    const uint32_t sp = f.LoggedSp(0);
    CpuMachine& m = f.Machine();
    const uint32_t insn = f.Symbol("address_insn");
    if (model.flags & kEarly) {
        // Access word (IR upper bits, read, supervisor data), address, IR, SR, PC.
        ASSERT_EQ(sp, kSsp - 14);
        EXPECT_EQ(m.Word(sp), 0x3215u);
        EXPECT_EQ(m.Long(sp + 2), 0x1001u);
        EXPECT_EQ(m.Word(sp + 6), 0x3211u);
        EXPECT_EQ(m.Word(sp + 8), 0x2700u);
        EXPECT_EQ(m.Long(sp + 10), insn + 2);
    } else if (model.flags & M68kModel::kScc68070) {
        ASSERT_EQ(sp, kSsp - 34);
        EXPECT_EQ(m.Word(sp), 0x2700u);
        EXPECT_EQ(m.Long(sp + 2), insn + 2);
        EXPECT_EQ(m.Word(sp + 6), 0xF00Cu);
        EXPECT_EQ(m.Word(sp + 8), 0x1105u); // data, read, supervisor data space
        EXPECT_EQ(m.Word(sp + 28), 0x3211u);
    } else if (model.flags & M68kModel::k68341) {
        ASSERT_EQ(sp, kSsp - 24);
        EXPECT_EQ(m.Word(sp + 6), 0xC00Cu);
        EXPECT_EQ(m.Word(sp + 8), 0xFFFFu);
    } else {
        ASSERT_EQ(sp, kSsp - 8);
        EXPECT_EQ(m.Word(sp + 6), 0x000Cu);
    }
}

TEST_P(ExceptionFrameTest, UserAddressErrorCarriesTheUserFunctionCode) {
    const CpuModel model = GetParam();
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_user_address");
    ASSERT_EQ(f.LogCount(), 1);
    EXPECT_EQ(f.LoggedVector(0), 3u);
    const uint32_t sp = f.LoggedSp(0);
    CpuMachine& m = f.Machine();
    if (model.flags & kEarly) {
        EXPECT_EQ(m.Word(sp), 0x3211u); // read, user data
        EXPECT_EQ(m.Word(sp + 8), 0x0000u);
    } else {
        EXPECT_EQ(m.Word(sp), 0x0000u);
    }
    if (model.flags & M68kModel::kScc68070) {
        EXPECT_EQ(m.Word(sp + 8), 0x1101u); // data, read, user data space
    }
}

// RTE from the bus and address error frames: the long frames of the SCC68070 and the 68341 are
// reported as not implemented and popped whole; the processor returns to the stacked PC.
TEST_P(ExceptionFrameTest, ReturnFromTheAddressErrorFrame) {
    const CpuModel model = GetParam();
    if (model.flags & kEarly)
        return; // the group-0 frame of the 68000 and 68008 is not one to return from
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    f.Machine().PokeWords(f.Symbol("returns"), {1});
    MessageCapture capture;
    f.RunFrom("s_address");
    ASSERT_EQ(f.LogCount(), 1);
    EXPECT_TRUE(f.Emu().IsStopped());
    EXPECT_EQ(f.Emu().m_regs[kRegPc], f.Symbol("address_insn") + 2 + 4) << "on the STOP after it";
    EXPECT_EQ(f.Emu().m_regs[kRegA7], kSsp);
    const bool longFrame = (model.flags & (M68kModel::kScc68070 | M68kModel::k68341)) != 0;
    EXPECT_EQ(capture.Text().find("Not implemented: Long RTE") != std::string::npos, longFrame)
        << capture.Text();
}

TEST_P(ExceptionFrameTest, RteOfAnUnknownFormatIsAFormatError) {
    const CpuModel model = GetParam();
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_format");
    if (model.flags & kEarly) {
        EXPECT_EQ(f.LogCount(), 0) << "no format word: a plain return";
        EXPECT_EQ(f.Emu().m_regs[kRegPc], f.Symbol("format_back") + 4);
        return;
    }
    ASSERT_EQ(f.LogCount(), 1);
    EXPECT_EQ(f.LoggedVector(0), 14u);
    EXPECT_EQ(f.LoggedSp(0), kSsp - 8 - 8) << "nothing popped";
}

TEST_P(ExceptionFrameTest, PrivilegeViolationStacksThePrivilegedInstruction) {
    const CpuModel model = GetParam();
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_privilege");
    ASSERT_EQ(f.LogCount(), 1);
    EXPECT_EQ(f.LoggedVector(0), 8u);
    const uint32_t sp = f.LoggedSp(0);
    EXPECT_EQ(sp, kSsp - NormalFrameSize(model.flags));
    EXPECT_EQ(f.Machine().Word(sp), 0x0000u); // the user-mode SR
    EXPECT_EQ(f.Machine().Long(sp + 2), f.Symbol("privilege_insn"));
    EXPECT_EQ(f.Emu().m_regs[kRegOtherSp], 0x7000u); // the user stack is kept
}

TEST_P(ExceptionFrameTest, InterruptTakenWhenTheMaskDrops) {
    const CpuModel model = GetParam();
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    // A level-3 autovectored request with mask 7 waits until MOVE #$2000,SR.
    f.Emu().RequestInterrupt(3, 3, 27, true);
    f.RunFrom("s_interrupt");
    ASSERT_EQ(f.LogCount(), 1);
    EXPECT_EQ(f.LoggedVector(0), 27u);
    const uint32_t sp = f.LoggedSp(0);
    EXPECT_EQ(sp, kSsp - NormalFrameSize(model.flags));
    EXPECT_EQ(f.Machine().Word(sp), 0x2000u);
    EXPECT_EQ(f.Machine().Long(sp + 2), f.Symbol("interrupt_next"));
    if (!(model.flags & kEarly)) {
        EXPECT_EQ(f.Machine().Word(sp + 6), 27u * 4);
    }
    EXPECT_EQ(f.Emu().m_interrupts[3].level, 0); // cleared on acknowledge
}

TEST_P(ExceptionFrameTest, NestedInterruptsOverTheSlots) {
    const CpuModel model = GetParam();
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    f.Machine().PokeWords(f.Symbol("returns"), {1});
    // Level 2 in slot 0 and level 5 in slot 1: both taken in one acknowledge, the level-5
    // handler first, returning into the level-2 one.
    f.Emu().RequestInterrupt(0, 2, 64, true);
    f.Emu().RequestInterrupt(1, 5, 65, true);
    f.RunFrom("s_interrupt");
    ASSERT_EQ(f.LogCount(), 2);
    EXPECT_EQ(f.LoggedVector(0), 65u);
    EXPECT_EQ(f.LoggedVector(1), 64u);
    EXPECT_EQ(f.LoggedSp(0), f.LoggedSp(1) - NormalFrameSize(model.flags));
    // Both returned; the program went on to its STOP with the mask back at 0.
    EXPECT_TRUE(f.Emu().IsStopped());
    EXPECT_EQ(f.Emu().m_regs[kRegA7], kSsp);
}

TEST_P(ExceptionFrameTest, StopWaitsAcrossSlicesUntilAnInterrupt) {
    const CpuModel model = GetParam();
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_stopped");
    ASSERT_TRUE(f.Emu().IsStopped());
    for (int i = 0; i < 3; ++i)
        f.Emu().Run(1000, 100000, false);
    EXPECT_TRUE(f.Emu().IsStopped());
    EXPECT_EQ(f.LogCount(), 0);
    f.Emu().RequestInterrupt(4, 4, 28, true);
    f.Machine().RunUntilStopped();
    ASSERT_EQ(f.LogCount(), 1);
    EXPECT_EQ(f.LoggedVector(0), 28u);
    EXPECT_EQ(f.Machine().Long(f.LoggedSp(0) + 2), f.Symbol("stopped_next"));
}

TEST_P(ExceptionFrameTest, IllegalAndLineAStackTheOpcodeAddress) {
    const CpuModel model = GetParam();
    for (const auto& [label, insn, vector] : {
             std::tuple{"s_illegal", "illegal_insn", 4u },
             std::tuple{"s_linea",   "linea_insn",   10u}
    }) {
        ExceptionFixture f(model.flags);
        ASSERT_TRUE(f.IsLoaded());
        f.RunFrom(label);
        ASSERT_EQ(f.LogCount(), 1) << label;
        EXPECT_EQ(f.LoggedVector(0), vector);
        EXPECT_EQ(f.Machine().Long(f.LoggedSp(0) + 2), f.Symbol(insn));
    }
}

TEST_P(ExceptionFrameTest, DoubleFaultIsReportedNotFatal) {
    const CpuModel model = GetParam();
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    MessageCapture capture;
    f.Machine().Start(f.Symbol("s_double"), 0x2700, kSsp);
    f.Emu().Run(100, 100000, false);
    EXPECT_NE(capture.Text().find("DOUBLE EXCEPTION"), std::string::npos) << capture.Text();
    EXPECT_EQ(f.LogCount(), 0);
}

TEST_P(ExceptionFrameTest, MovemToPredecrementStoresTheModelsValueOfAn) {
    const CpuModel model = GetParam();
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_movem");
    const uint32_t area = f.Symbol("movem_area");
    const bool keepsInitial =
        (model.flags & (kEarly | M68kModel::k68010)) != 0; // the value before the instruction
    EXPECT_EQ(f.Machine().Long(area - 4), keepsInitial ? area : area - 4);
    EXPECT_EQ(f.Machine().Long(area - 8), 0x11111111u);
    EXPECT_EQ(f.Emu().m_regs[kRegA0 + 2], area - 8);
}

TEST_P(ExceptionFrameTest, SrAndCcrWritesKeepUnimplementedBitsZero) {
    const CpuModel model = GetParam();
    ExceptionFixture f(model.flags);
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_sr");
    const uint32_t expected = (model.flags & (M68kModel::k68020 | M68kModel::k68040)) ? 0x771F
                              : (model.flags & M68kModel::k68341)                     ? 0x671F
                                                                                      : 0x271F;
    EXPECT_EQ(f.Machine().Word(0x5F0), expected);
    EXPECT_EQ(f.Machine().Word(0x5F2) & 0xFF, 0x1Fu);
}

INSTANTIATE_TEST_SUITE_P(Models, ExceptionFrameTest, testing::ValuesIn(kCpuModels),
                         [](const auto& info) { return std::string(info.param.name); });

// Address errors of the 68000 and 68008, one faulting instruction a row: the stacked access
// word, address, instruction register and PC, the condition codes set before the fault, and
// the address registers as the processor leaves them. D0 holds $00018000 and the CCR starts at
// ZVC, so the flags tell whether MOVE.L set them before its write, after it, by the low word
// or only N and Z.
constexpr uint32_t kAtData = 0xFFFF0000; // register values from here on are g_data + offset

struct Group0Row {
    const char* name;
    const char* label;
    uint32_t a0, a1;
    uint32_t address;  // stacked access address
    uint32_t access;   // low bits of the access word: R/W and function code
    uint32_t irOffset; // where the stacked instruction register comes from, from the opcode
    uint32_t pcOffset; // stacked PC, from the instruction
    uint32_t a0After, a1After;
    uint32_t ccr; // condition codes of the stacked SR
};

constexpr uint32_t kRead = 0x15, kWrite = 0x05; // supervisor data space (+1: program space)

// clang-format off
constexpr Group0Row kGroup0Rows[] = {
    // name, label
    //  a0       a1       address      access     IR PC a0 after     a1 after CCR
    {"MoveLongToIndirectFlagsAfterWrite", "g_move_l_ind",
     0,       0x3001,  0x3001,      kWrite,    0, 4, 0,           0x3001,  0x07},
    {"MoveLongToDisplacementNzBeforeWrite", "g_move_l_disp",
     0,       0x3001,  0x3005,      kWrite,    0, 4, 0,           0x3001,  0x03},
    {"MoveLongMemoryToIndirectLowWordFlags", "g_move_l_mem_ind",
     kAtData, 0x3001,  0x3001,      kWrite,    0, 4, kAtData,     0x3001,  0x08},
    {"MoveLongRegisterToAbsLongPcPastAddress", "g_move_l_abs",
     0,       0,       0x3001,      kWrite,    0, 6, 0,           0,       0x00},
    {"MoveLongToPredecLowWordAddressAnKept", "g_move_l_predec",
     0,       0x3003,  0x3001,      kWrite,    0, 4, 0,           0x3003,  0x00},
    {"MoveWordToPredecPrefetchesNextOpcode", "g_move_w_predec",
     0,       0x3003,  0x3001,      kWrite,    2, 4, 0,           0x3001,  0x08},
    {"MoveWordToPostincDestinationNotMoved", "g_move_w_postinc_dst",
     0,       0x3001,  0x3001,      kWrite,    0, 4, 0,           0x3001,  0x08},
    {"MoveLongPostincBothSourceMoved", "g_move_l_postinc_both",
     kAtData, 0x3001,  0x3001,      kWrite,    0, 4, kAtData + 4, 0x3001,  0x08},
    {"LongPostincSourceReadNotMoved", "g_move_l_postinc_src",
     0,       0x3001,  0x3001,      kRead,     0, 2, 0,           0x3001,  0x07},
    {"WordPostincSourceReadMoved", "g_move_w_postinc_src",
     0,       0x3001,  0x3001,      kRead,     0, 2, 0,           0x3003,  0x07},
    {"LongPostincSourceOfItsOwnDestination", "g_move_l_postinc_same",
     0x3001,  0,       0x3001,      kRead,     0, 2, 0x3001,      0,       0x07},
    {"CmpmSourceFailsMovedByAWord", "g_cmpm",
     0x3001,  kAtData, 0x3001,      kRead,     0, 4, 0x3003,      kAtData, 0x07},
    {"CmpmDestinationFailsSourceMoved", "g_cmpm",
     kAtData, 0x3001,  0x3001,      kRead,     0, 4, kAtData + 2, 0x3001,  0x07},
    {"MovemLongToPredecLowWordAddressAnKept", "g_movem_l_predec",
     0,       0x3003,  0x3001,      kWrite,    0, 6, 0,           0x3003,  0x07},
    {"MovemFromPcRelativeReadsProgramSpace", "g_movem_w_pcrel",
     0,       0,       kAtData + 1, kRead + 1, 0, 8, 0,           0,       0x07},
    {"MoveFromSrFaultsAsARead", "g_move_sr",
     0,       0x3001,  0x3001,      kRead,     0, 2, 0,           0x3003,  0x07},
};
// clang-format on

void PrintTo(const Group0Row& row, std::ostream* out) { *out << row.name; }

class Group0FrameTest : public testing::TestWithParam<Group0Row> {};

TEST_P(Group0FrameTest, FrameAndRegistersOfTheFault) {
    const Group0Row& row = GetParam();
    for (uint32_t model : {M68kModel::k68000, M68kModel::k68008}) {
        ExceptionFixture f(model, "cpu_group0");
        ASSERT_TRUE(f.IsLoaded());
        const uint32_t data = f.Symbol("g_data");
        const auto value = [data](uint32_t v) { return v >= kAtData ? data + (v - kAtData) : v; };
        const uint32_t insn = f.Symbol(row.label);
        CpuMachine& m = f.Machine();
        m.Start(insn, 0x2707, kSsp);
        CM68kEmulator& e = f.Emu();
        e.m_regs[kRegD0] = 0x00018000;
        e.m_regs[kRegA0] = value(row.a0);
        e.m_regs[kRegA0 + 1] = value(row.a1);
        ASSERT_EQ(m.Step(), 3u) << model;
        const uint32_t sp = e.m_regs[kRegA7];
        ASSERT_EQ(sp, kSsp - 14);
        const uint32_t ir = m.Word(insn + row.irOffset);
        EXPECT_EQ(m.Word(sp), (ir & 0xFFE0) | row.access) << model;
        EXPECT_EQ(m.Long(sp + 2), value(row.address)) << model;
        EXPECT_EQ(m.Word(sp + 6), ir) << model;
        EXPECT_EQ(m.Word(sp + 8), 0x2700 | row.ccr) << model;
        EXPECT_EQ(m.Long(sp + 10), insn + row.pcOffset) << model;
        EXPECT_EQ(e.m_regs[kRegA0], value(row.a0After)) << model;
        EXPECT_EQ(e.m_regs[kRegA0 + 1], value(row.a1After)) << model;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Group0FrameTest, testing::ValuesIn(kGroup0Rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExceptionTrace, UnclaimedLineAIsTracedNotEmulated) {
    ExceptionFixture f(M68kModel::k68000);
    ASSERT_TRUE(f.IsLoaded());
    MessageCapture capture;
    SetTraceCategoryLevel(kTraceDev, 0);
    f.RunFrom("s_linea");
    SetTraceCategoryLevel(kTraceDev, 3);
    EXPECT_NE(capture.Text().find("LINEA A123 NOT EMULATED"), std::string::npos) << capture.Text();
}

// Every opcode word, followed by extension words that address odd, unmapped and mapped places,
// executes or raises an exception on every model without harming the host; the opcodes that
// decode to no row raise the illegal-instruction or line-A/F exception at their own address.
TEST(OpcodeSweep, EveryOpcodeRunsOrRaisesOnEveryModel) {
    constexpr uint32_t kCode = 0x2000;
    constexpr uint16_t kExtensions[] = {0x0FFF, 0x8001, 0x1234, 0x00F0, 0xFFFF};
    for (const CpuModel& model : kCpuModels) {
        CpuMachine m(model.flags, 0x10000);
        for (uint32_t v = 0; v < 256; ++v)
            m.PokeLong(v * 4, 0x1000 + v * 2); // handlers at distinct even addresses
        int illegal = 0;
        for (uint32_t opcode = 0; opcode < 0x10000; ++opcode) {
            for (uint32_t v : {4u, 10u, 11u}) // earlier opcodes may have written over them
                m.PokeLong(v * 4, 0x1000 + v * 2);
            m.PokeWords(kCode, {static_cast<uint16_t>(opcode)});
            m.PokeWords(kCode + 2, {kExtensions, kExtensions + 5});
            CM68kEmulator& e = m.Emu();
            for (int r = 0; r < 8; ++r) {
                e.m_regs[kRegD0 + r] = 0x10001 * static_cast<uint32_t>(r + 1);
                e.m_regs[kRegA0 + r] = r == 7 ? 0x8000 : 0x3000 + 0x1001 * static_cast<uint32_t>(r);
            }
            m.Start(kCode, 0x2700, 0x8000);
            const uint32_t vector = m.Step();
            ASSERT_TRUE(vector < 256 || vector == CpuMachine::kDoubleFault)
                << model.name << " " << std::hex << opcode;
            const InstructionDescriptor& d = *m.DescriptorOf(static_cast<uint16_t>(opcode));
            const uint32_t expected = d.operation == M68kOperation::LineA     ? 10
                                      : d.operation == M68kOperation::LineF   ? 11
                                      : d.operation == M68kOperation::Illegal ? 4
                                                                              : 0;
            if (expected != 0) {
                ++illegal;
                ASSERT_EQ(e.m_regs[kRegPc], 0x1000 + expected * 2)
                    << model.name << " " << std::hex << opcode << ": vector " << vector;
                ASSERT_EQ(m.Long(0x8000 - ((model.flags & kEarly) ? 4 : 6)), kCode)
                    << model.name << " " << std::hex << opcode << ": the opcode's address";
            }
        }
        EXPECT_GT(illegal, 4096 * 2) << model.name << ": at least the line-A and line-F words";
    }
}

// A native processor that owns one opcode and counts the times it is asked to run it.
class OneOpcodeProcessor : public CM68kProcessor {
  public:
    OneOpcodeProcessor(uint16_t opcode, bool accepts) : m_accepts(accepts) { AddOpcode(opcode); }
    bool ExecuteOpcode(uint16_t) override {
        ++calls;
        return m_accepts;
    }
    int calls = 0;

  private:
    bool m_accepts;
};

// ILLEGAL, line A, line F and TRAP #0 go to the native processor that owns the opcode first; when
// it runs the opcode nothing is raised, when it declines the exception is taken as usual.
TEST(NativeOpcodes, OwnedOpcodesRunNativelyOrRaiseWhenDeclined) {
    struct Case {
        const char* label;
        uint16_t opcode;
        uint32_t vector;
    };
    const Case cases[] = {
        {"s_illegal", 0x4AFC, 4 },
        {"s_linea",   0xA123, 10},
        {"s_trap0",   0x4E40, 32},
    };
    for (const Case& c : cases) {
        for (bool accepts : {true, false}) {
            ExceptionFixture f(M68kModel::k68000);
            ASSERT_TRUE(f.IsLoaded());
            OneOpcodeProcessor processor(c.opcode, accepts);
            ASSERT_TRUE(f.Emu().InstallProcessor(&processor));
            f.RunFrom(c.label);
            EXPECT_EQ(processor.calls, 1) << c.label;
            EXPECT_EQ(f.LogCount(), accepts ? 0 : 1) << c.label << " " << accepts;
            if (!accepts)
                EXPECT_EQ(f.LoggedVector(0), c.vector) << c.label;
            else
                EXPECT_EQ(f.Emu().m_regs[kRegPc], f.Symbol(c.label) + 2 + 4)
                    << c.label << ": on to the STOP after it";
            f.Emu().RemoveProcessor(&processor);
        }
    }
}

// The acknowledge trace names the kind of each vector.
TEST(InterruptAcknowledge, TraceNamesTheKindOfTheVector) {
    const std::pair<uint32_t, const char*> cases[] = {
        {15, "INTERRUPT 0F 3 UNINITIALIZED\n"},
        {24, "INTERRUPT 18 3 SPURIOUS\n"     },
        {25, "INTERRUPT 19 3 AUTO\n"         },
        {31, "INTERRUPT 1F 3 AUTO\n"         },
        {57, "INTERRUPT 39 3 ONCHIP\n"       },
        {63, "INTERRUPT 3F 3 ONCHIP\n"       },
        {64, "INTERRUPT 40 3 \n"             },
    };
    for (const auto& [vector, line] : cases) {
        ExceptionFixture f(M68kModel::kScc68070);
        ASSERT_TRUE(f.IsLoaded());
        f.Machine().Start(f.Symbol("s_interrupt"), 0x2000, kSsp);
        f.Emu().RequestInterrupt(9, 3, vector, true);
        SetTraceCategoryLevel(kTraceInt, 2);
        MessageCapture capture;
        f.Emu().AcknowledgeInterrupt();
        SetTraceCategoryLevel(kTraceInt, 3);
        EXPECT_EQ(capture.Text(), line);
        EXPECT_EQ(f.Emu().m_regs[kRegPc], f.Machine().Long(vector * 4)) << line;
        EXPECT_EQ(f.Emu().m_regs[kRegSr] & kSrInterruptMask, 0x300u) << "mask raised to the level";
    }
}

// A level-7 request that is not cleared on acknowledge is taken at every acknowledge, even with
// the mask at 7; a request cleared on acknowledge, or withdrawn with level 0, is taken no more.
TEST(InterruptAcknowledge, LevelSevenIsTakenUntilWithdrawn) {
    ExceptionFixture f(M68kModel::k68000);
    ASSERT_TRUE(f.IsLoaded());
    CM68kEmulator& e = f.Emu();
    f.Machine().Start(f.Symbol("s_interrupt"), 0x2000, kSsp);
    e.RequestInterrupt(4, 7, 31, false);
    e.RequestInterrupt(5, 7, 30, true);
    e.AcknowledgeInterrupt();
    EXPECT_EQ(e.m_regs[kRegA7], kSsp - 12) << "both taken, the later one nested";
    EXPECT_EQ(e.m_interrupts[4].level, 7);
    EXPECT_EQ(e.m_interrupts[5].level, 0);
    e.AcknowledgeInterrupt();
    EXPECT_EQ(e.m_regs[kRegA7], kSsp - 18) << "the held one again, over mask 7";
    EXPECT_EQ(e.m_regs[kRegPc], f.Machine().Long(31 * 4));
    e.RequestInterrupt(4, 0, M68kVector::kNone, false);
    e.AcknowledgeInterrupt();
    EXPECT_EQ(e.m_regs[kRegA7], kSsp - 18) << "withdrawn";
}

// Levels outside 0 to 7 would reach SR's trace, master and unused bits when the request is
// taken: they are refused, and the slot keeps what it held.
TEST(InterruptAcknowledge, LevelsOutsideZeroToSevenAreRefused) {
    ExceptionFixture f(M68kModel::k68020);
    ASSERT_TRUE(f.IsLoaded());
    CM68kEmulator& e = f.Emu();
    for (const int level : {8, 9, 0x10, 0x80, 255, 256, -1}) {
        f.Machine().Start(f.Symbol("s_interrupt"), 0x2000, kSsp);
        e.RequestInterrupt(6, 2, 26, false);
        MessageCapture capture;
        e.RequestInterrupt(4, level, 31, true);
        e.RequestInterrupt(6, level, 30, true);
        EXPECT_EQ(e.m_interrupts[4].level, 0) << level;
        EXPECT_EQ(e.m_interrupts[6].level, 2) << level << ": the earlier request stays";
        EXPECT_EQ(e.m_interrupts[6].vector, 26u) << level;
        const std::string line =
            "Interrupt level " + std::to_string(level) + " out of range (0 to 7)\n";
        EXPECT_EQ(capture.Text(), line + line);
        e.AcknowledgeInterrupt();
        EXPECT_EQ(e.m_regs[kRegSr], 0x2200u) << level << ": only the level-2 request is taken";
        EXPECT_EQ(e.m_regs[kRegPc], f.Machine().Long(26 * 4)) << level;
        e.RequestInterrupt(6, 0, M68kVector::kNone, false);
    }
}

// The special status word of the SCC68070's long frame, built from the failed access.
TEST(Scc68070Frame, SpecialStatusWordOfTheAccess) {
    using F = AccessFlags;
    const std::pair<uint32_t, uint32_t> cases[] = {
        {F::kReadWord | F::kSupervisor,                             0x1105},
        {F::kWriteLong | F::kSupervisor,                            0x1045},
        {F::kReadByte,                                              0x1301},
        {F::kProgramWord | F::kSupervisor,                          0x2106},
        {F::kReadWord | F::kMarked | F::kMmuError | F::kSupervisor, 0x1925},
        {F::kInterruptAck | F::kWord,                               0x1007},
    };
    for (const auto& [flags, ssw] : cases) {
        CpuMachine m(M68kModel::kScc68070);
        m.Start(0x2000);
        m.Emu().m_instrWords[0] = 0x4E71;
        m.Emu().TakeException(CM68kException{M68kVector::kBusError, flags, 0x123456, 0});
        const uint32_t sp = m.Emu().m_regs[kRegA7];
        ASSERT_EQ(sp, kSsp - 34);
        EXPECT_EQ(m.Word(sp + 6), 0xF008u);
        EXPECT_EQ(m.Word(sp + 8), ssw) << std::hex << flags;
        EXPECT_EQ(m.Word(sp + 28), 0x4E71u);
    }
}

// The exception trace: the access of a bus or address error, the vector number of the others
// up to 24; traps and interrupt vectors above 24 print nothing.
TEST(ExceptionTrace, LinesOfTheVectorsUpTo24) {
    const std::pair<const char*, const char*> cases[] = {
        {"s_address",   "EXCEPTION 03 RD.W 00001001\n"},
        {"s_privilege", "EXCEPTION 08\n"              },
        {"s_illegal",   "EXCEPTION 04\n"              },
        {"s_linea",     "EXCEPTION 0A\n"              },
        {"s_trap",      ""                            },
    };
    for (const auto& [label, line] : cases) {
        ExceptionFixture f(M68kModel::k68000);
        ASSERT_TRUE(f.IsLoaded());
        SetTraceCategoryLevel(kTraceExp, 0);
        MessageCapture capture;
        f.RunFrom(label);
        SetTraceCategoryLevel(kTraceExp, 3);
        EXPECT_EQ(capture.Text(), line) << label;
    }
}

// The 68341's own instructions.
class Cpu32Test : public testing::Test {
  protected:
    Cpu32Test() : f(M68kModel::k68341, "cpu_cpu32") {}
    ExceptionFixture f;
};

TEST_F(Cpu32Test, VectorsComeFromTheVectorBase) {
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_vbr");
    EXPECT_EQ(f.Machine().Word(0x5FE), 33u);
    EXPECT_EQ(f.Emu().m_regs[kRegVbr], f.Symbol("vbr_table"));
}

TEST_F(Cpu32Test, LongDivisions) {
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_divide");
    const uint32_t* d = f.Emu().m_regs;
    EXPECT_EQ(d[1], 14285u);
    EXPECT_EQ(d[3], static_cast<uint32_t>(-14));
    EXPECT_EQ(d[2], static_cast<uint32_t>(-2));
    EXPECT_EQ(d[5], 14u);
    EXPECT_EQ(d[4], 2u);
    EXPECT_EQ(d[6], 0x8000u); // the zero divide leaves it alone
    EXPECT_EQ(f.Machine().Word(0x5FE), 0xBADu);
    EXPECT_EQ(f.Machine().Word(f.Emu().m_regs[kRegA7] + 6), 5u * 4);
}

TEST_F(Cpu32Test, BoundsChecks) {
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_bounds");
    EXPECT_EQ(f.Machine().Word(0x5F0) & 0x05, 0x00u); // inside
    EXPECT_EQ(f.Machine().Word(0x5F2) & 0x05, 0x04u); // on a bound
    EXPECT_EQ(f.Machine().Word(0x5F4) & 0x05, 0x01u); // outside
    const uint32_t sp = f.Emu().m_regs[kRegA7];
    EXPECT_EQ(f.Machine().Word(sp + 6), 6u * 4); // CHK2 out of bounds
    EXPECT_EQ(f.Machine().Long(sp + 2), f.Symbol("chk2_insn") + 6);
}

TEST_F(Cpu32Test, MovesTransfersAndExtbExtends) {
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_moves");
    EXPECT_EQ(f.Machine().Long(0x3000), 0x12345678u);
    EXPECT_EQ(f.Emu().m_regs[1] & 0xFFFF, 0x5678u);
    EXPECT_EQ(f.Emu().m_regs[kRegA0 + 3], 0x12u);
    EXPECT_EQ(f.Emu().m_regs[0], 0x78u);
}

TEST(Cpu32Refused, LongDivisionIsIllegalOn68000) {
    ExceptionFixture f(M68kModel::k68000, "cpu_cpu32");
    ASSERT_TRUE(f.IsLoaded());
    f.RunFrom("s_divide");
    EXPECT_EQ(f.Machine().Word(0x5FE), 0xBADu);
    const uint32_t sp = f.Emu().m_regs[kRegA7];
    EXPECT_EQ(f.Machine().Long(sp + 2), f.Symbol("divu_insn"));
    EXPECT_EQ(f.Emu().m_regs[1], 100000u);
}

} // namespace
