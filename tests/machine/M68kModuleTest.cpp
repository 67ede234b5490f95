// Native processors and modules: opcode ranges, the stub emission protocol with the native
// handlers, stub lookup and patching, and calls through the stubs, both by the interpreter
// (line-A opcodes offered to the module) and by calling the module directly.
#include "MachineTestSupport.h"

#include "foundation/Str.h"
#include "machine/build/ClassRecord.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/ModuleEntry.h"
#include "machine/native/M68kModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Exercises native modules, whose table rows become small code stubs built from a line-A opcode
// and a state word. CTestModule supplies handlers that answer in three modes: Locate names a ROM
// target, Generate is asked state by state what to emit, and Run decides where execution goes on.
// The ModuleMachine fixture lets a module emit its stubs into RAM, then enters them with an
// interpreted JSR or by calling ExecuteOpcode directly. Emission writes the opcodes into the
// static row tables, where they stay for later tests of the process, so expected values are
// relative to the first opcode.
constexpr uint32_t kStack = 0x8000;
constexpr uint32_t kModuleBase = 0x1000;
constexpr uint32_t kModuleBytes = 0x1000;
constexpr uint32_t kRoutine = 0x2000;    // ADDQ.L #1,D7; RTS
constexpr uint32_t kJumpTarget = 0x2100; // MOVEQ #3,D5; STOP
constexpr uint32_t kProgram = 0x3000;    // the caller: its own code, then JSR stub; STOP
constexpr uint32_t kLineAHandler = 0x3800;
constexpr uint32_t kFrame = 0x4000; // an OS-9 register frame for "u_" formats

constexpr uint16_t kAddqD7 = 0x5287;
constexpr uint16_t kRts = 0x4E75;
constexpr uint16_t kStop = 0x4E72;
constexpr uint16_t kJsr = 0x4EB9;
constexpr uint16_t kJmp = 0x4EF9;

// A hook whose handlers record their calls; the behaviour of "Native" in run mode is set by the
// test.
class CTestModule : public CM68kModule {
  public:
    // One recorded handler invocation. A state of $FFFF occurs in two modes: with Locate it
    // accompanies the single question about the row, with Run it means that the return stub was
    // reached.
    struct Call {
        std::string row;
        uint16_t state;
        ModCallMode mode;
    };

    // Passes the call on to ROM. Locate supplies the routine's address and asks for a JSR,
    // Generate accepts state 0 and ends at state 1, and Run lets the emitted JSR proceed, so
    // kRoutine runs between the state 0 pair and the return stub.
    ModCallResult Pass(ModCallContext& c) {
        Record(c);
        if (c.mode == ModCallMode::Locate) {
            c.value = static_cast<int32_t>(kRoutine);
            return ModCall::kCall;
        }
        if (c.mode == ModCallMode::Generate)
            return c.state == 0 ? ModCall::kContinue : ModCall::kNone;
        return ModCall::kContinue;
    }
    // Has no ROM target, so its stub is just the state 0 pair, the return pair and RTS. In state 0
    // the result and value come from the test, but the return state answers kContinue regardless;
    // otherwise a configured jump or trap would be repeated on the way out.
    ModCallResult Native(ModCallContext& c) {
        Record(c);
        if (c.mode == ModCallMode::Locate)
            return ModCall::kNone;
        if (c.mode == ModCallMode::Generate)
            return c.state == 0 ? ModCall::kContinue : ModCall::kNone;
        if (c.state == ModCall::kReturnState)
            return ModCall::kContinue;
        c.value = m_nativeValue;
        return m_nativeResult;
    }
    ModCallResult Sub(ModCallContext& c) {
        Record(c);
        if (c.mode == ModCallMode::Locate)
            return ModCall::kNone;
        if (c.mode == ModCallMode::Generate)
            return c.state == 0 ? ModCall::kContinue : ModCall::kNone;
        return ModCall::kContinue;
    }
    // Asks for a TRAP in front of state 1 and ends at state 2. The low word of the value is the
    // code placed after the TRAP, the high word the trap number: $29 emits $4E40 $0029, while
    // $000A0029 would mean TRAP #10.
    ModCallResult Trapper(ModCallContext& c) {
        Record(c);
        if (c.mode == ModCallMode::Locate)
            return ModCall::kNone;
        if (c.mode == ModCallMode::Generate) {
            if (c.state == 1)
                c.value = 0x29; // TRAP #0 with F$... code $29 in front of state 1
            return c.state == 0 ? ModCall::kContinue : c.state == 1 ? ModCall::kTrap : 0;
        }
        if (c.state == 0) {
            c.value = m_trapValue;
            return ModCall::kTrap;
        }
        return ModCall::kReturn;
    }
    // Puts a BSR to another row's stub ahead of its own state 0 pair. The target is a row index,
    // not an address, so 2 must stay the position of Native in s_rows.
    ModCallResult Brancher(ModCallContext& c) {
        Record(c);
        if (c.mode == ModCallMode::Generate && c.state == 0) {
            c.value = 2; // the stub of row 2 ("Native")
            return ModCall::kBranch;
        }
        return c.mode == ModCallMode::Run ? ModCall::kContinue : ModCall::kNone;
    }
    ModCallResult Jumper(ModCallContext& c) {
        Record(c);
        if (c.mode == ModCallMode::Locate) {
            c.value = static_cast<int32_t>(kJumpTarget);
            return ModCall::kJump;
        }
        if (c.mode == ModCallMode::Generate)
            return c.state == 0 ? ModCall::kContinue : ModCall::kNone;
        return ModCall::kContinue;
    }
    // Answers Locate with 7, a result the emitter does not accept: it reports the row and leaves
    // the stub as the bare state 0 pair.
    ModCallResult Invalid(ModCallContext& c) {
        Record(c);
        if (c.mode == ModCallMode::Locate)
            return 7;
        if (c.mode == ModCallMode::Generate)
            return c.state == 0 ? ModCall::kContinue : ModCall::kNone;
        return ModCall::kContinue;
    }
    // Generate: skips state 0 by leaving a higher bound, then emits states 1 and 2.
    ModCallResult Skipper(ModCallContext& c) {
        Record(c);
        if (c.mode != ModCallMode::Generate)
            return ModCall::kNone;
        if (c.state == 0) {
            // Leaving the state at 3 makes the emitter go on below that bound although the result
            // is kNone. States 1 and 2 are then asked, and kContinue for both is enough because
            // the bound, not the handler, ends the loop.
            c.state = 3;
            return ModCall::kNone;
        }
        return ModCall::kContinue;
    }
    // Generate: as many state stubs as m_fillerStates.
    ModCallResult Filler(ModCallContext& c) {
        if (c.mode != ModCallMode::Generate)
            return ModCall::kNone;
        return c.state < m_fillerStates ? ModCall::kContinue : ModCall::kNone;
    }
    ModCallResult FarBrancher(ModCallContext& c) {
        if (c.mode == ModCallMode::Generate && c.state == 0) {
            c.value = 3; // the stub of row 3, behind the filler
            return ModCall::kBranch;
        }
        return ModCall::kNone;
    }

