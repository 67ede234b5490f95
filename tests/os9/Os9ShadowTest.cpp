// The video hook's shadow functions, run through their stubs with real TRAP #0 round trips into
// the synthetic kernel's memory services: FCT shadows, their programs, and the release of
// table entries and drawmaps.
#include "Os9TestSupport.h"
#include "os9/Os9Vddrv.h"

#include <gtest/gtest.h>

using namespace os9test;

namespace {

// The static storage of the video driver. CallNative passes it in a2, and the long at offset 258
// in it leads to the FCT table.
constexpr uint32_t kVideoStatics = kStatics + 4 * 0x400;
// Holds the start of the kernel's free memory. A test that reads it before and after a call sees
// whether memory was requested and how much.
constexpr uint32_t kHeapPointer = 0x8000;
constexpr uint32_t kProgram = 0xA000; // FCT programs
constexpr uint32_t kFollow = 0xB000;  // where a reload leads
constexpr uint32_t kDrawmap = 0xC000;

class Os9ShadowTest : public ::testing::Test {
  protected:
    // Boots the kernel and then replaces the FCT table with a known one. One test calls this again
    // for each of its cases, so everything a test may change in the table has to be set here.
    void SetUp() override {
        ASSERT_TRUE(machine.built);
        ASSERT_TRUE(machine.RunUntilStopped()) << "the kernel boots";
        ASSERT_EQ(machine.Peek(kBootDone), 1u);
        video = machine.Hook<COs9VddrvModule>("vddrv");
        ASSERT_NE(video, nullptr);
        ASSERT_EQ(machine.Peek(kVideoStatics + 258), kFctTable);
        // Five entries: 1 and 2 hold programs, 3 holds one of 24 bytes, 4 and 5 are free.
        for (uint32_t i = 0; i < 0x60; i += 4)
            machine.Poke(kFctTable + i, 0);
        // The first 16 bytes of the table are a header that starts with the number of entries as a
        // word. Entry 1 therefore lies at offset 16, and header plus five entries make the $60
        // bytes cleared above.
        machine.Poke(kFctTable, 5, 2);
        SetEntry(1, kProgram, 16, 2);
        SetEntry(2, kProgram + 0x100, 64, 3);
        SetEntry(3, kProgram + 0x200, 24, 1);
        // Empties the release log, so that a test sees its own releases and none from the boot.
        machine.Poke(kReleases, 0);
    }
    // An entry takes 16 bytes: the program's address at 0, its size at 4 and the colour byte at 8.
    // An address of zero marks a free entry. The other bytes are left as they are.
    void SetEntry(uint32_t id, uint32_t base, uint32_t size, uint8_t colour) {
        const uint32_t entry = kFctTable + 16 * id;
        machine.Poke(entry, base);
        machine.Poke(entry + 4, size);
        machine.Poke(entry + 8, colour, 1);
    }
    // Returns null for a name that is not in the table. CallNative passes the result on unchecked,
    // so the names in the tests must match the rows exactly.
    const ModCallDesc* Row(const char* name) {
        for (const ModCallDesc* row = COs9VddrvModule::s_callTable; row->name != nullptr; ++row) {
            if (std::string(row->name) == name)
                return row;
        }
        return nullptr;
    }
    // Runs the function as emulated code would, through its stub. Arguments other than a2 must be
    // in the registers before the call.
    bool CallNative(const char* name) {
        machine.emu.m_regs[kRegA0 + 2] = kVideoStatics;
        return machine.Call(video->GetStubAddress(Row(name), 0));
    }
    // The ids are words, so the upper halves of d0 and d1 carry junk. A function that read the
    // whole long would take $AAAA0002 for an id and fail.
    bool InitShadow(uint32_t fct, uint32_t shadow, uint32_t orig) {
        machine.emu.m_regs[kRegD0] = 0xAAAA0000 | fct;
        machine.emu.m_regs[kRegD0 + 1] = 0xBBBB0000 | shadow;
        machine.emu.m_regs[kRegD0 + 2] = orig;
        return CallNative("InitShadow");
    }
    uint32_t Reg(int r) const { return machine.emu.m_regs[r]; }
    // Carry is bit 0 of the status register. OS-9 calls report an error by setting it, with the
    // code in the low word of d1.
    bool Carry() const { return (machine.emu.m_regs[kRegSr] & 1) != 0; }
    std::vector<uint32_t> Longs(uint32_t address, int count) {
        std::vector<uint32_t> longs;
        for (int i = 0; i < count; ++i)
            longs.push_back(machine.Peek(address + 4 * static_cast<uint32_t>(i)));
        return longs;
    }
    void PokeLongs(uint32_t address, const std::vector<uint32_t>& longs) {
        for (size_t i = 0; i < longs.size(); ++i)
            machine.Poke(address + 4 * static_cast<uint32_t>(i), longs[i]);
    }
    // The releases the kernel logged: address, size.
    std::vector<std::pair<uint32_t, uint32_t>> Releases() {
        // A log entry takes eight bytes, the address and then the size, in the order in which the
        // kernel released the blocks.
        std::vector<std::pair<uint32_t, uint32_t>> log;
        for (uint32_t i = 0; i < machine.Peek(kReleases); ++i)
            log.emplace_back(machine.Peek(kReleaseLog + 8 * i),
                             machine.Peek(kReleaseLog + 8 * i + 4));
        return log;
    }

