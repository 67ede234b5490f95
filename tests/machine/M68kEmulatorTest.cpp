// The machine container: registration tables and the bus (fast path, slow path, devices,
// rights, counters, traces).
#include "MachineTestSupport.h"

#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kDevice.h"
#include "machine/bus/M68kMemory.h"
#include "machine/bus/M68kProcessor.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kEmulator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// A device that records every register access and answers reads from a value it is given.
class ScriptDevice : public CM68kDevice {
  public:
    struct Call {
        char kind; // 'b', 'w', 'l' read; 'B', 'W', 'L' write
        uint32_t offset;
        uint32_t value;
    };
    // A mask of 0xFFFFFF00 gives a window of 256 bytes, and an address within it reaches the
    // operations below as its low 8 bits, 0x300004 as offset 4.
    explicit ScriptDevice(uint32_t base, uint32_t mask, const char* name = "dev") {
        SetName(name);
        SetBase(base);
        SetMask(mask);
    }
    uint8_t ReadByte(uint32_t offset) override {
        calls.push_back({'b', offset, 0});
        // A byte read picks the byte of answer that a big-endian long would have at that offset:
        // with 0x11223344, offset 2 shifts by 8 and gives 0x33, offset 3 shifts by 0 and gives
        // 0x44.
        return static_cast<uint8_t>(answer >> (8 * (3 - (offset & 3))));
    }
    uint16_t ReadWord(uint32_t offset) override {
        // The fault comes before the call is recorded, so a failed read leaves calls empty. Of the
        // operations here only word reads look at fail.
        if (fail)
            RaiseBusError();
        calls.push_back({'w', offset, 0});
        return static_cast<uint16_t>(answer);
    }
    uint32_t ReadLong(uint32_t offset) override {
        calls.push_back({'l', offset, 0});
        return answer;
    }
    void WriteByte(uint32_t offset, uint8_t value) override {
        calls.push_back({'B', offset, value});
    }
    void WriteWord(uint32_t offset, uint16_t value) override {
        calls.push_back({'W', offset, value});
    }
    void WriteLong(uint32_t offset, uint32_t value) override {
        calls.push_back({'L', offset, value});
    }
    const RegisterDescription* GetRegisterTable() override {
        static const RegisterDescription kTable[] = {
            {0x0, 0x1A, "CSR",   "Control and status"},
            {0x4, 0x1A, "DATA",  "Data"              },
            {0,   0,    nullptr, nullptr             },
        };
        return kTable;
    }
    std::vector<Call> calls;
    uint32_t answer = 0;
    bool fail = false;
};

class BusTest : public ::testing::Test {
  protected:
    // Each test starts with 64 KB of RAM at address 0. The emulator is handed a plain pointer,
    // while m_ram keeps the ownership.
    void SetUp() override {
        TraceLevelGuard::Quiet();
        m_ram = MakeMemory(0, 0x10000);
        ASSERT_TRUE(m_emu.InstallMemory(m_ram.get()));
    }

    // Runs an access and returns the exception it raised (vector 0 when none).
    template <class F> CM68kException Fault(F&& access) {
        try {
            access();
        } catch (const CM68kException& fault) {
            return fault;
        }
        return CM68kException{};
    }

    TraceLevelGuard m_levels;
    CM68kEmulator m_emu;
    std::unique_ptr<CM68kMemory> m_ram;
};

TEST_F(BusTest, CountsAndClocksByAccessKind) {
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t reads, writes, clocks;
    };
    // Counts are in words, so a byte read adds none although it takes 4 clocks, and a long adds
    // two and takes 8.
    const Case cases[] = {
        {"byte read counts no word",                AccessFlags::kReadByte,                          0, 0, 4},
        {"word read",                               AccessFlags::kReadWord,                          1, 0, 4},
        {"long read counts two words and 8 clocks", AccessFlags::kReadLong,                          2, 0, 8},
        {"word write",                              AccessFlags::kWriteWord,                         0, 1, 4},
        {"long write",                              AccessFlags::kWriteLong,                         0, 2, 8},
        {"peek is neither counted nor timed",       AccessFlags::kReadLong | AccessFlags::kPeek,     0, 0, 0},
        {"no-count is neither counted nor timed",   AccessFlags::kWriteWord | AccessFlags::kNoCount,
         0,                                                                                             0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t reads = m_emu.m_readCount, writes = m_emu.m_writeCount;
        const uint32_t clock = m_emu.m_clock;
        m_emu.Access(0x100, c.flags, 0);
        EXPECT_EQ(m_emu.m_readCount - reads, c.reads);
        EXPECT_EQ(m_emu.m_writeCount - writes, c.writes);
        EXPECT_EQ(m_emu.m_clock - clock, c.clocks);
    }
}

