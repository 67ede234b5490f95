// The module table: adding with conflicts, lookups with the gap cache, memory scans, unloading.
#include "MachineTestSupport.h"

#include "machine/bus/M68kProcessor.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/ModuleEntry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Writes an OS-9 module at `offset`: sync word, revision word 1, size, name offset, the header
// parity word and a CRC long at the end. Returns the module size.
uint32_t WriteModule(CM68kMemory& memory, uint32_t offset, const char* name, uint32_t size,
                     uint8_t revision, uint32_t crc) {
    // The name starts right after the 48-byte header, so `size` must leave room for 48 bytes, the
    // name with its zero byte, and the four CRC bytes. Nothing here checks that.
    const uint32_t nameOffset = 48;
    std::vector<uint8_t> bytes(size, 0);
    auto put16 = [&](uint32_t at, uint32_t v) {
        bytes[at] = static_cast<uint8_t>(v >> 8);
        bytes[at + 1] = static_cast<uint8_t>(v);
    };
    auto put32 = [&](uint32_t at, uint32_t v) {
        put16(at, v >> 16);
        put16(at + 2, v & 0xFFFF);
    };
    put16(0, 0x4AFC);
    put16(2, 1);
    put32(4, size);
    put32(12, nameOffset);
    bytes[21] = revision;
    // XORs the 23 words before offset 46 into 0xFFFF, so that all 24 header words together XOR to
    // 0xFFFF. Any header byte changed afterwards needs a new parity word, or the scan rejects the
    // module.
    uint32_t parity = 0xFFFF;
    for (uint32_t at = 0; at < 46; at += 2)
        parity ^= (uint32_t{bytes[at]} << 8) | bytes[at + 1];
    put16(46, parity);
    for (uint32_t i = 0; name[i] != '\0'; ++i)
        bytes[nameOffset + i] = static_cast<uint8_t>(name[i]);
    // Works for odd sizes too, since the long is stored byte by byte: size 0x81 puts it at 0x7D to
    // 0x80.
    put32(size - 4, crc);
    PokeBytes(memory, offset, bytes);
    return size;
}

// Gives each test an empty module table and 4 KB of read-only memory at $180000. The memory is
// installed because ScanModulesAt gets only an address and has to find the memory behind it.
class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TraceLevelGuard::Quiet();
        m_rom = MakeMemory(0x180000, 0x1000, AccessFlags::kRead, "rom");
        ASSERT_TRUE(m_emu.InstallMemory(m_rom.get()));
    }
    TraceLevelGuard m_levels;
    CM68kEmulator m_emu;
    std::unique_ptr<CM68kMemory> m_rom;
};

TEST_F(ModuleTest, ScanFindsModulesBackToBack) {
    WriteModule(*m_rom, 0x000, "kernel", 0x100, 3, 0x00ABCDEF);
    // Ends at 0x181, so the scan must round up to the even offset 0x182 to find the next module.
    WriteModule(*m_rom, 0x100, "cdi", 0x81, 1, 0x00123456); // odd size
    WriteModule(*m_rom, 0x182, "cdi_t7g", 0x80, 2, 0x00654321);
    MessageCapture capture;
    EXPECT_EQ(m_emu.ScanMemoryModules(m_rom.get(), 0x180000, 0, 0x1000, true, true), 3);
    EXPECT_EQ(capture.Text(),
              "  Found kernel module at $180000 (revision 3, crc $ABCDEF, 256 bytes)\n"
              "  Found cdi module at $180100 (revision 1, crc $123456, 129 bytes)\n"
              "  Found cdi_t7g module at $180182 (revision 2, crc $654321, 128 bytes)\n");
    const ModuleEntry* cdi = m_emu.FindModuleByName("cdi");
    ASSERT_NE(cdi, nullptr);
    EXPECT_EQ(cdi->address, 0x180100u);
    EXPECT_EQ(cdi->revision, 1);
    EXPECT_EQ(cdi->crc, 0x00123456u);
    EXPECT_EQ(m_emu.GetModuleCount(), 3);
}

TEST_F(ModuleTest, ABrokenHeaderStopsAConsecutiveScanAndIsSkippedByAFullOne) {
    WriteModule(*m_rom, 0x000, "first", 0x80, 1, 1);
    WriteModule(*m_rom, 0x080, "second", 0x80, 1, 2);
    WriteModule(*m_rom, 0x100, "third", 0x80, 1, 3);
    // Byte 46 is the high half of the parity word. For this header the word is 0xB5B3, so writing
    // zero really changes it.
    m_rom->PokeByte(0x080 + 46, 0x00); // corrupt the parity of "second"
    MessageCapture capture;
    // Stops at the bad header at 0x080, so "third" is never reached and only "first" is counted.
    EXPECT_EQ(m_emu.ScanModulesAt(0x180000, 0x1000), 1);
    EXPECT_EQ(m_emu.FindModuleByName("third"), nullptr);
    // The result counts modules found, not entries new to the table: "first" is found again and
    // replaces its own earlier entry, and "third" is added.
    EXPECT_EQ(m_emu.ScanMemoryModules(m_rom.get(), 0x180000, 0, 0x1000, true, false), 2);
    EXPECT_NE(m_emu.FindModuleByName("third"), nullptr);
    EXPECT_EQ(m_emu.FindModuleByName("second"), nullptr);
    EXPECT_EQ(capture.Text(),
              "  Found first module at $180000 (revision 1, crc $000001, 128 bytes)\n"
              "Conflict with module first at $180000 of $80 bytes\n")
        << "the rescan replaces the first entry; only the consecutive scan reports";
    // A result of -1 sets an unmapped address apart from a scan that finds nothing, which gives 0.
    EXPECT_EQ(m_emu.ScanModulesAt(0x900000, 0x100), -1) << "no memory maps the address";
}