    // Declared before the machine and so set up first, which puts the trace levels in place before
    // the hooks are built.
    HookTraceLevels levels{false};
    Os9Machine machine;
    COs9VddrvModule* video = nullptr;
};

} // namespace

TEST_F(Os9ShadowTest, OrigIdIsUsedItselfWithoutMemory) {
    const uint32_t heap = machine.Peek(kHeapPointer);
    // With FCT id 0 the original, 3, stands in for the shadow. Both returned ids are 3 and a0
    // holds the program of FCT 3, while a3 still refers to entry 2.
    ASSERT_TRUE(InitShadow(0, 2, 3));
    EXPECT_FALSE(Carry());
    EXPECT_EQ(Reg(kRegD0) & 0xFFFF, 3u);
    EXPECT_EQ(Reg(kRegD0 + 1) & 0xFFFF, 3u);
    EXPECT_EQ(Reg(kRegA0), kProgram + 0x200);
    EXPECT_EQ(Reg(kRegA0 + 3), kFctTable + 32) << "the entry of the shadow id given";
    EXPECT_EQ(machine.Peek(kHeapPointer), heap) << "no memory requested";
    EXPECT_EQ(machine.emu.m_regs[kRegA7], kCallStack) << "the stack is balanced";
}

TEST_F(Os9ShadowTest, ShadowOfAnotherFctGetsAFreeEntryAndACopy) {
    // Sixteen longs, the whole 64-byte program of FCT 2, with a mix of codes to be kept and codes
    // to be replaced.
    PokeLongs(kProgram + 0x100,
              {0x80112233, 0x00000000, 0x10000000, 0x40ABCDEF, 0xC0000001, 0x00000000, 0x10000000,
               0x00000000, 0x80000001, 0x00000000, 0x10000000, 0x10000000, 0x10000000, 0x10000000,
               0x10000000, 0x10000000});
    const uint32_t heap = machine.Peek(kHeapPointer);
    // Id 9 lies past the five entries, so a3 must come back as 0. Entries 4 and 5 are free, and
    // the search has to take the lower one.
    ASSERT_TRUE(InitShadow(2, 9, 5));
    EXPECT_FALSE(Carry());
    EXPECT_EQ(Reg(kRegD0) & 0xFFFF, 4u) << "the first free entry";
    EXPECT_EQ(Reg(kRegD0 + 1) & 0xFFFF, 4u);
    EXPECT_EQ(Reg(kRegA0), heap);
    EXPECT_EQ(Reg(kRegA0 + 3), 0u) << "shadow id 9 is no entry";
    const uint32_t entry = kFctTable + 16 * 4;
    EXPECT_EQ(machine.Peek(entry), heap);
    // The shadow needs 40 bytes more than its source: 64 + 40 = 104. The kernel rounds that up to
    // 112 when it hands out the memory.
    EXPECT_EQ(machine.Peek(entry + 4), 104u);
    EXPECT_EQ(machine.Peek(entry + 8, 1), 3u) << "the colour of FCT 2";
    EXPECT_EQ(machine.Peek(entry + 12, 2), 0x30u);
    EXPECT_EQ(machine.Peek(kHeapPointer), heap + 112) << "104 bytes, in 16-byte steps";
    // The zero longs and the $40 long become $10000000, so the sixteen longs keep their positions.
    // Three longs close the copy: a link to 32 bytes past the end of the source ($A100 + 64 + 32 =
    // $A160), the $40 long turned into $50ABCDEF, and a final $10000000.
    std::vector<uint32_t> copy = {0x80112233,
                                  0x10000000,
                                  0x10000000,
                                  0x10000000,
                                  0xC0000001,
                                  0x10000000,
                                  0x10000000,
                                  0x10000000,
                                  0x80000001,
                                  0x10000000,
                                  0x10000000,
                                  0x10000000,
                                  0x10000000,
                                  0x10000000,
                                  0x10000000,
                                  0x10000000,
                                  0x20000000 | (kProgram + 0x100 + 64 + 32),
                                  0x50ABCDEF,
                                  0x10000000};
    EXPECT_EQ(Longs(heap, 19), copy);
    EXPECT_EQ(machine.emu.m_regs[kRegA7], kCallStack);
}