    void Record(const ModCallContext& c) { m_calls.push_back({c.row->name, c.state, c.mode}); }
    // Drops the Locate and Generate entries that emission left in m_calls, so the result holds
    // just the calls made while code ran, in their order.
    std::vector<Call> RunCalls() const {
        std::vector<Call> calls;
        for (const Call& call : m_calls)
            if (call.mode == ModCallMode::Run)
                calls.push_back(call);
        return calls;
    }

    std::vector<Call> m_calls;
    ModCallResult m_nativeResult = ModCall::kContinue;
    int32_t m_nativeValue = -1;
    int32_t m_trapValue = 0x29;
    uint16_t m_fillerStates = 0;
};

CM68kHandler* CreateTestModule() { return new CTestModule; }

// Indexes into s_rows, so both lists must keep the same order. The closing kEndKind row has no
// name here and is not part of kRowCount.
enum Row {
    kOpen,
    kClose,
    kNative,
    kSubA,
    kSubB,
    kSubBx,
    kAgain,
    kTrapper,
    kBrancher,
    kJumper,
    kInvalid,
    kRowCount
};

// The opcode column starts at 0 and is filled by EmitCallStubs, so the table cannot be const. Rows
// of kind 17 refine Native by its D1 value, 5 for SubA and 6 for SubB, and the kind 18 row refines
// SubB when D2 is 9. The last column is added to the state when a call is shown: Trapper's 100
// with state 1 prints @101. The kEndKind row closes the table.
ModCallDesc s_rows[] = {
    {0,                       0, "Open",     "d0.w (a0)s",  "d0.w a0", 0, ModHandler(&CTestModule::Pass),     0  },
    {ModCall::kDescribedOnly, 1, "Close",    "d0.w",        "",        0, ModHandler(&CTestModule::Pass),     0  },
    {0,                       2, "Native",   "d1.w u_d2.w", "d1.l",    0, ModHandler(&CTestModule::Native),   0  },
    {17,                      5, "SubA",     "d1.w",        "",        0, nullptr,                            0  },
    {17,                      6, "SubB",     "d1.w d2.w",   "",        0, ModHandler(&CTestModule::Sub),      0  },
    {18,                      9, "SubBx",    "d2.w",        "",        0, nullptr,                            0  },
    {0,                       3, "Again",    "",            "",        0, ModHandler(&CTestModule::Pass),     0  },
    {0,                       4, "Trapper",  "",            "",        0, ModHandler(&CTestModule::Trapper),  100},
    {0,                       7, "Brancher", "",            "",        0, ModHandler(&CTestModule::Brancher), 0  },
    {ModCall::kNoReturn,      8, "Jumper",   "",            "",        0, ModHandler(&CTestModule::Jumper),   0  },
    {0,                       9, "Invalid",  "",            "",        0, ModHandler(&CTestModule::Invalid),  0  },
    {ModCall::kEndKind,       0, nullptr,    nullptr,       nullptr,   0, nullptr,                            0  },
};
ClassRecord s_record = {CreateTestModule, ClassKind::kModule,   "testmod", "Test module",
                        nullptr,          {.callTable = s_rows}};

ModCallDesc s_farRows[] = {
    {0,                 0, "Far",    "",      "",      0, ModHandler(&CTestModule::FarBrancher), 0},
    {0,                 1, "Skip",   "",      "",      0, ModHandler(&CTestModule::Skipper),     0},
    {0,                 2, "Fill",   "",      "",      0, ModHandler(&CTestModule::Filler),      0},
    {0,                 3, "Target", "",      "",      0, ModHandler(&CTestModule::Sub),         0},
    {ModCall::kEndKind, 0, nullptr,  nullptr, nullptr, 0, nullptr,                               0},
};
ClassRecord s_farRecord = {CreateTestModule, ClassKind::kModule,      "farmod", "Far module",
                           nullptr,          {.callTable = s_farRows}};

uint16_t Opcode(Row row) { return s_rows[row].opcode; }

std::string Text(CStringFormatter& out) { return out.GetText().GetText(); }