TEST_F(BusTest, PeekModeWordStopsCountingForEveryAccess) {
    // The mode applies to later accesses until it is cleared, without the callers passing a flag;
    // the two accesses here would otherwise cost 8 + 4 clocks.
    m_emu.SetAccessMode(AccessFlags::kPeek);
    m_emu.ReadLong(0x100);
    m_emu.WriteWord(0x102, 5);
    EXPECT_EQ(m_emu.m_clock, 0u);
    EXPECT_EQ(m_emu.m_readCount + m_emu.m_writeCount, 0u);
    m_emu.SetAccessMode(0);
    m_emu.ReadLong(0x100);
    EXPECT_EQ(m_emu.m_clock, 8u);
}

TEST_F(BusTest, OddWordWithAlignmentCheckIsAnAddressErrorAfterCountingBeforeClocking) {
    const CM68kException fault = Fault([&] { m_emu.ReadWord(0x101); });
    EXPECT_EQ(fault.vector, 3u);
    EXPECT_EQ(fault.address, 0x101u);
    EXPECT_TRUE(fault.accessFlags & AccessFlags::kAddressError);
    // The read is counted before the alignment check throws and the clocks are added after it, so
    // one count stands against zero clocks.
    EXPECT_EQ(m_emu.m_readCount, 1u);
    EXPECT_EQ(m_emu.m_clock, 0u);
}

TEST_F(BusTest, BytesAreTheHalvesOfBigEndianCells) {
    m_emu.WriteWord(0x200, 0x1234);
    // The even address is the high half of the cell, whatever the byte order of the host; cell
    // 0x100 of the buffer holds the word at 0x200.
    EXPECT_EQ(m_emu.ReadDataByte(0x200), 0x12u);
    EXPECT_EQ(m_emu.ReadDataByte(0x201), 0x34u);
    m_emu.WriteDataByte(0x201, 0xAB);
    EXPECT_EQ(m_emu.ReadWord(0x200), 0x12ABu);
    m_emu.WriteDataByte(0x200, 0xCD);
    EXPECT_EQ(m_emu.ReadWord(0x200), 0xCDABu);
    EXPECT_EQ(m_ram->GetBuffer()[0x100], 0xCDAB);
}

TEST_F(BusTest, LongAcrossTwoMemoriesUsesTheSplitPathAndIsTracedOnce) {
    auto upper = MakeMemory(0x10000, 0x10000, 0x18, "upper");
    ASSERT_TRUE(m_emu.InstallMemory(upper.get()));
    // The long starts in the last cell of the lower memory, index 0x7FFF, and ends in the first
    // cell of the upper one. No single pointer can cover both buffers, so the two words are moved
    // separately.
    m_emu.WriteLong(0xFFFE, 0x11223344);
    EXPECT_EQ(m_ram->GetBuffer()[0x7FFF], 0x1122);
    EXPECT_EQ(upper->GetBuffer()[0], 0x3344);
    EXPECT_EQ(m_emu.ReadLong(0xFFFE), 0x11223344u);

    MessageCapture capture;
    // Raised after the accesses above, so the capture holds just the next read: one long line, not
    // one line per word.
    SetTraceCategoryLevel(kTraceMem, 2);
    EXPECT_EQ(m_emu.ReadLong(0xFFFE), 0x11223344u);
    EXPECT_EQ(capture.Text(), "RD.L 0000FFFE => 11223344\n");
}

TEST_F(BusTest, AddressAbove24BitsIsFoldedAndTracedAliased) {
    m_emu.WriteWord(0x300, 0x5678);
    // With 24 address bits 0x01000300 becomes 0x300. Folding by itself does not ask for a stop;
    // the watch flag is set when the line about it is traced, as the second half shows.
    EXPECT_EQ(m_emu.ReadWord(0x01000300), 0x5678u);
    EXPECT_FALSE(m_emu.m_slowFlags & M68kSlow::kWatchHit); // not traced: no stop

    MessageCapture capture;
    SetTraceCategoryLevel(kTraceErr, 2);
    EXPECT_EQ(m_emu.ReadWord(0xFF000300), 0x5678u);
    EXPECT_EQ(capture.Text(), "RD.W FF000300 => ALIASED\n");
    EXPECT_TRUE(m_emu.m_slowFlags & M68kSlow::kWatchHit);
}

