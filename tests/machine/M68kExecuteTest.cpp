// Instruction execution: the specialised handlers against the generic executor over every
// opcode that has one, and rows of single instructions with their registers, flags, memory,
// clocks and bus counts.
#include "machine/cpu/M68kExecute.h"
#include "CpuTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// Checks instruction execution in two ways. The differential test runs the specialised handlers
// beside M68kExecuteGeneric on two machines: MakeState draws a random state, Apply copies it into
// both, each takes one Step, and registers, counters and RAM must then agree. The row test runs
// one instruction from kRows on a new machine and compares the result with the values in the row.
// An error shared by both executors escapes the first test, so the rows tie the results to fixed
// numbers. Both zero the clock and bus counters before stepping, so the figures belong to a single
// instruction.
constexpr uint32_t kSmallRam = 0x1000;
// The code sits above the 256 four-byte vectors that start at address 0 and end at $3FF, with RAM
// on both sides for random operands.
constexpr uint32_t kCodeAddress = 0x800;

// Random registers and memory that mostly address the small RAM; some accesses fall outside it
// or on odd addresses, so faults are compared too.
struct RandomState {
    // Apply copies this over m_regs by the size of m_regs, so it must be at least as large and in
    // the same register order.
    uint32_t regs[kRegisterCount];
    uint8_t ram[kSmallRam];
};

// Random memory shared by the cases of one model; each case changes the code words only.
void MakeState(std::mt19937& random, uint16_t opcode, const uint8_t* baseRam, RandomState& state) {
    // Twelve bits keep an address register inside the 4 KB RAM, odd values included. A word
    // operand at $FFF is an address error, and a predecrement from 0 leaves the RAM at $FFFFFFFE.
    for (uint32_t& reg : state.regs)
        reg = random() & 0xFFF;
    // About half of the data registers get a full 32-bit value, so arithmetic meets large and
    // negative operands; the others stay small enough to work as an index that lands in the RAM.
    for (int i = 0; i < 8; ++i)
        if (random() & 1)
            state.regs[kRegD0 + i] = random(); // data registers take any value
    state.regs[kRegPc] = kCodeAddress;
    // With the vector base at 0, exception vectors come from the random bytes at the bottom of the
    // RAM, so handler addresses are random but the same on both machines.
    state.regs[kRegVbr] = 0;
    // Supervisor or user mode at even odds, interrupt mask 7, trace off, and any mix of the flags
    // X, N, Z, V and C. User mode takes the privileged instructions to their exception.
    state.regs[kRegSr] = ((random() & 1) ? 0x2700 : 0x0700) | (random() & 0x1F);
    std::memcpy(state.ram, baseRam, kSmallRam);
    // Eight fresh bytes of extension words follow the opcode, enough for the longest 68000 form,
    // which has two long operands.
    for (uint32_t i = 2; i < 10; ++i)
        state.ram[kCodeAddress + i] = static_cast<uint8_t>(random());
    // High byte first: opcode $D03C becomes $D0 at $800 and $3C at $801.
    state.ram[kCodeAddress] = static_cast<uint8_t>(opcode >> 8);
    state.ram[kCodeAddress + 1] = static_cast<uint8_t>(opcode);
}

// Writes the state straight into the emulator's fields and the RAM buffer. Fields that depend on
// the registers are not updated by such a copy and have to be set here as well.
void Apply(CpuMachine& machine, const RandomState& state) {
    CM68kEmulator& e = machine.Emu();
    std::memcpy(e.m_regs, state.regs, sizeof e.m_regs);
    // The stack mode mirrors the supervisor bit of SR. Left over from the previous case, it could
    // disagree with the SR just copied.
    e.m_stackMode = (state.regs[kRegSr] & kSrSupervisor) ? 1 : 0;
    // The counters restart at zero, so the later comparison covers one instruction and not the sum
    // of the cases so far.
    e.m_clock = e.m_readCount = e.m_writeCount = 0;
    // The two machines live through all opcodes of a model, so flags left by one case would
    // otherwise reach the next.
    e.m_slowFlags = 0;
    std::memcpy(machine.Ram().GetBuffer(), state.ram, kSmallRam); // host order does not matter:
    // both machines get the same cells
}