// A machine with one RAM holding vectors, the module region, a ROM routine and the caller.
class ModuleMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        TraceLevelGuard::Quiet();
        m_ram = MakeMemory(0, 0x10000);
        ASSERT_TRUE(m_emu.InstallMemory(m_ram.get()));
        PokeLong(0, kStack);
        PokeLong(4, kProgram);
        // Vector 10, at address $28, is the 68000's line-A exception. Its handler sets D6 to 10,
        // which shows a test that the module did not take the opcode.
        PokeLong(10 * 4, kLineAHandler);
        PokeWords(kRoutine, {kAddqD7, kRts});
        PokeWords(kJumpTarget, {0x7A03, kStop, 0x2700});
        PokeWords(kLineAHandler, {0x7C0A, kStop, 0x2700}); // MOVEQ #10,D6; STOP
        // The stack values expected by the tests count on the 68000's exception frame of 6 bytes,
        // SR and PC; later models push a format word as well.
        m_emu.m_modelFlags = M68kModel::k68000;
    }

    // Creates, installs and emits a module of the record at the module region.
    CTestModule* AddModule(const ClassRecord& record, const char* name = "test",
                           bool quiet = true) {
        // m_module owns the instance and the reset below deletes the old one, so it must leave the
        // emulator first. A pointer returned by an earlier AddModule is invalid from then on.
        if (m_module)
            m_emu.RemoveProcessor(m_module.get());
        m_module.reset(static_cast<CTestModule*>(CreateInstance(&record, name)));
        CTestModule* module = m_module.get();
        module->SetModuleAddress(kModuleBase);
        EXPECT_TRUE(m_emu.AddProcessorModule(module, kModuleBase));
        CM68kEmitter region(m_ram->GetBuffer() + kModuleBase / 2, kModuleBytes, kModuleBase);
        module->ContinueFrom(region);
        if (quiet) {
            MessageCapture swallow; // the table's invalid row, reported where a test wants it
            module->EmitCallStubs();
        } else {
            module->EmitCallStubs();
        }
        return module;
    }

    // Runs `code` at the program address, followed by JSR to the row's stub and STOP.
    void CallStub(Row row, std::vector<uint16_t> code = {}) {
        const uint32_t stub = m_module->GetStubAddress(&s_rows[row], 0);
        // A failed ASSERT leaves just this helper, so the calling test still goes on to its own
        // checks.
        ASSERT_NE(stub, 0xFFFFFFFFu);
        // The JSR takes 6 bytes and the STOP 4, so a run that returns normally stops with PC at
        // kProgram plus the bytes of the leading code plus 10.
        code.insert(code.end(), {kJsr, static_cast<uint16_t>(stub >> 16),
                                 static_cast<uint16_t>(stub), kStop, 0x2700});
        PokeWords(kProgram, code);
        ASSERT_TRUE(m_emu.ResetCpu());
        // A slice ends after an exception is taken; run on until the STOP.
        for (int slice = 0; slice < 10 && !m_emu.IsStopped(); ++slice)
            m_emu.Run(1000, 0x7FFFFFFF, false);
    }

    void PokeWords(uint32_t address, const std::vector<uint16_t>& words) {
        for (size_t i = 0; i < words.size(); ++i)
            m_ram->GetBuffer()[address / 2 + i] = words[i];
    }
    void PokeLong(uint32_t address, uint32_t value) {
        PokeWords(address, {static_cast<uint16_t>(value >> 16), static_cast<uint16_t>(value)});
    }
    uint16_t Word(uint32_t address) const { return m_ram->GetBuffer()[address / 2]; }
    uint32_t Reg(int reg) const { return m_emu.m_regs[reg]; }

    // Calls the module as the interpreter does: PC after the opcode at `address`.
    bool ExecuteAt(uint32_t address) {
        m_emu.m_instrAddress = address;
        // The module reads the state word at PC, so PC must already be past the opcode.
        m_emu.m_regs[kRegPc] = address + 2;
        return m_module->ExecuteOpcode(Word(address));
    }

    TraceLevelGuard m_levels;
    CM68kEmulator m_emu;
    std::unique_ptr<CM68kMemory> m_ram;
    std::unique_ptr<CTestModule> m_module;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Processor base

TEST_F(ModuleMachine, AddOpcodeWidensTheRangeAndTheEmulatorFollows) {
    CM68kProcessor processor;
    CStringFormatter none;
    processor.FormatAttributes(none, "");
    EXPECT_EQ(Text(none), "") << "an empty range prints nothing";
    processor.SetName("proc");
    ASSERT_TRUE(m_emu.InstallProcessor(&processor));
    // Installation points the processor at the emulator's own register file, and the removal at
    // the end of the test clears that pointer again.
    EXPECT_EQ(processor.GetRegisters(), m_emu.m_regs);
    processor.AddOpcode(0xA123);
    EXPECT_EQ(m_emu.FindProcessorForOpcode(0xA123), &processor);
    // The range is a lower and an upper bound, not a set: adding $A120 after $A123 moves the lower
    // bound and takes in $A121 and $A122. The emulator must notice this although the processor is
    // already installed.
    processor.AddOpcode(0xA120);
    EXPECT_EQ(m_emu.FindProcessorForOpcode(0xA121), &processor) << "the range spans the gap";
    EXPECT_EQ(m_emu.FindProcessorForOpcode(0xA124), nullptr);
    CStringFormatter text;
    processor.FormatAttributes(text, "");
    EXPECT_EQ(Text(text), "name=proc ins=A120..A123");
    CM68kProcessor single;
    single.AddOpcode(0xF000);
    CStringFormatter one;
    single.FormatAttributes(one, "");
    EXPECT_EQ(Text(one), "ins=F000");
    EXPECT_FALSE(processor.ExecuteOpcode(0xA123)) << "the base declines";
    EXPECT_TRUE(m_emu.RemoveProcessor(&processor));
    EXPECT_EQ(processor.GetRegisters(), nullptr);
}