TEST_F(Os9ShadowTest, FailuresLeaveTheTableAsItWas) {
    struct Case {
        uint32_t fct, shadow, orig;
        uint32_t error;
        bool fillTable;
        uint32_t wildSize; // 0: FCT 1 keeps its size
    };
    // Each case must be refused with its own code. The last size would pass the signed 32-bit
    // limit once the extra 40 bytes are added: $7FFFFFF0 + 40 = $80000018.
    const Case cases[] = {
        {0, 1, 0, 0x604, false, 0         }, // no id at all
        {6, 1, 1, 0x604, false, 0         }, // past the table
        {4, 1, 1, 0x604, false, 0         }, // a free entry
        {1, 2, 5, 0x601, true,  0         }, // no free entry left
        {1, 2, 5, 0x604, false, 0x7FFFFFF0}, // a size no display program has
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fct);
        // Restores the table, which an earlier case may have filled or given a wild size.
        SetUp();
        if (c.fillTable) {
            SetEntry(4, 0xD000, 8, 1);
            SetEntry(5, 0xD100, 8, 1);
        }
        if (c.wildSize != 0)
            SetEntry(1, kProgram, c.wildSize, 2);
        // 24 longs are 96 bytes, the header and all five entries, so a change anywhere in the
        // table is noticed.
        const std::vector<uint32_t> table = Longs(kFctTable, 24);
        const uint32_t heap = machine.Peek(kHeapPointer);
        ASSERT_TRUE(InitShadow(c.fct, c.shadow, c.orig));
        EXPECT_TRUE(Carry());
        EXPECT_EQ(Reg(kRegD0 + 1) & 0xFFFF, c.error);
        EXPECT_EQ(Longs(kFctTable, 24), table);
        EXPECT_EQ(machine.Peek(kHeapPointer), heap);
    }
}

TEST_F(Os9ShadowTest, RefusedMemoryKeepsTheEntryFree) {
    // The request comes to $10028 bytes. The entry may not stay taken when the kernel refuses, or
    // each failed call would use up one of the five.
    SetEntry(1, kProgram, 0x10000, 2); // with the 40 bytes more than the kernel hands out
    const std::vector<uint32_t> table = Longs(kFctTable, 24);
    ASSERT_TRUE(InitShadow(1, 1, 5));
    EXPECT_TRUE(Carry());
    EXPECT_EQ(Reg(kRegD0 + 1) & 0xFFFF, 207u) << "the kernel's error";
    EXPECT_EQ(Longs(kFctTable, 24), table);
}