TEST_F(BusTest, RightsOfMemories) {
    struct Case {
        const char* name;
        uint32_t rights;
        bool supervisor;
        uint32_t flags;
        uint32_t vector; // 0: the access passes
    };
    // A missing right gives a bus error, except that a sink lets the write pass and drops it.
    // Supervisor memory needs the S bit of SR, while memory with no rights refuses the supervisor
    // as well.
    const Case cases[] = {
        {"read of read-only",                    AccessFlags::kRead,                      false, AccessFlags::kReadWord,  0},
        {"write to read-only",                   AccessFlags::kRead,                      false, AccessFlags::kWriteWord, 2},
        {"write to read-only sink is dropped",   AccessFlags::kRead | AccessFlags::kSink, false,
         AccessFlags::kWriteWord,                                                                                         0},
        {"read of write-only",                   AccessFlags::kWrite,                     false, AccessFlags::kReadWord,  2},
        {"user read of supervisor memory",       0x18 | AccessFlags::kSupervisor,         false,
         AccessFlags::kReadWord,                                                                                          2},
        {"supervisor read of supervisor memory", 0x18 | AccessFlags::kSupervisor,         true,
         AccessFlags::kReadWord,                                                                                          0},
        {"off",                                  0,                                       true,  AccessFlags::kReadWord,  2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CM68kEmulator emu;
        auto memory = MakeMemory(0x40000, 0x1000, c.rights);
        memory->GetBuffer()[0] = 0x4242;
        ASSERT_TRUE(emu.InstallMemory(memory.get()));
        emu.m_regs[kRegSr] = c.supervisor ? 0x2700 : 0;
        const CM68kException fault = Fault([&] {
            // For a write to memory Access returns the cell and the caller stores the value in it.
            // A sink therefore has to return some other cell, or the store below would change the
            // 0x4242.
            uint16_t* cell = emu.Access(0x40000, c.flags, 0x1111);
            if (c.flags & AccessFlags::kWrite)
                *cell = 0x1111;
        });
        EXPECT_EQ(fault.vector, c.vector);
        if ((c.flags & AccessFlags::kWrite) && c.vector == 0 && (c.rights & AccessFlags::kSink)) {
            EXPECT_EQ(memory->GetBuffer()[0], 0x4242) << "the dropped write must not land";
        }
    }
}

TEST_F(BusTest, UnmappedReadIsABusErrorUnlessThePcIsInTheT7gModule) {
    const CM68kException fault = Fault([&] { m_emu.ReadWord(0x500000); });
    EXPECT_EQ(fault.vector, 2u);
    EXPECT_EQ(fault.address, 0x500000u);
    EXPECT_TRUE(fault.accessFlags & AccessFlags::kBusError);

    // The module covers 0x1000 to 0x17FF. While the PC is inside it, as at 0x1400, an unmapped
    // read passes without a fault.
    m_emu.AddModule(0x1000, 0x800, "cdi_t7g", 1, 0);
    m_emu.m_regs[kRegPc] = 0x1400;
    EXPECT_EQ(Fault([&] { m_emu.ReadWord(0x500000); }).vector, 0u);
    EXPECT_EQ(Fault([&] { m_emu.WriteWord(0x500000, 1); }).vector, 2u) << "writes still fail";
    m_emu.m_regs[kRegPc] = 0x1800; // just past the module
    EXPECT_EQ(Fault([&] { m_emu.ReadWord(0x500000); }).vector, 2u);
}

TEST_F(BusTest, AccessJustBelowAMemoryStartingMidPageDoesNotWrapIntoIt) {
    auto memory = MakeMemory(0x30004, 0x100, 0x18, "mid");
    ASSERT_TRUE(m_emu.InstallMemory(memory.get()));
    // 0x30000 minus the base is 0xFFFFFFFC in 32 bits, and adding the 4 bytes of the access wraps
    // to 0. A range check on that sum alone would take the address for one inside the memory.
    EXPECT_EQ(Fault([&] { m_emu.ReadLong(0x30000); }).vector, 2u);
    EXPECT_EQ(Fault([&] { m_emu.ReadWord(0x30002); }).vector, 2u);
    m_emu.WriteWord(0x30004, 0x7777);
    EXPECT_EQ(memory->GetBuffer()[0], 0x7777);
}

TEST_F(BusTest, TwoMemoriesSharingAPageStayReachable) {
    // Both memories lie within one 64 KB stretch, so finding the page is not enough to know the
    // memory. Offset 0x10 in either one is cell 8.
    auto low = MakeMemory(0x20000, 0x8000, 0x18, "low");
    auto high = MakeMemory(0x28000, 0x8000, 0x18, "high");
    ASSERT_TRUE(m_emu.InstallMemory(low.get()));
    ASSERT_TRUE(m_emu.InstallMemory(high.get()));
    m_emu.WriteWord(0x20010, 0x1111);
    m_emu.WriteWord(0x28010, 0x2222);
    EXPECT_EQ(low->GetBuffer()[8], 0x1111);
    EXPECT_EQ(high->GetBuffer()[8], 0x2222);
    EXPECT_EQ(m_emu.FindMemoryByAddress(0x20010), low.get());
    EXPECT_EQ(m_emu.FindMemoryByAddress(0x28010), high.get());

    ASSERT_TRUE(m_emu.RemoveMemory(high.get()));
    EXPECT_EQ(m_emu.ReadWord(0x20010), 0x1111u) << "the page must fall back to the other memory";
    EXPECT_EQ(Fault([&] { m_emu.ReadWord(0x28010); }).vector, 2u);
}

TEST_F(BusTest, DeviceWindowReachesTheRegisterOperations) {
    ScriptDevice device(0x300000, 0xFFFFFF00);
    ASSERT_TRUE(m_emu.InstallDevice(&device));
    device.answer = 0xBEEF;
    EXPECT_EQ(m_emu.ReadWord(0x300004), 0xBEEFu);
    m_emu.WriteLong(0x300008, 0xCAFEF00D);
    ASSERT_EQ(device.calls.size(), 2u);
    EXPECT_EQ(device.calls[0].kind, 'w');
    EXPECT_EQ(device.calls[0].offset, 4u);
    EXPECT_EQ(device.calls[1].kind, 'L');
    EXPECT_EQ(device.calls[1].value, 0xCAFEF00Du);
    device.answer = 0x5A5A5A5A;
    EXPECT_EQ(m_emu.ReadDataByte(0x300001), 0x5Au) << "a device byte answers in either half";
    EXPECT_EQ(m_emu.ReadDataByte(0x300000), 0x5Au);
}

TEST_F(BusTest, DeviceFaultsBecomeBusErrorsOfTheRealAccess) {
    ScriptDevice device(0x300000, 0xFFFFFF00);
    device.SetRights(AccessFlags::kRead);
    ASSERT_TRUE(m_emu.InstallDevice(&device));
    // The device raises its fault without an address; what the caller catches has 0x300002 and the
    // bus error bit filled in by the bus.
    device.fail = true;
    CM68kException fault = Fault([&] { m_emu.ReadWord(0x300002); });
    EXPECT_EQ(fault.vector, 2u);
    EXPECT_EQ(fault.address, 0x300002u);
    EXPECT_TRUE(fault.accessFlags & AccessFlags::kBusError);
    fault = Fault([&] { m_emu.WriteWord(0x300002, 1); });
    EXPECT_EQ(fault.vector, 2u) << "the window is read-only";
    // The read failed before it was recorded, and the write was refused by the rights before it
    // reached the device.
    EXPECT_TRUE(device.calls.empty());
}

TEST_F(BusTest, The68008SplitsDeviceWordsAndLongsIntoBytesHighFirst) {
    m_emu.m_modelFlags = M68kModel::k68008;
    ScriptDevice device(0x300000, 0xFFFFFF00);
    ASSERT_TRUE(m_emu.InstallDevice(&device));
    device.answer = 0x11223344;
    // Two byte reads at offsets 2 and 3 answer 0x33 and 0x44, and the first becomes the high half.
    EXPECT_EQ(m_emu.ReadWord(0x300002), 0x3344u);
    m_emu.WriteLong(0x300004, 0xA1B2C3D4);
    const std::vector<std::pair<char, uint32_t>> expected = {
        {'b', 2   },
        {'b', 3   },
        {'B', 0xA1},
        {'B', 0xB2},
        {'B', 0xC3},
        {'B', 0xD4}
    };
    ASSERT_EQ(device.calls.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(device.calls[i].kind, expected[i].first) << i;
        if (device.calls[i].kind == 'B')
            EXPECT_EQ(device.calls[i].value, expected[i].second) << i;
        else
            EXPECT_EQ(device.calls[i].offset, expected[i].second) << i;
    }
    EXPECT_EQ(m_emu.ReadLong(0x100), 0xFFFFFFFFu) << "memories are not split";
}

TEST_F(BusTest, Scc68070OnChipWindowAnswersSupervisorAccessesOnly) {
    m_emu.m_modelFlags = M68kModel::kScc68070;
    ScriptDevice device(0x80F02000, 0xFFFFF000, "onchip");
    ASSERT_TRUE(m_emu.InstallDevice(&device));
    device.answer = 0x1234;
    m_emu.m_regs[kRegSr] = 0x2700;
    // The window lies above the 24-bit range, so the address must reach it whole: folded it would
    // be 0xF02010, where nothing is installed.
    EXPECT_EQ(m_emu.ReadWord(0x80F02010), 0x1234u);
    m_emu.m_regs[kRegSr] = 0;
    EXPECT_EQ(Fault([&] { m_emu.ReadWord(0x80F02010); }).vector, 2u);
    // The user access raises the error without calling the device, so the one recorded call is the
    // supervisor read.
    EXPECT_EQ(device.calls.size(), 1u);
}

TEST_F(BusTest, DeviceWriteRightSendsWritesThroughTheMemorysRegisterPath) {
    // The two rights split the paths: reads go straight to the cells, writes go through the
    // register operations, and that is where the modified byte is set.
    auto nvram = MakeMemory(0x50000, 0x100, AccessFlags::kRead | AccessFlags::kDeviceWrite, "nv");
    nvram->SetMask(0xFFFFFF00);
    uint8_t modified = 0;
    // The memory gets the address of this local byte and sets it to 1 on a write; clearing it is
    // left to the owner, as done below before the read.
    nvram->SetModifiedFlag(&modified);
    ASSERT_TRUE(m_emu.InstallMemory(nvram.get()));
    m_emu.WriteWord(0x50010, 0x1357);
    EXPECT_EQ(modified, 1);
    EXPECT_EQ(m_emu.ReadWord(0x50010), 0x1357u);
    modified = 0;
    m_emu.ReadWord(0x50012);
    EXPECT_EQ(modified, 0) << "reads take the fast path";
}

// The stack operations move A7 by whole words and longs; a byte is pushed as a word with a zero
// high half, and an odd A7 is an address error.
TEST_F(BusTest, StackOperations) {
    CM68kEmulator& e = m_emu;
    e.m_regs[kRegA7] = 0x1000;
    e.PushLong(0x12345678);
    e.PushWord(0xABCD);
    // A pushed byte is cut to 8 bits and takes a whole word, so 0x1EF is stored as 0x00EF and A7
    // moves by 2. The three pushes take 4 + 2 + 2 bytes, from 0x1000 down to 0x0FF8.
    e.PushByte(0x1EF);
    EXPECT_EQ(e.m_regs[kRegA7], 0x0FF8u);
    EXPECT_EQ(e.ReadWord(0x0FF8), 0x00EFu);
    EXPECT_EQ(e.ReadWord(0x0FFA), 0xABCDu);
    e.WriteWord(0x0FF8, 0x7F80);
    EXPECT_EQ(e.PopByte(), 0x80u) << "the low byte of the popped word";
    EXPECT_EQ(e.PopWord(), 0xABCDu);
    EXPECT_EQ(e.PopLong(), 0x12345678u);
    EXPECT_EQ(e.m_regs[kRegA7], 0x1000u);
    e.m_regs[kRegA7] = 0x1001;
    EXPECT_EQ(Fault([&] { e.PushWord(1); }).vector, 3u);
}

TEST_F(BusTest, AccessTraceLines) {
    ScriptDevice device(0x300000, 0xFFFFFF00);
    ASSERT_TRUE(m_emu.InstallDevice(&device));
    device.SetAccessTraceLevel(2);
    device.answer = 0xABABABAB;
    struct Case {
        const char* name;
        bool supervisor;
        std::function<void()> access;
        const char* line;
    };
    const Case cases[] = {
        {"supervisor word write", true,  [&] { m_emu.WriteWord(0x100, 0x1234); },
         "WR.W 00000100 <= 1234 [S]\n"                                                                                      },
        {"program long read",     true,  [&] { m_emu.Access(0x100, AccessFlags::kProgramLong, 0); },
         "RD.L 00000100 => 1234FFFF [SI]\n"                                                                                 },
        {"user byte read",        false, [&] { m_emu.ReadDataByte(0x101); },                         "RD.B 00000101 => 34\n"},
        {"device register",       false, [&] { m_emu.ReadDataByte(0x300004); },
         "RD.B 00300004 => AB dev.DATAH\n"                                                                                  },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_emu.m_regs[kRegSr] = c.supervisor ? 0x2000 : 0;
        SetTraceCategoryLevel(kTraceMem, 2);
        SetTraceCategoryLevel(kTraceDev, 2);
        MessageCapture capture;
        c.access();
        EXPECT_EQ(capture.Text(), c.line);
    }
    struct FaultCase {
        const char* name;
        std::function<void()> access;
        uint32_t vector;
        const char* line;
    };
    // A failed read has no value to show, so the error stands in its place; a write knows its
    // value and prints it before the error. The sink bit in the flags adds a mark and does not
    // save an unmapped write from the bus error. The trace levels are still those set in the loop
    // above.
    const FaultCase faults[] = {
        {"bus error: no value after an error",       [&] { m_emu.ReadWord(0x600000); },       2,
         "RD.W 00600000 => BUS ERROR\n"         },
        {"address error of a write keeps the value", [&] { m_emu.WriteWord(0x101, 0xBEEF); }, 3,
         "WR.W 00000101 <= BEEF ADDRESS ERROR\n"},
        {"an access carrying the sink bit",
         [&] { m_emu.Access(0x600000, AccessFlags::kWriteByte | AccessFlags::kSink, 0x12); }, 2,
         "WR.B 00600000 <= 12 BUS ERROR SINK\n" },
    };
    for (const FaultCase& c : faults) {
        SCOPED_TRACE(c.name);
        m_emu.m_regs[kRegSr] = 0;
        MessageCapture capture;
        EXPECT_EQ(Fault(c.access).vector, c.vector);
        EXPECT_EQ(capture.Text(), c.line);
    }
}

// The parts of an access line that the bus paths above do not reach: acknowledge cycles,
// MMU errors, the folded-address mark with the stop it asks for, accesses without a direction or
// size, and every bracketed mark.
TEST_F(BusTest, AccessLineFormat) {
    struct Case {
        uint32_t address, flags, value;
        const char* line;
        bool stops; // the line asks the run loop to stop
    };
    using F = AccessFlags;
    // Digits follow the size: a word prints four, so 0x19 becomes 0019, and without a size the
    // mark is ? and the value is cut to a byte, 0x1FF to FF. The bracketed letters have the fixed
    // order S, I, M, D for supervisor, program, marked and peek.
    const Case cases[] = {
        {0x00FFFFF6, F::kInterruptAck | F::kWord,                                         0x19,       "IACK.W 00FFFFF6 <= 0019",           false},
        {0x00001000, F::kReadWord | F::kMmuError,                                         0x1234,     "RD.W 00001000 => MMU ERROR",        false},
        {0x01001000, F::kWriteLong | F::kAliased,                                         0x12345678, "WR.L 01001000 <= 12345678 ALIASED",
         true                                                                                                                                   },
        {0x00000010, 0,                                                                   0x1FF,      "(UNKNOWN).? 00000010 <= FF",        false},
        {0x00000011, F::kReadByte | F::kSupervisor | F::kProgram | F::kMarked | F::kPeek, 0x5A,
         "RD.B 00000011 => 5A [SIMD]",                                                                                                     false},
        {0x00000012, F::kReadWord | F::kMarked,                                           0xBEEF,     "RD.W 00000012 => BEEF [M]",         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CM68kEmulator emu;
        CStringFormatter out;
        emu.FormatAccess(out, nullptr, c.address, c.flags, c.value);
        EXPECT_STREQ(out.GetText().GetText(), c.line);
        EXPECT_EQ((emu.m_slowFlags & M68kSlow::kWatchHit) != 0, c.stops);
    }
}

TEST(EmulatorTables, OverflowsPrintTheirMessages) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CM68kEmulator emu;
    MessageCapture capture;

    std::vector<std::unique_ptr<CM68kHandler>> handlers;
    // One object more than the table has slots; the last one is there to be refused.
    for (int i = 0; i <= kHandlerSlots; ++i)
        handlers.push_back(std::make_unique<CM68kHandler>());
    for (int i = 0; i < kHandlerSlots; ++i)
        EXPECT_TRUE(emu.InstallHandler(handlers[i].get()));
    EXPECT_FALSE(emu.InstallHandler(handlers[kHandlerSlots].get()));

    std::vector<std::unique_ptr<ScriptDevice>> devices;
    // The windows lie side by side, 0x100 apart with 256 bytes each, so the last device is refused
    // for want of a slot and not for a conflict.
    for (int i = 0; i <= kDeviceSlots; ++i)
        devices.push_back(std::make_unique<ScriptDevice>(0x400000 + 0x100 * i, 0xFFFFFF00, "d"));
    for (int i = 0; i < kDeviceSlots; ++i)
        EXPECT_TRUE(emu.InstallDevice(devices[i].get()));
    EXPECT_FALSE(emu.InstallDevice(devices[kDeviceSlots].get()));

    std::vector<std::unique_ptr<CM68kMemory>> memories;
    for (int i = 0; i <= kMemorySlots; ++i)
        memories.push_back(MakeMemory(0x10000 * i, 0x10000));
    for (int i = 0; i < kMemorySlots; ++i)
        EXPECT_TRUE(emu.InstallMemory(memories[i].get()));
    EXPECT_FALSE(emu.InstallMemory(memories[kMemorySlots].get()));

    std::vector<std::unique_ptr<CM68kProcessor>> processors;
    for (int i = 0; i <= kProcessorSlots; ++i)
        processors.push_back(std::make_unique<CM68kProcessor>());
    for (int i = 0; i < kProcessorSlots; ++i)
        EXPECT_TRUE(emu.InstallProcessor(processors[i].get()));
    EXPECT_FALSE(emu.InstallProcessor(processors[kProcessorSlots].get()));

    EXPECT_EQ(capture.Text(), "Out of handler table entries\n"
                              "Out of device table entries\n"
                              "Out of memory table entries\n"
                              "Out of processor table entries\n");
}

TEST(EmulatorTables, ConflictsAndWhatIsNoConflict) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    struct Case {
        const char* name;
        uint32_t baseA, maskA, baseB, maskB;
        bool conflict;
    };
    // Containment counts as a conflict in either direction; touching windows do not. Base
    // 0xFFFFFFFF with mask 0 means no window, and such a device clashes neither with another of
    // its kind nor with a real window.
    const Case cases[] = {
        {"same window",                  0x1000,     0xFFFFFF00, 0x1000,     0xFFFFFF00, true },
        {"new window inside the old",    0x1000,     0xFFFFF000, 0x1100,     0xFFFFFF00, true },
        {"new window around the old",    0x1100,     0xFFFFFF00, 0x1000,     0xFFFFF000, true },
        {"neighbouring windows",         0x1000,     0xFFFFFF00, 0x1100,     0xFFFFFF00, false},
        {"two devices without a window", 0xFFFFFFFF, 0,          0xFFFFFFFF, 0,          false},
        {"windowless beside a window",   0xFFFFFFFF, 0,          0x1000,     0xFFFFFF00, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CM68kEmulator emu;
        ScriptDevice a(c.baseA, c.maskA, "first");
        ScriptDevice b(c.baseB, c.maskB, "second");
        MessageCapture capture;
        ASSERT_TRUE(emu.InstallDevice(&a));
        EXPECT_EQ(emu.InstallDevice(&b), !c.conflict);
        if (c.conflict) {
            char line[80];
            // The message names the device already installed and its base, so in the third row it
            // says $1100 and not the $1000 of the newcomer.
            std::snprintf(line, sizeof line, "Conflict with device first at $%x\n", c.baseA);
            EXPECT_EQ(capture.Text(), line);
        }
    }

    CM68kEmulator emu;
    auto ram = MakeMemory(0, 0x10000, 0x18, "ram");
    auto next = MakeMemory(0x10000, 0x10000, 0x18, "next");
    // Starts two bytes before the end of next at 0x20000, so an overlap of a single word is enough
    // to be refused.
    auto overlap = MakeMemory(0x1FFFE, 0x10, 0x18, "overlap");
    MessageCapture capture;
    EXPECT_TRUE(emu.InstallMemory(ram.get()));
    EXPECT_TRUE(emu.InstallMemory(next.get())) << "adjacent memories do not overlap";
    EXPECT_FALSE(emu.InstallMemory(overlap.get()));
    EXPECT_EQ(capture.Text(), "Conflict with memory next at $10000\n");
    EXPECT_EQ(emu.FindMemoryByName("next"), next.get());
    EXPECT_EQ(emu.FindMemoryByName("overlap"), nullptr);
}

TEST(EmulatorTables, HandlersCannotBeInstalledTwice) {
    TraceLevelGuard levels;
    CM68kEmulator emu;
    CM68kHandler handler;
    handler.SetName("hook");
    MessageCapture capture;
    EXPECT_TRUE(emu.InstallHandler(&handler));
    // Installing sets the back pointer to the emulator and removing clears it. The failed second
    // install adds no entry, since one removal is enough to make the next one fail.
    EXPECT_EQ(handler.GetEmulator(), &emu);
    EXPECT_FALSE(emu.InstallHandler(&handler));
    EXPECT_EQ(capture.Text(), "Handler hook already installed\n");
    EXPECT_TRUE(emu.RemoveHandler(&handler));
    EXPECT_EQ(handler.GetEmulator(), nullptr);
    EXPECT_FALSE(emu.RemoveHandler(&handler));
}

TEST(EmulatorTables, DeviceLookups) {
    CM68kEmulator emu;
    ScriptDevice a(0x1000, 0xFFFFFF00, "alpha");
    ScriptDevice b(0x2000, 0xFFFFFF00, "beta");
    ClassRecord record{nullptr, 0xD, "script", "Script", nullptr, {0}};
    a.SetClass(&record);
    b.SetClass(&record);
    ASSERT_TRUE(emu.InstallDevice(&a));
    ASSERT_TRUE(emu.InstallDevice(&b));
    EXPECT_EQ(emu.FindDeviceByBase(0x2000), &b);
    // The lookup wants the exact base; 0x2004 lies inside the window of beta and still finds
    // nothing.
    EXPECT_EQ(emu.FindDeviceByBase(0x2004), nullptr);
    EXPECT_EQ(emu.FindDeviceByName("alpha"), &a);
    EXPECT_EQ(emu.FindDeviceByName("Alpha"), nullptr);
    // The number counts matching devices from 0, so 1 is the second one in the table; once alpha
    // is removed, beta moves up to 0.
    EXPECT_EQ(emu.FindDeviceByClass(&record, 1), &b);
    EXPECT_EQ(emu.FindDeviceByClass(&record, 2), nullptr);
    EXPECT_EQ(emu.GetDevice(25), nullptr);
    ASSERT_TRUE(emu.RemoveDevice(&a));
    EXPECT_EQ(emu.FindDeviceByClass(&record, 0), &b);
}

// A processor with a fixed range.
class RangeProcessor : public CM68kProcessor {
  public:
    RangeProcessor(uint16_t first, uint16_t last) {
        // AddOpcode widens the range to take in the new opcode, so giving the two ends covers
        // everything between them: 0xA010 is found though it was not added itself.
        AddOpcode(first);
        AddOpcode(last);
    }
};

TEST(EmulatorTables, ProcessorForOpcode) {
    CM68kEmulator emu;
    RangeProcessor lineA(0xA000, 0xA0FF);
    RangeProcessor trap(0x4E40, 0x4E40);
    ASSERT_TRUE(emu.InstallProcessor(&lineA));
    ASSERT_TRUE(emu.InstallProcessor(&trap));
    EXPECT_EQ(emu.FindProcessorForOpcode(0xA010), &lineA);
    EXPECT_EQ(emu.FindProcessorForOpcode(0x4E40), &trap);
    EXPECT_EQ(emu.FindProcessorForOpcode(0x4E41), nullptr);
    EXPECT_EQ(emu.FindProcessorForOpcode(0xA100), nullptr);
    // The processor works on the emulator's own register array while it is installed, and the
    // pointer is null again after removal.
    EXPECT_EQ(lineA.GetRegisters(), emu.m_regs);

    ASSERT_TRUE(emu.RemoveProcessor(&lineA));
    EXPECT_EQ(lineA.GetRegisters(), nullptr);
    EXPECT_EQ(emu.FindProcessorForOpcode(0xA010), nullptr);
    // The range of lineA still grows to 0xA1FF here, and the later install enters the wider range.
    lineA.AddOpcode(0xA1FF); // not installed: no table update
    EXPECT_EQ(emu.FindProcessorForOpcode(0xA1FF), nullptr);
    ASSERT_TRUE(emu.InstallProcessor(&lineA));
    trap.AddOpcode(0x4E4F); // installed: the table follows
    EXPECT_EQ(emu.FindProcessorForOpcode(0x4E4F), &trap);
    EXPECT_EQ(emu.FindProcessorForOpcode(0xA1FF), &lineA);
}

TEST(EmulatorTables, MemoryPointerGivesTheBytesLeft) {
    CM68kEmulator emu;
    auto rom = MakeMemory(0x180000, 0x1000, AccessFlags::kRead, "rom");
    ASSERT_TRUE(emu.InstallMemory(rom.get()));
    uint32_t left = 0;
    // 0x10 bytes into the memory is cell 8, and 0x1000 - 0x10 leaves 0xFF0 bytes to its end.
    EXPECT_EQ(emu.GetMemoryPointer(0x180010, AccessFlags::kRead, 2, &left), rom->GetBuffer() + 8);
    EXPECT_EQ(left, 0xFF0u);
    // Null answers a missing right, a range that runs past the last byte and an address below the
    // base.
    EXPECT_EQ(emu.GetMemoryPointer(0x180010, AccessFlags::kWrite, 2), nullptr);
    EXPECT_EQ(emu.GetMemoryPointer(0x180FFF, AccessFlags::kRead, 2), nullptr);
    EXPECT_EQ(emu.GetMemoryPointer(0x17FFFF, AccessFlags::kRead, 1), nullptr);
}

// Records its name in a shared log when the bus is reset.
template <class Base> class ResetRecorder : public Base {
  public:
    // The this-> is required: Base is a template parameter, so the compiler does not look for an
    // unqualified SetName in it.
    ResetRecorder(const char* name, std::string& log) : m_log(log) { this->SetName(name); }
    void Reset() override { m_log += this->GetName().GetText(); }

  private:
    // A reference to the string of the test, which therefore has to outlive the recorders; all of
    // them append to it and so record their order.
    std::string& m_log;
};

TEST(EmulatorState, BusResetReachesDevicesThenProcessorsThenHandlers) {
    TraceLevelGuard levels;
    CM68kEmulator emu;
    std::string log;
    ResetRecorder<CM68kHandler> handler("h", log);
    ResetRecorder<CM68kProcessor> processor("p", log);
    // The device second is installed before first, so the log starts with 21. Handler and
    // processor go in before the devices and are still reset after them, so the order between the
    // kinds comes from BusReset and not from installation.
    ResetRecorder<CM68kDevice> second("2", log), first("1", log);
    ASSERT_TRUE(emu.InstallHandler(&handler));
    ASSERT_TRUE(emu.InstallProcessor(&processor));
    ASSERT_TRUE(emu.InstallDevice(&second));
    ASSERT_TRUE(emu.InstallDevice(&first));
    SetTraceCategoryLevel(kTraceDev, 0);
    MessageCapture capture;
    emu.BusReset();
    EXPECT_EQ(log, "21ph") << "devices in table order, then processors, then handlers";
    EXPECT_EQ(capture.Text(), "BUS RESET\n");
}

TEST(EmulatorState, ConstructionAndSrMask) {
    CM68kEmulator emu;
    EXPECT_EQ(emu.m_regs[kRegD0], 0xFFFFFFFFu);
    EXPECT_EQ(emu.m_regs[kRegSr], 0u);
    EXPECT_EQ(emu.m_lastClocks, -1);
    EXPECT_EQ(emu.GetNextPollDue(), 0x7FFFFFFFu);
    // Slot 14 is the highest one; 256 is one above the last 68000 vector number, 255, so an idle
    // slot holds no valid vector.
    EXPECT_EQ(emu.m_interrupts[14].vector, 256u);
    EXPECT_EQ(emu.GetModuleCapacity(), 250);
    struct Case {
        uint32_t model;
        uint32_t sr;
    };
    // SetSr gets all ones, so the result is the mask of bits the model has. 0xA71F is T1, S, the
    // interrupt mask and the five condition codes; the 68020 adds T0 (0x4000) and M (0x1000), the
    // 68341 T0 alone.
    const Case cases[] = {
        {M68kModel::k68000,    0xA71F},
        {M68kModel::k68010,    0xA71F},
        {M68kModel::kScc68070, 0xA71F},
        {M68kModel::k68020,    0xF71F},
        {M68kModel::k68341,    0xE71F}
    };
    for (const Case& c : cases) {
        emu.m_modelFlags = c.model;
        emu.SetSr(0xFFFF);
        EXPECT_EQ(emu.m_regs[kRegSr], c.sr) << std::hex << c.model;
        EXPECT_TRUE(emu.m_slowFlags & M68kSlow::kSrChanged);
    }
}

} // namespace