TEST(M68kModuleCounterDeathTest, TheFirstModuleOfAProcessGetsAA00) {
    // The threadsafe style runs the test binary again for the child instead of just forking. A
    // forked child would inherit the opcode counter that earlier tests in this process may have
    // advanced, and $AA00 could no longer be expected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child is a fresh process in which no opcode has been handed out.
    EXPECT_EXIT(
        {
            CM68kProcessor processor;
            std::exit(processor.AllocateOpcode() == 0xAA00 &&
                              CM68kProcessor::GetNextLineAOpcode() == 0xAA01
                          ? 0
                          : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------------------------
// Emission

TEST_F(ModuleMachine, EmissionAssignsSharedOpcodesAndWritesEveryStubForm) {
    // Opcodes assigned by an earlier test stay in s_rows. If the table is still empty, the first
    // row gets the counter's next value; otherwise the recorded opcode is the base for the
    // expected values.
    const bool fresh = s_rows[kOpen].opcode == 0;
    const uint16_t base = fresh ? CM68kProcessor::GetNextLineAOpcode() : s_rows[kOpen].opcode;
    MessageCapture capture;
    SetTraceLevel(2);
    CTestModule* module = AddModule(s_record, "test", false);

    // Neighbours of one handler share an opcode; a different handler in between breaks it.
    const uint16_t expected[kRowCount] = {base,
                                          base,
                                          uint16_t(base + 1),
                                          uint16_t(base + 2),
                                          uint16_t(base + 3),
                                          uint16_t(base + 4),
                                          uint16_t(base + 5),
                                          uint16_t(base + 6),
                                          uint16_t(base + 7),
                                          uint16_t(base + 8),
                                          uint16_t(base + 9)};
    // Open and Close share an opcode because both use Pass side by side. Again uses Pass too but
    // follows SubBx, so it gets a new one, and rows without a handler also take an opcode: eleven
    // rows use ten, base to base + 9.
    for (int i = 0; i < kRowCount; ++i)
        EXPECT_EQ(s_rows[i].opcode, expected[i]) << s_rows[i].name;
    if (fresh) {
        EXPECT_EQ(CM68kProcessor::GetNextLineAOpcode(), base + 10);
    }
    EXPECT_EQ(module->GetFirstOpcode(), base);
    EXPECT_EQ(module->GetLastOpcode(), base + 9);
    EXPECT_EQ(m_emu.FindProcessorForOpcode(base + 9), module);

    const uint16_t P = base, N = base + 1, T = base + 3, V = base + 5, W = base + 6, X = base + 7,
                   Y = base + 8, Z = base + 9;
    const uint16_t hi = kRoutine >> 16, lo = kRoutine & 0xFFFF;
    // Stub offsets in bytes, which other tests use directly: Open 0, Native 16, SubB 26, Again 36,
    // Trapper 52, Brancher 70, Jumper 84, Invalid 94. Close has none because it is described only,
    // and SubA and SubBx have none because they lack a handler. The closing 0 word brings the
    // length to 50 words, 100 bytes.
    std::vector<uint16_t> words = {
        P,      0, kJsr,   hi,     lo,          P,      0xFFFF, kRts, // Open: pass-through
        N,      0, N,      0xFFFF, kRts,                              // Native
        T,      0, T,      0xFFFF, kRts,                              // SubB
        V,      0, kJsr,   hi,     lo,          V,      0xFFFF, kRts, // Again
        W,      0, 0x4E40, 0x0029, W,           1,      W,      0xFFFF,
        kRts,                                                 // Trapper: TRAP in front of state 1
        0x6100, 0, X,      0,      X,           0xFFFF, kRts, // Brancher to Native's stub
        Y,      0, kJmp,   0,      kJumpTarget,               // Jumper: no return stub
        Z,      0,                                            // Invalid: no tail
        0};
    const int brancher = 8 + 5 + 5 + 8 + 9;
    // A BSR.W displacement counts from the word after the opcode. The BSR is word 35, byte 70, so
    // the base is 72, and Native at byte 16 gives 16 - 72 = -56, stored as $FFC8.
    words[brancher + 1] = static_cast<uint16_t>(8 * 2 - (brancher * 2 + 2)); // back to Native
    ASSERT_EQ(module->GetStubOffset(), 0);
    ASSERT_EQ(module->GetPosition(), static_cast<int32_t>(words.size() * 2));
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(Word(kModuleBase + 2 * i), words[i]) << "word " << i;
    EXPECT_EQ(module->GetStubCode(), m_ram->GetBuffer() + kModuleBase / 2);

    // Locate once with state $FFFF, then generate from state 0 until the handler ends it.
    std::vector<CTestModule::Call> open;
    for (const auto& call : module->m_calls)
        if (call.row == "Open")
            open.push_back(call);
    ASSERT_EQ(open.size(), 3u);
    EXPECT_EQ(open[0].mode, ModCallMode::Locate);
    EXPECT_EQ(open[0].state, 0xFFFF);
    EXPECT_EQ(open[1].mode, ModCallMode::Generate);
    EXPECT_EQ(open[2].state, 1);
    for (const auto& call : module->m_calls)
        EXPECT_NE(call.row, "Close") << "a described-only row is not asked";
    EXPECT_NE(capture.Text().find("INVALID MOD_NATIVE test:Invalid\n"), std::string::npos);
}

TEST_F(ModuleMachine, ASecondInstanceReusesTheOpcodesOfItsClass) {
    AddModule(s_record);
    const uint16_t open = Opcode(kOpen);
    const uint16_t next = CM68kProcessor::GetNextLineAOpcode();
    CTestModule* second = AddModule(s_record, "second");
    EXPECT_EQ(Opcode(kOpen), open);
    EXPECT_EQ(CM68kProcessor::GetNextLineAOpcode(), next) << "no new opcode";
    EXPECT_EQ(second->GetFirstOpcode(), open) << "the shared opcodes join the new range";
    EXPECT_EQ(second->LocateStub(&s_rows[kNative], 0), 16);
}

TEST_F(ModuleMachine, GeneratedStatesFollowTheBoundAndFarBranchesKeepTheirPlaceholder) {
    AddModule(s_record); // the main table's opcodes come first in every process
    const uint16_t next = CM68kProcessor::GetNextLineAOpcode();
    m_emu.RemoveProcessor(m_module.get());
    m_module.reset(static_cast<CTestModule*>(CreateInstance(&s_farRecord, "far")));
    CTestModule* module = m_module.get();
    module->m_fillerStates = 8200; // 32800 bytes of state stubs
    ASSERT_TRUE(m_emu.AddProcessorModule(module, kModuleBase));
    // The fixture's module region holds just $1000 bytes, so this emission goes into a separate
    // buffer of $10000 words, described to the module as $20000 bytes at $200000.
    std::vector<uint16_t> cells(0x10000);
    module->SetRegion(cells.data(), 0x20000, 0x200000);
    MessageCapture capture;
    SetTraceLevel(2);
    module->EmitCallStubs();
    // Far and Skip take 14 bytes each and Fill 32800 plus a 6-byte return stub, so Target begins
    // at byte 32834. Counted from byte 2 that is a distance of 32832, beyond the 32767 a 16-bit
    // displacement can reach.
    EXPECT_NE(capture.Text().find("FUNCTION ENTRY OUT OF RANGE\n"), std::string::npos);
    // The exact numbers are known only if the rows were filled just now; a repeated run in the
    // same process finds the earlier opcodes.
    if (s_farRows[0].opcode == next) {
        EXPECT_EQ(s_farRows[3].opcode, next + 3);
    }
    const uint16_t far = s_farRows[0].opcode, skip = s_farRows[1].opcode;
    EXPECT_EQ(cells[0], 0x6100);
    EXPECT_EQ(cells[1], 0x8001 + 2 * 3) << "the placeholder stays";
    EXPECT_EQ(cells[2], far);
    // The skipper left a bound of 3 at state 0: states 1 and 2 follow, then its return stub.
    const std::vector<uint16_t> skipped = {skip, 1, skip, 2, skip, 0xFFFF, kRts};
    for (size_t i = 0; i < skipped.size(); ++i)
        EXPECT_EQ(cells[7 + i], skipped[i]) << i;
    EXPECT_EQ(module->LocateStub(&s_farRows[1], 2), 18);
    EXPECT_EQ(module->LocateStub(&s_farRows[1], 0), -1);
}

TEST_F(ModuleMachine, AnEmissionThatDoesNotFitFails) {
    m_module.reset(static_cast<CTestModule*>(CreateInstance(&s_record, "small")));
    // Eight words are exactly Open's stub, but the whole table needs 50. The position of -1 marks
    // the emission as failed, and then not even Open can be located.
    std::vector<uint16_t> cells(8);
    m_module->SetRegion(cells.data(), 16, 0x200000);
    m_module->EmitCallStubs();
    EXPECT_EQ(m_module->GetPosition(), -1);
    EXPECT_EQ(m_module->LocateStub(&s_rows[kOpen], 0), -1);
}

TEST_F(ModuleMachine, ReregisterOpcodesCollectsTheRowOpcodes) {
    CTestModule* module = AddModule(s_record);
    // $A000 belongs to no row, so it widens the range downwards. ReregisterOpcodes builds the
    // range anew from the rows, which drops it again.
    module->AddOpcode(0xA000);
    EXPECT_EQ(m_emu.FindProcessorForOpcode(0xA000), module);
    module->ReregisterOpcodes();
    EXPECT_EQ(module->GetFirstOpcode(), Opcode(kOpen));
    EXPECT_EQ(module->GetLastOpcode(), Opcode(kInvalid));
    EXPECT_EQ(m_emu.FindProcessorForOpcode(0xA000), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Rows and stubs

TEST_F(ModuleMachine, RowsAreFoundByKindCodeOpcodeAndHandler) {
    CTestModule* module = AddModule(s_record);
    EXPECT_EQ(module->FindCallRow(0, 2), &s_rows[kNative]);
    EXPECT_EQ(module->FindCallRow(17, 6), &s_rows[kSubB]);
    EXPECT_EQ(module->FindCallRow(0, 8), &s_rows[kJumper]) << "flags are not part of the kind";
    EXPECT_EQ(module->FindCallRow(0, 42), nullptr);
    EXPECT_EQ(module->FindRowByOpcode(Opcode(kOpen)), &s_rows[kOpen]) << "first of the sharers";
    EXPECT_EQ(module->FindRowByOpcode(0xA000), nullptr);
    EXPECT_EQ(module->FindRowByHandler(ModHandler(&CTestModule::Trapper)), &s_rows[kTrapper]);
    EXPECT_EQ(module->FindRowIndexByHandler(ModHandler(&CTestModule::Sub)), kSubB);
    MessageCapture capture;
    SetTraceLevel(2);
    EXPECT_EQ(module->FindRowByHandler(ModHandler(&CTestModule::Filler)), nullptr);
    EXPECT_EQ(module->LocateStubByHandler(ModHandler(&CTestModule::Filler), 0), -1);
    EXPECT_EQ(module->LocateStubByHandler(ModHandler(&CTestModule::Native), 0xFFFF), 20);
    module->ReportNotImplemented(&s_rows[kOpen], "mode 3");
    EXPECT_EQ(capture.Text(), "MOD FUNCTION NOT FOUND\nMOD FUNCTION NOT FOUND\n"
                              "test:Open mode 3 not implemented\n");
}

TEST_F(ModuleMachine, StubsAreLocatedWithTheTrapInFrontAndMatchedByForm) {
    CTestModule* module = AddModule(s_record);
    EXPECT_EQ(module->LocateStub(&s_rows[kOpen], 0), 0);
    EXPECT_EQ(module->LocateStub(&s_rows[kOpen], 0xFFFF), 10);
    // State 1 of Trapper is the pair at 60, but the TRAP that belongs to it starts at 56.
    // Returning the earlier offset lets execution pass through the TRAP first.
    EXPECT_EQ(module->LocateStub(&s_rows[kTrapper], 1), 56) << "the TRAP pair is included";
    EXPECT_EQ(module->LocateStub(&s_rows[kTrapper], 7), -1);
    EXPECT_EQ(module->GetStubAddress(&s_rows[kTrapper], 0), kModuleBase + 52);
    EXPECT_EQ(module->GetStubAddress(&s_rows[kClose], 0), kModuleBase) << "finds Open's pair";

    // The match returns a length: 4 bytes for opcode and state plus 6 for the JSR with its long
    // address. MatchReturnStub likewise counts 4 for the pair and 2 for RTS.
    EXPECT_EQ(module->MatchJumpStub(&s_rows[kOpen], 0), 10);
    EXPECT_EQ(module->MatchJumpStub(&s_rows[kOpen], -1), 10) << "rounded up to even";
    EXPECT_EQ(module->MatchJumpStub(&s_rows[kNative], 16), -1) << "no jump after the pair";
    EXPECT_EQ(module->MatchReturnStub(&s_rows[kOpen], 10), 6);
    EXPECT_EQ(module->MatchReturnStub(&s_rows[kOpen], 0), -1);
    EXPECT_EQ(module->GetJumpStubTarget(&s_rows[kOpen], 0), kRoutine);
    EXPECT_EQ(module->GetJumpStubTarget(&s_rows[kNative], 16), 0xFFFFFFFFu);

    // A target is replaced only where it is -1 or already the same.
    EXPECT_EQ(module->SetJumpStubTarget(&s_rows[kOpen], 0, 0x5000), 0xFFFFFFFFu);
    EXPECT_EQ(module->SetJumpStubTarget(&s_rows[kOpen], 0, kRoutine), kModuleBase);
    // Here the offset is relative to the module's stub region, unlike in the fixture's PokeLong.
    // Byte 6 holds the JSR operand, after the 4-byte pair and the JSR opcode; $FFFFFFFF makes it
    // free to be set.
    module->PokeLong(6, 0xFFFFFFFF);
    EXPECT_EQ(module->RedirectCallStub(&s_rows[kOpen], 0x5000), kModuleBase);
    EXPECT_EQ(module->GetJumpStubTarget(&s_rows[kOpen], 0), 0x5000u);
    EXPECT_EQ(module->RedirectCallStub(&s_rows[kNative], 0x5000), 0xFFFFFFFFu);

    // Writes a pair at 26 and pads with NOP ($4E71) up to 26 + 16 = 42. That also overwrites the
    // start of Again's stub at 36, so the stub layout no longer holds after this.
    module->PatchCallStub(26, Opcode(kOpen), 9, 16);
    EXPECT_EQ(Word(kModuleBase + 26), Opcode(kOpen));
    EXPECT_EQ(Word(kModuleBase + 28), 9);
    for (uint32_t at = 30; at < 42; at += 2)
        EXPECT_EQ(Word(kModuleBase + at), 0x4E71);
}

TEST_F(ModuleMachine, TheStubWalkReportsWordsItDoesNotKnow) {
    CTestModule* module = AddModule(s_record);
    module->PokeWord(16, 0x1234); // Native's state stub becomes an unknown instruction
    MessageCapture capture;
    SetTraceLevel(2);
    EXPECT_EQ(module->LocateStub(&s_rows[kSubB], 0), 26);
    EXPECT_EQ(capture.Text(), "UNKNOWN MOD INS $1234\n");
}

// ---------------------------------------------------------------------------------------------
// Calls through the interpreter

TEST_F(ModuleMachine, APassThroughCallRunsTheRomRoutineAndReturnsThroughItsStub) {
    CTestModule* module = AddModule(s_record);
    module->SetAccessTraceLevel(2);
    MessageCapture capture;
    SetTraceLevel(2);
    PokeWords(0x5000, {'h' << 8 | 'i', 0});
    // MOVEQ #7,D0; LEA $5000,A0; MOVEQ #0,D7
    CallStub(kOpen, {0x7007, 0x41F8, 0x5000, 0x7E00});
    EXPECT_EQ(Reg(kRegD0 + 7), 1u) << "the routine ran once";
    EXPECT_EQ(Reg(kRegA7), kStack) << "the call number word was popped again";
    EXPECT_EQ(Reg(kRegPc), kProgram + 18) << "stopped after the JSR";
    const auto calls = module->RunCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].state, 0);
    EXPECT_EQ(calls[1].state, 0xFFFF);
    EXPECT_EQ(capture.Text(), "MODCALL[0] test:Open:0 <= d0.w=7 (a0)=\"hi\"\n"
                              "MODCALL[0] test:Open:$ => d0.w=7 a0=$5000\n");
}

struct RunCase {
    const char* name;
    ModCallResult result;
    int32_t value;
    uint32_t d7; // routine runs
    uint32_t d6; // 10 when the line-A exception was taken
    uint32_t d5; // 3 when the jump target ran
    uint32_t sp;
    const char* message;
};

class ModuleRunResults : public ModuleMachine, public ::testing::WithParamInterface<RunCase> {};

TEST_P(ModuleRunResults, EachRunResultContinuesWhereItSays) {
    const RunCase& c = GetParam();
    CTestModule* module = AddModule(s_record);
    module->m_nativeResult = c.result;
    module->m_nativeValue = c.value;
    module->SetAccessTraceLevel(2);
    MessageCapture capture;
    SetTraceLevel(2);
    CallStub(kNative, {0x7E00, 0x7C00, 0x7A00}); // MOVEQ #0 into D7, D6, D5
    EXPECT_EQ(Reg(kRegD0 + 7), c.d7);
    EXPECT_EQ(Reg(kRegD0 + 6), c.d6);
    EXPECT_EQ(Reg(kRegD0 + 5), c.d5);
    // Three stack depths occur. After a normal return the stack is back at kStack; a jump leaves
    // the JSR's return address and the call number word, 6 bytes; a line-A exception leaves the
    // 4-byte return address and the 6-byte frame, with no call number word between them.
    EXPECT_EQ(Reg(kRegA7), c.sp);
    const std::string text = capture.Text();
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
}

// The native stub is (N,0) (N,$FFFF) RTS at $1010; a line-A exception frame is 6 bytes below the
// JSR's return address.
INSTANTIATE_TEST_SUITE_P(
    Results, ModuleRunResults,
    ::testing::Values(
        RunCase{"Continue", 1, -1, 0, 0, 0, kStack, "MODCALL[0] test:Native:$ => d1.l="},
        RunCase{"ReturnStub", 2, -1, 0, 0, 0, kStack, "MODCALL[0] test:Native:$"},
        RunCase{"Jump", 3, kJumpTarget, 0, 0, 3, kStack - 6, "MOD_JUMP $2100\n"},
        RunCase{"CallComesBackAfterTheStub", 4, kRoutine, 1, 0, 0, kStack, "MOD_CALL $2000\n"},
        RunCase{"TrapMissing", 5, 0x000A0029, 0, 0, 0, kStack,
                "MISSING MODCALL test:Native:0 TRAP CALL #10, $29 AT $1014\n"},
        RunCase{"Function", 6, -1, 0, 0, 0, kStack, "MOD_FUNCTION\n"},
        RunCase{"Missing", 0, -1, 0, 10, 0, kStack - 4 - 6,
                "MISSING MODCALL test:Native:0 ENTRY\n"},
        RunCase{"Bad", 9, -1, 0, 10, 0, kStack - 4 - 6, "BAD MODCALL test:Native:0 RETURN\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleMachine, SubRowsAreSelectedByRegistersAndEnterTheirOwnStub) {
    CTestModule* module = AddModule(s_record);
    module->SetAccessTraceLevel(2);
    MessageCapture capture;
    SetTraceLevel(2);
    // SubA has no handler, so Native's handler runs with SubA as the row, and SubA is the name it
    // records.
    CallStub(kNative, {0x7205});         // MOVEQ #5,D1: SubA, without a handler or a stub
    CallStub(kNative, {0x7206, 0x7400}); // D1 6, D2 0: SubB with its own stub and handler
    // The deepest matching row is taken directly: SubB is not recorded on the way to SubBx.
    CallStub(kNative, {0x7206, 0x7409}); // D1 6, D2 9: SubBx nested in SubB
    CallStub(kNative, {0x7207});         // no sub-row matches
    const auto calls = module->RunCalls();
    std::vector<std::string> rows;
    for (const auto& call : calls)
        rows.push_back(call.row + ":" + std::to_string(call.state));
    EXPECT_EQ(rows,
              (std::vector<std::string>{"SubA:0", "SubA:65535", "SubB:0", "SubB:65535", "SubBx:0",
                                        "SubBx:65535", "Native:0", "Native:65535"}));
    const std::string text = capture.Text();
    EXPECT_NE(text.find("MODCALL[0] test:SubA:0 <= d1.w=5\n"), std::string::npos) << text;
    EXPECT_NE(text.find("MODCALL[1] test:SubB:0 <= d1.w=6 d2.w=0\n"), std::string::npos);
    EXPECT_NE(text.find("MODCALL[2] test:SubBx:0 <= d2.w=9\n"), std::string::npos);
    EXPECT_EQ(Reg(kRegA7), kStack);
}

TEST_F(ModuleMachine, AJumpStubPushesNoCallNumberAndRecordsNoCall) {
    CTestModule* module = AddModule(s_record);
    CallStub(kJumper, {0x7A00});
    EXPECT_EQ(Reg(kRegD0 + 5), 3u) << "the JMP continued in the target";
    // The target ends in STOP and the stub has no return pair, so nothing would remove a call
    // number word from the stack.
    EXPECT_EQ(Reg(kRegA7), kStack - 4) << "only the JSR's return address";
    for (int i = 0; i < CM68kModule::kCallSlots; ++i)
        EXPECT_LT(module->GetCallSlot(i).callNumber, 0);
}

// ---------------------------------------------------------------------------------------------
// Calls made directly

TEST_F(ModuleMachine, ATrapResultIsCheckedAgainstTheInstructionThatFollows) {
    CTestModule* module = AddModule(s_record);
    // No reset has run here, so stack pointer and status are set by hand before the module pushes
    // its call number word.
    m_emu.m_regs[kRegA7] = kStack;
    m_emu.m_regs[kRegSr] = 0x2700;
    MessageCapture capture;
    SetTraceLevel(2);
    const uint32_t stub = kModuleBase + 52;
    EXPECT_TRUE(ExecuteAt(stub));
    EXPECT_EQ(Reg(kRegPc), stub + 4) << "continues with the TRAP";
    EXPECT_EQ(capture.Text(), "");
    // Now TRAP #1 is expected where TRAP #0 stands at $1038, byte 56 of the stubs. The mismatch is
    // reported, and the opcode still counts as handled.
    module->m_trapValue = 0x00010029;
    EXPECT_TRUE(ExecuteAt(stub));
    EXPECT_EQ(capture.Text(), "MISSING MODCALL test:Trapper:0 TRAP CALL #1, $29 AT $1038\n");
}

TEST_F(ModuleMachine, TheTwentySixthOpenCallDumpsAndClearsTheCallTable) {
    CTestModule* module = AddModule(s_record);
    m_emu.m_regs[kRegA7] = kStack;
    m_emu.m_regs[kRegSr] = 0x2700;
    const uint32_t stub = kModuleBase + 16; // Native, state 0
    // Native's return stub is not reached, so each call keeps its slot and its pushed word. After
    // kCallSlots rounds the table is full and A7 is 50 bytes lower.
    for (int i = 0; i < CM68kModule::kCallSlots; ++i)
        ASSERT_TRUE(ExecuteAt(stub));
    MessageCapture capture;
    SetTraceLevel(2);
    ASSERT_TRUE(ExecuteAt(stub));
    const std::string text = capture.Text();
    EXPECT_EQ(text.rfind("Out of module call table entries\n"
                         "MODCALLTABLE: @00001010 MODCALL[0] test:Native:0\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("MODCALLTABLE: @00001010 MODCALL[24] test:Native:0\n"), std::string::npos);
    // Call numbers start at 0 and are not reset with the table, so the twenty-sixth call is number
    // 25.
    EXPECT_EQ(module->GetCallSlot(0).callNumber, 25) << "recorded in the first slot";
    EXPECT_EQ(module->GetCallSlot(1).callNumber, -1);
    // The slot keeps the stack pointer from before the push: 25 earlier calls have taken 2 bytes
    // each.
    EXPECT_EQ(module->GetCallSlot(0).stackPointer, kStack - 2 * 25);

    // A return of call 3, whose slot was cleared: the handler still runs, with the opcode's row.
    m_emu.m_regs[kRegA7] = kStack - 2 * 4; // the word pushed by call 3
    module->m_calls.clear();
    EXPECT_TRUE(ExecuteAt(kModuleBase + 20)); // Native's return stub
    ASSERT_EQ(module->RunCalls().size(), 1u);
    EXPECT_EQ(module->RunCalls()[0].row, "Native");
    EXPECT_EQ(module->RunCalls()[0].state, 0xFFFF);
    EXPECT_EQ(module->GetCallSlot(0).callNumber, 25) << "call 25 is still open";
}

TEST_F(ModuleMachine, OpcodesOutsideTheTableAreDeclined) {
    CTestModule* module = AddModule(s_record);
    EXPECT_FALSE(module->ExecuteOpcode(0xA000));
    // This opcode lies inside the module's range, but its row has no handler. Being in range is
    // not enough to be executed.
    PokeWords(0x5000, {Opcode(kSubA), 0});
    EXPECT_FALSE(ExecuteAt(0x5000)) << "a row without a handler under a parent without one";
}

// ---------------------------------------------------------------------------------------------
// Call texts

TEST_F(ModuleMachine, CallTextsShowStatesRegistersFramesAndErrorReturns) {
    CTestModule* module = AddModule(s_record);
    m_emu.m_regs[kRegD0 + 1] = 0x12345;
    m_emu.m_regs[kRegA0 + 5] = kFrame;
    PokeLong(kFrame + 8, 0x0000ABCD); // the caller's D2
    m_emu.m_regs[kRegSr] = 0x2700;
    CStringFormatter text;
    // Register widths come from the row's format: d1.w shows the low word of $12345, and u_d2.w is
    // read from the frame A5 points to, where D2 is the third long, at offset 8.
    module->FormatCall(text, &s_rows[kNative], 0, 12, true, false);
    EXPECT_EQ(Text(text), "MODCALL[12] test:Native:0 <= d1.w=$2345 d2.w=$ABCD");
    CStringFormatter trapped;
    module->FormatCall(trapped, &s_rows[kTrapper], 1, -1, false, true);
    EXPECT_EQ(Text(trapped), "MODCALL test:Trapper:1 @101");
    // Bit 0 of SR is the carry, by which OS-9 reports an error with its code in D1. The text then
    // shows D1 as two decimal bytes instead of the row's d1.l output: $00D6 becomes 000:214.
    m_emu.m_regs[kRegSr] = 0x2701;
    m_emu.m_regs[kRegD0 + 1] = 0x00D6;
    CStringFormatter failed;
    module->FormatCall(failed, &s_rows[kNative], 0xFFFF, 3, false, true);
    EXPECT_EQ(Text(failed), "MODCALL[3] test:Native:$ => cc.c d1.w=000:214");
    EXPECT_EQ(std::string(module->FormatCallText(&s_rows[kSubB], 2).GetText()),
              "MODCALL test:SubB:2 @2");

    // The disassembler's text of a stub opcode: the state word follows it at PC.
    CStringFormatter opcode;
    m_emu.m_regs[kRegPc] = kModuleBase + 62; // after Trapper's state-1 opcode
    EXPECT_TRUE(module->FormatOpcode(opcode, Opcode(kTrapper)));
    EXPECT_EQ(Text(opcode), "MODCALL test:Trapper:1 @101");
    EXPECT_EQ(Reg(kRegPc), kModuleBase + 62) << "formatting does not move PC";
    CStringFormatter other;
    EXPECT_FALSE(module->FormatOpcode(other, 0xA000));
}

TEST_F(ModuleMachine, UserRegistersComeFromTheFrameAtA5) {
    CTestModule* module = AddModule(s_record);
    // Fifteen longs, D0 to D7 and A0 to A6, fill bytes 0 to 59. The long at 60 is not written; A7
    // does not come from the frame and is returned as $FFFFFFFF.
    for (uint32_t i = 0; i < 15; ++i)
        PokeLong(kFrame + 4 * i, 0x100 + i);
    // SR is the word at 64 and PC the long at 66, so $0012 $3456 gives $123456.
    PokeWords(kFrame + 64, {0x2004, 0x0012, 0x3456});
    uint32_t image[kRegisterCount];
    module->ReadUserRegisters(image, kFrame);
    EXPECT_EQ(image[kRegD0], 0x100u);
    EXPECT_EQ(image[kRegA0 + 6], 0x10Eu);
    EXPECT_EQ(image[kRegA7], 0xFFFFFFFFu);
    EXPECT_EQ(image[kRegSr], 0x2004u);
    EXPECT_EQ(image[kRegPc], 0x123456u);
}

TEST_F(ModuleMachine, MemoryAccessForHandlersGoesThroughTheBus) {
    CTestModule* module = AddModule(s_record);
    const uint32_t clock = m_emu.m_clock;
    module->WriteMemoryLong(0x6000, 0x11223344);
    module->WriteMemoryWord(0x6004, 0x5566);
    module->WriteMemoryByte(0x6006, 0x77);
    module->WriteMemoryLongAt(0x6000, 8, 0xCAFEBABE, AccessFlags::kNoCount);
    EXPECT_EQ(module->ReadMemoryLong(0x6000), 0x11223344u);
    EXPECT_EQ(module->ReadMemoryWord(0x6004), 0x5566u);
    EXPECT_EQ(module->ReadMemoryByte(0x6006), 0x77u);
    EXPECT_EQ(module->ReadMemoryLongAt(0x6000, 8), 0xCAFEBABEu);
    // A word or byte costs 4 clocks and a long 8, as two word accesses: 16 for the counted writes
    // and 24 for the reads, 40 in all.
    EXPECT_EQ(m_emu.m_clock - clock, 8u + 4 + 4 + 8 + 4 + 4 + 8) << "all but the uncounted one";
    EXPECT_THROW(module->ReadMemoryWord(0x6001), CM68kException) << "alignment is checked";
}