TEST(ExecuteDifferential, SpecialisedHandlersMatchTheGenericExecutor) {
    // The seed differs between runs and is part of the failure text. To replay a failure, put the
    // printed number here. Opcodes without a specialised handler draw nothing, so the same states
    // come back only with the same set of handlers.
    const uint32_t seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937 random(seed);
    for (uint32_t model : {M68kModel::k68000, M68kModel::kScc68070, M68kModel::k68341}) {
        CpuMachine fast(model, kSmallRam), generic(model, kSmallRam);
        // Only the handler pointer is replaced; the other fields of a map entry stay as the
        // machine set them up.
        for (uint32_t i = 0; i < 0x10000; ++i)
            generic.Emu().m_opcodeMap[i].handler = &M68kExecuteGeneric;
        // Filled once per model and copied into each state, which saves 4096 draws per case.
        static uint8_t baseRam[kSmallRam];
        for (uint8_t& byte : baseRam)
            byte = static_cast<uint8_t>(random());
        int compared = 0;
        for (uint32_t opcode = 0; opcode < 0x10000; ++opcode) {
            // Both machines would run the same function here, and comparing it with itself proves
            // nothing.
            if (fast.Emu().m_opcodeMap[opcode].handler == &M68kExecuteGeneric)
                continue;
            ++compared;
            for (int round = 0; round < 2; ++round) {
                RandomState state;
                MakeState(random, static_cast<uint16_t>(opcode), baseRam, state);
                Apply(fast, state);
                Apply(generic, state);
                // Both machines step before the first assertion, so each has run one instruction
                // when they are compared.
                const uint32_t fastVector = fast.Step();
                const uint32_t genericVector = generic.Step();
                const CM68kEmulator& f = fast.Emu();
                const CM68kEmulator& g = generic.Emu();
                // The opcode is printed in decimal: 53308 stands for $D03C.
                const std::string where = "model " + std::to_string(model) + " opcode " +
                                          std::to_string(opcode) + " seed " + std::to_string(seed);
                // ASSERT stops the test at the first difference, since one faulty handler can
                // serve many opcodes and would flood the output.
                ASSERT_EQ(fastVector, genericVector) << where;
                // The loop covers the whole register file, so PC and SR with its flags are
                // compared along with the data and address registers.
                for (int r = 0; r < kRegisterCount; ++r)
                    ASSERT_EQ(f.m_regs[r], g.m_regs[r]) << where << " register " << r;
                ASSERT_EQ(f.m_clock, g.m_clock) << where;
                ASSERT_EQ(f.m_readCount, g.m_readCount) << where;
                ASSERT_EQ(f.m_writeCount, g.m_writeCount) << where;
                ASSERT_EQ(f.IsStopped(), g.IsStopped()) << where;
                // Comparing the whole RAM catches a write to a wrong address as well as a wrong
                // value, and covers exception frames pushed into it.
                ASSERT_EQ(std::memcmp(fast.Ram().GetBuffer(), generic.Ram().GetBuffer(), kSmallRam),
                          0)
                    << where;
            }
        }
        // Guards against an empty pass: with no specialised handlers in the map the loop would
        // skip all opcodes and no assertion would run.
        EXPECT_GT(compared, 20000) << model;
    }
}

struct RowCase {
    const char* name;
    std::vector<uint16_t> code;
    // D1 is the second operand where a row needs one. AsrLongByRegisterModulo64 shifts by 70,
    // which counts modulo 64 as 6, so $80000000 becomes $FE000000.
    uint32_t d0, d1, a0, sr;
    // Expected after one instruction.
    uint32_t expectD0, expectD1, expectA0, expectSr;
    // In these rows a word on the bus adds 4 clocks and one to its count, and a long counts as two
    // words. A byte adds the clocks but no count: MOVE.B (A7)+,D0 expects 7 + 4 clocks and 1 read,
    // the fetch alone. The zero divide row adds two vector reads and three frame writes to its
    // fetch: 7 + 5 * 4 = 27 clocks.
    uint32_t clocks, reads, writes;
};