// FillShadow byte for byte: (source program, byte count) -> shadow.
TEST_F(Os9ShadowTest, FillShadowRewritesTheProgram) {
    struct Case {
        const char* label;
        std::vector<uint32_t> program;
        uint32_t count;
        std::vector<uint32_t> shadow;
    };
    // Eight longs with distinct values, so that the expected shadow shows which of them were
    // copied and in what order.
    std::vector<uint32_t> followed(8);
    for (uint32_t i = 0; i < 8; ++i)
        followed[i] = 0x80000100 + i;
    machine.Poke(kFollow + 4, 0x20001234); // a second reload inside the followed part
    // In the first case the reload is replaced by the eight longs it leads to. The second reload
    // among them becomes $10000000 instead of being followed, and the link points 32 bytes past
    // the eight longs, at $B040. Where no $40 long was met, the second closing long is 0. In the
    // last case 6 bytes count as one long.
    const Case cases[] = {
        {"LoadStopReload",
         {0x80FFFFFF, 0x00000000, 0x20000000 | kFollow},
         12, {0x80FFFFFF, 0x10000000, 0x80000100, 0x10000000, 0x80000102, 0x80000103, 0x80000104,
          0x80000105, 0x80000106, 0x80000107, 0x20000000 | (kFollow + 0x40), 0, 0x10000000}},
        {"VideoStartAndNop",
         {0x40123456, 0x10000000, 0xC0000000},
         12, {0x10000000, 0x10000000, 0xC0000000, 0x20000000 | (kProgram + 12 + 32), 0x50123456,
          0x10000000}                                                                      },
        {"PartialLongIgnored",
         {0x80000001, 0x80000002},
         6,  {0x80000001, 0x20000000 | (kProgram + 4 + 32), 0, 0x10000000}                             },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PokeLongs(kFollow, followed);
        // Must come after the eight longs are written, since they cover this address too.
        machine.Poke(kFollow + 4, 0x20001234);
        PokeLongs(kProgram, c.program);
        constexpr uint32_t kShadow = 0xE000;
        // Fills more than the longest expected shadow, 13 longs, so that a write past its end
        // shows up as a changed pattern.
        PokeLongs(kShadow, std::vector<uint32_t>(24, 0xEEEEEEEE));
        // The emulator counts its reads. Copying on the host side must not add to that number.
        const uint32_t reads = machine.emu.m_readCount;
        video->FillShadow(kShadow, kProgram, c.count);
        EXPECT_EQ(Longs(kShadow, static_cast<int>(c.shadow.size())), c.shadow);
        EXPECT_EQ(machine.Peek(kShadow + 4 * static_cast<uint32_t>(c.shadow.size())), 0xEEEEEEEEu)
            << "nothing past the closing longs";
        EXPECT_EQ(machine.emu.m_readCount, reads) << "the copy is not counted";
    }
    // Without a source or destination nothing is written.
    PokeLongs(0xE000, {0xEEEEEEEE});
    video->FillShadow(0xE000, 0, 12);
    EXPECT_EQ(machine.Peek(0xE000), 0xEEEEEEEEu);
}