TEST_F(ModuleTest, HeadersThatDoNotFitAreSkipped) {
    struct Case {
        const char* name;
        uint32_t size;
        uint32_t scanLength;
    };
    // Both headers carry a correct parity word, so only the size can make the scan reject them: 40
    // is less than the 48 header bytes, and 0x200 runs past a scan of 0x100.
    const Case cases[] = {
        {"size below the header",                40,    0x1000},
        {"module longer than the scanned range", 0x200, 0x100 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CM68kEmulator emu;
        auto rom = MakeMemory(0, 0x1000, AccessFlags::kRead);
        // Built with at least 64 bytes, because a 40-byte buffer could not hold the name at offset
        // 48. The small size is patched in afterwards.
        WriteModule(*rom, 0, "mod", std::max<uint32_t>(c.size, 64), 1, 0);
        if (c.size < 64) { // rewrite the size field and the parity for the small size
            // Two bytes are enough, as the upper half of the size field is already zero.
            rom->PokeByte(6, static_cast<uint8_t>(c.size >> 8));
            rom->PokeByte(7, static_cast<uint8_t>(c.size));
            uint32_t parity = 0xFFFF;
            for (uint32_t at = 0; at < 46; at += 2)
                parity ^= (uint32_t{rom->PeekByte(at)} << 8) | rom->PeekByte(at + 1);
            rom->PokeByte(46, static_cast<uint8_t>(parity >> 8));
            rom->PokeByte(47, static_cast<uint8_t>(parity));
        }
        EXPECT_EQ(emu.ScanMemoryModules(rom.get(), 0, 0, c.scanLength, true, false), 0);
    }
}

// A hostile ROM can hold a name that runs for the whole module: names are cut at 255
// characters, as the unload by name reads them.
TEST_F(ModuleTest, NamesAreCutAt255Characters) {
    // 255 and 256 sit on either side of the limit; 3000 still ends well before the CRC at 4092, so
    // a zero byte follows the name.
    const struct {
        size_t nameLength;
        size_t kept;
    } cases[] = {
        {1,    1  },
        {255,  255},
        {256,  255},
        {3000, 255},
    };
    for (const auto& c : cases) {
        CM68kEmulator emu;
        auto rom = MakeMemory(0, 0x1000, AccessFlags::kRead);
        const std::string name(c.nameLength, 'N');
        WriteModule(*rom, 0, name.c_str(), 0x1000, 1, 0);
        ASSERT_EQ(emu.ScanMemoryModules(rom.get(), 0, 0, 0x1000, true, false), 1) << c.nameLength;
        const std::string kept = emu.GetModule(0)->name.GetText();
        EXPECT_EQ(kept.size(), c.kept) << c.nameLength;
        EXPECT_EQ(kept, name.substr(0, kept.size()));
    }
}

TEST_F(ModuleTest, ConflictsFreeTheOlderEntry) {
    MessageCapture capture;
    m_emu.AddModule(0x1000, 0x100, "a", 1, 0);
    m_emu.AddModule(0x1100, 0x100, "b", 1, 0); // starts exactly where a ends: no conflict
    EXPECT_EQ(capture.Text(), "");
    // Covers $10F0 to $110F, the last 16 bytes of a and the first 16 of b, so one add frees both.
    m_emu.AddModule(0x10F0, 0x20, "c", 1, 0);
    EXPECT_EQ(capture.Text(), "Conflict with module a at $1000 of $100 bytes\n"
                              "Conflict with module b at $1100 of $100 bytes\n");
    EXPECT_EQ(m_emu.FindModuleByName("a"), nullptr);
    m_emu.AddModule(0x1000, 0x10, "d", 1, 0); // only the freed a was here
    EXPECT_EQ(capture.Text(), "Conflict with module a at $1000 of $100 bytes\n"
                              "Conflict with module b at $1100 of $100 bytes\n")
        << "freed entries take part in no conflict test";
    // Freed entries keep their slots in the count: a and b are gone, yet all four adds are
    // counted.
    EXPECT_EQ(m_emu.GetModuleCount(), 4);
}

TEST_F(ModuleTest, LookupCachesEntriesAndGaps) {
    m_emu.AddModule(0x1000, 0x100, "low", 1, 0);
    m_emu.AddModule(0x3000, 0x100, "high", 1, 0);
    EXPECT_STREQ(m_emu.FindModuleByAddress(0x1080)->name.GetText(), "low");
    // This miss lets the cache remember the gap from $1100, where low ends, up to $3000, where
    // high starts.
    EXPECT_EQ(m_emu.FindModuleByAddress(0x2000), nullptr);
    EXPECT_EQ(m_emu.FindModuleCached(0x2FFF), nullptr) << "inside the cached gap";
    // Lands inside the remembered gap. If the gap outlived the add, the next lookup would still
    // answer null.
    m_emu.AddModule(0x2000, 0x100, "middle", 1, 0);
    ASSERT_NE(m_emu.FindModuleCached(0x2010), nullptr) << "adding empties the cache";
    EXPECT_STREQ(m_emu.FindModuleCached(0x2010)->name.GetText(), "middle");
    EXPECT_EQ(m_emu.FindModuleByAddress(0x1100), nullptr) << "a module's end is outside it";
    EXPECT_STREQ(m_emu.FindModuleByAddress(0x30FF)->name.GetText(), "high");
    m_emu.RemoveModule(m_emu.FindModuleByName("high"));
    // The same address found "high" just before, so a removal must not leave a cached answer
    // behind.
    EXPECT_EQ(m_emu.FindModuleByAddress(0x30FF), nullptr);
}

TEST_F(ModuleTest, GrowsByItsStepAndKeepsEntries) {
    const ModuleEntry* first = m_emu.AddModule(0, 1, "m0", 1, 0);
    // One-byte modules at even addresses never touch, so no add frees an earlier entry. The
    // repeated name "m" is no conflict, since only address ranges count.
    for (uint32_t i = 1; i < 260; ++i)
        m_emu.AddModule(i * 2, 1, "m", 1, 0);
    EXPECT_EQ(m_emu.GetModuleCount(), 260);
    EXPECT_EQ(m_emu.GetModuleCapacity(), 500);
    // Growing must not move the entries themselves, or pointers handed out by AddModule would go
    // stale.
    EXPECT_EQ(m_emu.GetModule(0), first);
    EXPECT_EQ(m_emu.GetModule(260), nullptr);
    EXPECT_EQ(m_emu.GetModule(-1), nullptr);
}

TEST_F(ModuleTest, NativeModulePlaceholderBecomesTheScannedModule) {
    CM68kProcessor native;
    native.SetName("nvdrv");
    native.AddOpcode(0xAA00);
    // The native module is entered with size 0 and its processor as owner, at the address where
    // the ROM module is written below.
    ASSERT_TRUE(m_emu.AddProcessorModule(&native, 0x180200));
    EXPECT_EQ(m_emu.FindProcessorForOpcode(0xAA00), &native);
    const ModuleEntry* placeholder = m_emu.GetModule(0);
    EXPECT_EQ(placeholder->size, 0u);
    EXPECT_EQ(placeholder->owner, &native);
    WriteModule(*m_rom, 0x200, "nvdrv", 0x60, 4, 9);
    EXPECT_EQ(m_emu.ScanMemoryModules(m_rom.get(), 0x180000, 0, 0x1000, true, false), 1);
    // The scan fills the placeholder's slot instead of adding a second entry. Slot 0 is read
    // afresh rather than through the earlier pointer.
    EXPECT_EQ(m_emu.GetModuleCount(), 1);
    EXPECT_EQ(m_emu.GetModule(0)->size, 0x60u);
    EXPECT_EQ(m_emu.GetModule(0)->revision, 4);
}

TEST_F(ModuleTest, UnloadByNameFreesOnlyExactNames) {
    auto ram = MakeMemory(0, 0x1000);
    ASSERT_TRUE(m_emu.InstallMemory(ram.get()));
    // UnloadModulesByName takes the emulated address of a zero-terminated name, not a host string,
    // so the name has to lie in installed memory.
    PokeBytes(*ram, 0x100, {'c', 'd', 'i', 0});
    m_emu.AddModule(0x2000, 0x100, "cdi", 1, 0);
    m_emu.AddModule(0x3000, 0x100, "cdi_t7g", 1, 0);
    m_emu.AddModule(0x4000, 0x100, "cdi", 1, 0);
    // SetUp silenced tracing, so the level is raised here to get the unload messages checked
    // below.
    SetTraceCategoryLevel(kTraceBld, 2);
    MessageCapture capture;
    const uint32_t clock = m_emu.m_clock;
    // Both entries named "cdi" go in one call, while "cdi_t7g" stays although it begins with the
    // same letters.
    EXPECT_EQ(m_emu.UnloadModulesByName(0x100), 2);
    EXPECT_EQ(m_emu.m_clock - clock, 16u) << "the name is read over the bus";
    EXPECT_EQ(capture.Text(), "  Unload cdi module at $2000\n  Unload cdi module at $4000\n");
    EXPECT_EQ(m_emu.FindModuleByName("cdi"), nullptr);
    EXPECT_NE(m_emu.FindModuleByName("cdi_t7g"), nullptr);
}

} // namespace