// At $1000; A7 = $8000 (supervisor). Memory at $2000 holds $12345678 $9ABCDEF0.
const RowCase kRows[] = {
    {"AddByteImmediateWrapsWithCarryAndOverflow",
     {0xD03C, 0x0080},
     0x80,                                                               0,
     0,                                                                              0x2700,
     0x00,                                                                                               0,
     0,                                                                                                              0x2717,
     4 + 3 + 4 + 3,
     2,                                                                                                                                    0},
    {"NopCostsItsFetchAndDecode",                      {0x4E71}, 0,      0,  0,      0x2700, 0,          0,  0,      0x2700, 7,         1, 0},
    {"MoveqSignExtends",                               {0x70FF}, 0,      0,  0,      0x2700, 0xFFFFFFFF, 0,  0,      0x2708, 7,         1, 0},
    {"MoveLongFromMemoryToRegister",
     {0x2010},
     0,                                                                  0,
     0x2000,                                                                         0x2700,
     0x12345678,                                                                                         0,
     0x2000,                                                                                                         0x2700,
     7 + 8,
     3,                                                                                                                                    0},
    {"MoveWordPredecrementAddsAddressingClocks",
     {0x3020},
     0,                                                                  0,
     0x2004,                                                                         0x2700,
     0x5678,                                                                                             0,
     0x2002,                                                                                                         0x2700,
     7 + 3 + 4,
     2,                                                                                                                                    0},
    {"MoveByteFromA7PostincrementMovesByTwo",
     {0x101F},
     0,                                                                  0,
     0,                                                                              0x2700,
     0,                                                                                                  0,
     0,                                                                                                              0x2704,
     7 + 4,
     1,                                                                                                                                    0},
    {"ClrWordReadsFirst",                              {0x4250}, 0,      0,  0x2000, 0x2700, 0,          0,  0x2000, 0x2704, 7 + 4 + 4, 2, 1},
    {"AddaWordSignExtends",
     {0xD0FC, 0x8000},
     0,                                                                  0,
     0x10000,                                                                        0x2700,
     0,                                                                                                  0,
     0x8000,                                                                                                         0x2700,
     4 + 3 + 4 + 3,
     2,                                                                                                                                    0},
    {"DivuByZeroClearsFlagsAndRaises",
     {0x80C1},
     0x1234,                                                             0,
     0,                                                                              0x270F,
     0x1234,                                                                                             0,
     0,                                                                                                              0x2700,
     7 + 8 + 4 + 8,
     1 + 2,
     2 + 1                                                                                                                                  },
    {"DivuOverflowKeepsTheRegister",
     {0x80C1},
     0x00018000,                                                         1,
     0,                                                                              0x2700,
     0x00018000,                                                                                         1,
     0,                                                                                                              0x2702,
     7,                                                                                                                                 1,
     0                                                                                                                                      },
    {"DivsRoundsTowardZero",
     {0x81C1},
     static_cast<uint32_t>(-7),
     2,                                                                      0,
     0x2700,                                                                                 0xFFFFFFFD,
     2,                                                                                                      0,
     0x2708,                                                                                                                 7,
     1,                                                                                                                                    0},
    {"MovemWordLoadsSignExtendedAndEndsAfterTheWords",
     {0x4C98, 0x0101},
     0,                                                                  0,
     0x2004,                                                                         0x2700,
     0xFFFF9ABC,                                                                                         0,
     0x2008,                                                                                                         0x2700,
     7 + 4 + 4 + 4,
     4,                                                                                                                                    0},
    {"AslWordSetsOverflow",                            {0xE340}, 0x4000, 0,  0,      0x2700, 0x8000,     0,  0,      0x270A, 7,         1, 0},
    {"AsrLongByRegisterModulo64",
     {0xE2A0},
     0x80000000,                                                         70,
     0,                                                                              0x2700,
     0xFE000000,                                                                                         70,
     0,                                                                                                              0x2708,
     7,                                                                                                                                 1,
     0                                                                                                                                      },
    {"RoxlByteByZeroCopiesXIntoC",                     {0xE330}, 0x42,   0,  0,      0x2710, 0x42,       0,  0,      0x2711, 7,         1, 0},
    {"TasSetsBitSevenAfterTesting",
     {0x4AD0},
     0,                                                                  0,
     0x2008,                                                                         0x2700,
     0,                                                                                                  0,
     0x2008,                                                                                                         0x2704,
     7 + 4 + 4,
     1,                                                                                                                                    0},
    {"WordWriteToAddressRegisterSignExtends",
     {0x3040},
     0x9000,                                                             0,
     0,                                                                              0x2700,
     0x9000,                                                                                             0,
     0xFFFF9000,                                                                                                     0x2700,
     7,                                                                                                                                 1,
     0                                                                                                                                      },
};