TEST_F(Os9ShadowTest, FreeDescReleasesOneEntry) {
    machine.emu.m_regs[kRegA0 + 3] = 0;
    ASSERT_TRUE(CallNative("FreeDesc"));
    EXPECT_EQ(machine.Peek(kReleases), 0u) << "a3 = 0: no system call";
    EXPECT_FALSE(Carry());

    const uint32_t entry = kFctTable + 16 * 2;
    machine.emu.m_regs[kRegA0 + 3] = entry;
    machine.emu.m_regs[kRegD0] = 0x11111111;
    ASSERT_TRUE(CallNative("FreeDesc"));
    // The address and size must be taken from the entry before it is cleared, or the release would
    // go out with zeros.
    EXPECT_EQ(Releases(), (std::vector<std::pair<uint32_t, uint32_t>>{
                              {kProgram + 0x100, 64}
    }));
    EXPECT_EQ(Longs(entry, 4), std::vector<uint32_t>(4, 0));
    EXPECT_EQ(Reg(kRegA0 + 3), 0u);
    EXPECT_EQ(Reg(kRegD0), 0x11111111u) << "d0 restored after the call";
    EXPECT_EQ(Reg(kRegA0 + 2), kVideoStatics) << "a2 restored";
    EXPECT_EQ(machine.emu.m_regs[kRegA7], kCallStack);
}

TEST_F(Os9ShadowTest, FreeDrawmapReleasesExactlyTheBlocksPresent) {
    struct Case {
        const char* label;
        uint32_t b, c, d, e; // addresses, 0 for none
        std::vector<std::pair<uint32_t, uint32_t>> releases;
    };
    // Block sizes: B the long at 12 (0x30), C and E 4 x (word at 22) + 4 (0x14), D the long at
    // 134 (0x50).
    const Case cases[] = {
        {"DAndCOnly",      0,      0xD200, 0xD300, 0,      {{0xD300, 0x50}, {0xD200, 0x14}, {kDrawmap, 256}}},
        {"All",
         0xD100,                   0xD200,
         0xD300,                                   0xD400,
         {{0xD400, 0x14}, {0xD300, 0x50}, {0xD200, 0x14}, {0xD100, 0x30}, {kDrawmap, 256}}                  },
        {"DescriptorOnly", 0,      0,      0,      0,      {{kDrawmap, 256}}                                },
        {"BOnly",          0xD100, 0,      0,      0,      {{0xD100, 0x30}, {kDrawmap, 256}}                },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        machine.Poke(kReleases, 0);
        for (uint32_t i = 0; i < 256; i += 4)
            machine.Poke(kDrawmap + i, 0);
        machine.Poke(kDrawmap + 4, c.b);
        machine.Poke(kDrawmap + 8, c.c);
        machine.Poke(kDrawmap + 12, 0x30);
        // The word 4 gives 4 * 4 + 4 = 20 bytes, the $14 expected for blocks C and E.
        machine.Poke(kDrawmap + 22, 4, 2);
        machine.Poke(kDrawmap + 126, c.d);
        machine.Poke(kDrawmap + 130, c.e);
        machine.Poke(kDrawmap + 134, 0x50);
        const uint32_t entry = kFctTable + 16 * 1;
        machine.emu.m_regs[kRegA0] = kDrawmap;
        machine.emu.m_regs[kRegA0 + 3] = entry;
        ASSERT_TRUE(CallNative("FreeDrawmap"));
        // The whole log is compared. The program of FCT 1 is not in it: the call clears that entry
        // without releasing its memory.
        EXPECT_EQ(Releases(), c.releases);
        EXPECT_EQ(Reg(kRegA0), 0u);
        EXPECT_EQ(Longs(entry, 4), std::vector<uint32_t>(4, 0));
        for (uint32_t field : {4u, 8u, 126u, 130u})
            EXPECT_EQ(machine.Peek(kDrawmap + field), 0u) << field;
        EXPECT_EQ(machine.emu.m_regs[kRegA7], kCallStack);
        // The call has just cleared entry 1, so it is filled again for the next case.
        SetEntry(1, kProgram, 16, 2);
    }
    // No drawmap: nothing released, the entry still cleared.
    machine.Poke(kReleases, 0);
    machine.emu.m_regs[kRegA0] = 0;
    machine.emu.m_regs[kRegA0 + 3] = kFctTable + 16;
    ASSERT_TRUE(CallNative("FreeDrawmap"));
    EXPECT_EQ(machine.Peek(kReleases), 0u);
    EXPECT_EQ(machine.Peek(kFctTable + 16), 0u);
}