class InstructionRowTest : public testing::TestWithParam<RowCase> {};

TEST_P(InstructionRowTest, RegistersFlagsClocksAndCounts) {
    const RowCase& c = GetParam();
    // A new machine for each row keeps memory and flags of one row out of the next.
    CpuMachine machine(M68kModel::k68000);
    machine.PokeWords(0x1000, c.code);
    machine.PokeLong(0x2000, 0x12345678);
    machine.PokeLong(0x2004, 0x9ABCDEF0);
    // TasSetsBitSevenAfterTesting reads the zero byte here and so expects Z, although the byte
    // stored has bit 7 set.
    machine.PokeLong(0x2008, 0x00000000);
    // Zero divide is vector 5, and 5 * 4 = $14.
    machine.PokeLong(0x14, 0x3000); // zero divide handler
    machine.Start(0x1000, c.sr, 0x8000);
    CM68kEmulator& e = machine.Emu();
    // Registers and counters are set after Start, so nothing that Start does to them can enter the
    // expected figures.
    e.m_regs[kRegD0] = c.d0;
    e.m_regs[kRegD0 + 1] = c.d1;
    e.m_regs[kRegA0] = c.a0;
    e.m_clock = e.m_readCount = e.m_writeCount = 0;
    machine.Step();
    // All 32 bits are compared, so an operation that wrongly touches the upper part fails. DIVS of
    // -7 by 2 leaves remainder -1 in the upper word and quotient -3 in the lower: $FFFFFFFD.
    EXPECT_EQ(e.m_regs[kRegD0], c.expectD0);
    EXPECT_EQ(e.m_regs[kRegD0 + 1], c.expectD1);
    // For MOVEM.W (A0)+,D0/A0 the final address wins over the word loaded into A0: two words from
    // $2004 end at $2008.
    EXPECT_EQ(e.m_regs[kRegA0], c.expectA0);
    // The system byte is compared too. For the flags, $80 + $80 as bytes gives 0 with carry and
    // signed overflow, so X, Z, V and C are set: $17.
    EXPECT_EQ(e.m_regs[kRegSr], c.expectSr);
    EXPECT_EQ(e.m_clock, c.clocks);
    EXPECT_EQ(e.m_readCount, c.reads);
    EXPECT_EQ(e.m_writeCount, c.writes);
}

// The row name becomes part of the test name, so googletest needs it unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Rows, InstructionRowTest, testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstructionRows, TasStoresTheBitAndByteA7MovesByTwo) {
    CpuMachine machine(M68kModel::k68000);
    machine.PokeWords(0x1000, {0x4AD0, 0x1F00}); // TAS (A0); MOVE.B D0,-(A7)
    machine.Start(0x1000, 0x2700, 0x8000);
    machine.Emu().m_regs[kRegA0] = 0x2008;
    machine.Step();
    // TAS stores the old byte with bit 7 set. Nothing was poked at $2008, so $80 also relies on
    // the new machine's RAM reading zero there.
    EXPECT_EQ(machine.Ram().PeekByte(0x2008), 0x80);
    machine.Step();
    // The second step follows the two-byte TAS. A byte push through A7 moves it by 2 and not 1,
    // which keeps the stack pointer even: $8000 becomes $7FFE.
    EXPECT_EQ(machine.Emu().m_regs[kRegA7], 0x7FFEu);
}

} // namespace
