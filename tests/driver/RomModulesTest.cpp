/*
 * Builds OS-9 modules byte by byte and checks what the scan of a ROM image makes of them.
 * MakeModule turns a ModuleSpec into a header, name and CRC, and Image joins such modules and adds
 * padding. The tests then vary one property at a time: module type, offsets, parity, claimed size,
 * position or nesting. A recurring distinction is between finding no record at all and finding a
 * record whose header failed, which has an empty name and no CRC.
 */
#include "driver/RomModules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One OS-9 module as the scan expects it: header, name, body and a three-byte CRC at the end.
struct ModuleSpec {
    std::string name = "kernel";
    uint8_t type = 12;
    uint8_t revision = 1;
    uint16_t edition = 7;
    uint32_t size = 0; // 0: computed
    // The first byte after the eight type-dependent fields, which fill 0x30 to 0x4F. A smaller
    // offset places the name over them.
    uint32_t nameOffset = 0x50;
    uint32_t usageOffset = 0;
    uint32_t symbolOffset = 0;
    uint16_t systemRevision = 1;
    bool badParity = false;
    uint32_t crc = 0x123456;
    // When false, the rest of the module is filled with 'x', so that no zero byte ends the name.
    bool terminateName = true;
};

// Stores the low 16 bits with the high byte first, the byte order of the 68000. PutLong builds on
// it by writing the upper half first.
void PutWord(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = uint8_t(value >> 8);
    out[at + 1] = uint8_t(value);
}
void PutLong(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    PutWord(out, at, value >> 16);
    PutWord(out, at + 2, value);
}

// Writes the header as the spec asks, even when the values make no sense together, so that failing
// headers can be produced. The buffer still has room for the full header when the stated size is
// smaller.
std::vector<uint8_t> MakeModule(const ModuleSpec& layout) {
    uint32_t size = layout.size;
    // Room for the name, its zero byte and the three CRC bytes, rounded up to an even number. For
    // "kernel" at 0x50 that is 0x50 + 6 + 1 + 3 = 0x5A. An even size also lets a following module
    // start at an even offset, where the scan looks.
    if (size == 0)
        size = (layout.nameOffset + uint32_t(layout.name.size()) + 1 + 3 + 1) & ~1u;
    std::vector<uint8_t> m(std::max<uint32_t>(size, 0x50), 0);
    PutWord(m, 0x00, 0x4AFC);
    PutWord(m, 0x02, layout.systemRevision);
    PutLong(m, 0x04, size);
    PutLong(m, 0x08, 0x00010002);
    PutLong(m, 0x0C, layout.nameOffset);
    PutWord(m, 0x10, 0x0555);
    m[0x12] = layout.type;
    m[0x13] = 1;
    m[0x14] = 0x80;
    m[0x15] = layout.revision;
    PutWord(m, 0x16, layout.edition);
    PutLong(m, 0x18, layout.usageOffset);
    PutLong(m, 0x1C, layout.symbolOffset);
    for (int i = 0; i < 8; i++) // type-dependent fields, numbered so each can be told apart
        PutLong(m, 0x30 + 4 * size_t(i), 0x1000 + uint32_t(i));
    // Computed from the finished header, so it must follow the fields written above. Flipping its
    // lowest bit is enough to make it wrong.
    PutWord(m, 0x2E, ComputeHeaderParity(m.data()) ^ (layout.badParity ? 1 : 0));
    // A name that would run past the buffer is left out. With size 0x60 and offset 0x5C, "kernel"
    // would end at 0x62, so only the header field refers to it.
    if (layout.nameOffset + layout.name.size() <= m.size())
        std::memcpy(m.data() + layout.nameOffset, layout.name.data(), layout.name.size());
    if (!layout.terminateName)
        for (size_t i = layout.nameOffset + layout.name.size(); i < m.size(); i++)
            m[i] = 'x';
    // Written after the filler, so the CRC survives in the last three bytes. A size below three
    // has no room for it, and the subtraction would wrap around.
    if (size >= 3 && size <= m.size()) {
        m[size - 3] = uint8_t(layout.crc >> 16);
        m[size - 2] = uint8_t(layout.crc >> 8);
        m[size - 1] = uint8_t(layout.crc);
    }
    m.resize(std::max<uint32_t>(size, 0x50)); // a header whose size is smaller still stands
    return m;
}

// Puts the parts directly after one another, so a module's offset is the sum of the sizes before
// it. The zero padding holds no further module.
std::vector<uint8_t> Image(std::initializer_list<std::vector<uint8_t>> parts, size_t pad = 64) {
    std::vector<uint8_t> image;
    for (const auto& part : parts)
        image.insert(image.end(), part.begin(), part.end());
    image.resize(image.size() + pad, 0);
    return image;
}

TEST(RomModules, FindsModulesWithTheirHeaderFieldsNameAndCrc) {
    ModuleSpec kernel;
    ModuleSpec driver;
    driver.name = "video";
    driver.type = 14;
    driver.revision = 2;
    driver.crc = 0xABCDEF;
    auto image = Image({MakeModule(kernel), MakeModule(driver)});
    CRomModuleList list = ScanModules(image.data(), image.size());
    ASSERT_EQ(list.GetCount(), 2);
    const CRomModule* k = list.GetAt(0);
    EXPECT_EQ(k->imageOffset, 0u);
    EXPECT_STREQ(k->name.GetText(), "kernel");
    EXPECT_EQ(k->type, 12);
    EXPECT_EQ(k->edition, 7);
    EXPECT_EQ(k->crc, 0x123456u);
    EXPECT_EQ(k->owner, 0x00010002u);
    const CRomModule* v = list.GetAt(1);
    EXPECT_EQ(v->imageOffset, MakeModule(kernel).size());
    EXPECT_STREQ(v->name.GetText(), "video");
    EXPECT_EQ(v->revision, 2);
    EXPECT_EQ(v->crc, 0xABCDEFu);
    EXPECT_TRUE(v->text.IsEmpty());
    // Indexes on either side of the list give null instead of a record.
    EXPECT_EQ(list.GetAt(2), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
}

TEST(RomModules, TypeDependentFieldsByModuleType) {
    struct Case {
        uint8_t type;
        int fields; // how many of the eight type-dependent fields are read
        bool hasStack;
    };
    const Case cases[] = {
        {1,  6, true },
        {11, 8, true },
        {12, 2, false},
        {13, 2, false},
        {14, 3, false},
        {15, 0, false},
        {4,  0, false}
    };
    for (const Case& c : cases) {
        ModuleSpec layout;
        layout.type = c.type;
        auto image = Image({MakeModule(layout)});
        CRomModuleList list = ScanModules(image.data(), image.size());
        ASSERT_EQ(list.GetCount(), 1);
        const CRomModule& m = *list.GetAt(0);
        // Listed in the order of their places in the header, so entry i should hold 0x1000 + i if
        // it was read. A field the type does not use must stay 0, and a field read from the wrong
        // place matches neither value.
        const uint32_t values[8] = {
            m.executionOffset, m.exceptionOffset,      m.memorySize,           m.stackSize,
            m.initDataOffset,  m.initReferencesOffset, m.initializationOffset, m.terminationOffset};
        int read = 0;
        for (int i = 0; i < 8; i++)
            if (values[i] == 0x1000u + uint32_t(i))
                read++;
            else
                EXPECT_EQ(values[i], 0u) << int(c.type) << " field " << i;
        EXPECT_EQ(read, c.fields) << int(c.type);
        EXPECT_EQ(m.stackSize != 0, c.hasStack) << int(c.type);
    }
}

TEST(RomModules, HeaderChecks) {
    using Change = void (*)(ModuleSpec&);
    // The two results are separate: records tells whether the scan lists the module at all, passes
    // whether its header was accepted. Wrong parity, for example, gives one record that does not
    // pass.
    struct Case {
        const char* name;
        Change change;
        int records;
        bool passes;
    };
    // clang-format off
    const Case cases[] = {
        {"OtherSystemRevisionIsNoRecord", [](ModuleSpec& s) { s.systemRevision = 2; }, 0, false},
        {"WrongParityLeavesEmptyRecord",  [](ModuleSpec& s) { s.badParity = true; },   1, false},
        {"NameOffset48Passes",            [](ModuleSpec& s) { s.nameOffset = 48; },    1, true},
        {"NameOffset47Fails",             [](ModuleSpec& s) { s.nameOffset = 47; },    1, false},
        {"NameOffsetAtSizeMinus4Fails",
         [](ModuleSpec& s) { s.size = 0x60; s.nameOffset = 0x5C; },                    1, false},
        {"UsageOffsetNearSizeFails",
         [](ModuleSpec& s) { s.size = 0x60; s.usageOffset = 0x58; },                   1, false},
        // Offsets near 4 GB must not wrap around into passing.
        {"UsageOffsetThatWrapsFails",
         [](ModuleSpec& s) { s.usageOffset = 0xFFFFFFFC; },                            1, false},
        {"SymbolOffsetThatWrapsFails",
         [](ModuleSpec& s) { s.symbolOffset = 0xFFFFFFFD; },                           1, false},
        {"SizeBelowFourFails",
         [](ModuleSpec& s) { s.size = 2; s.nameOffset = 48; },                         1, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        ModuleSpec layout;
        c.change(layout);
        std::vector<uint8_t> module = MakeModule(layout);
        // Brings shorter modules up to a common length with zeros. The size in the header is not
        // touched, so the checks still work with the size the case asked for.
        if (module.size() < 0x60)
            module.resize(0x60, 0);
        auto image = Image({module});
        CRomModuleList list = ScanModules(image.data(), image.size());
        ASSERT_EQ(list.GetCount(), c.records) << c.name;
        if (c.records == 0)
            continue;
        const CRomModule& m = *list.GetAt(0);
        // A name is filled in only for an accepted header, so its presence shows whether the
        // checks passed.
        EXPECT_EQ(!m.name.IsEmpty(), c.passes) << c.name;
        if (!c.passes) {
            EXPECT_EQ(m.crc, CRomModule::kNoCrc) << c.name;
        }
    }
}

TEST(RomModules, SmallImagesAndOddOffsets) {
    std::vector<uint8_t> image(48, 0);
    image[0] = 0x4A;
    image[1] = 0xFC;
    // Completes the system revision 1 after the sync word. The start thus looks like a module, and
    // it is the length of 48 bytes that keeps it from being listed.
    image[3] = 1;
    EXPECT_EQ(ScanModules(image.data(), image.size()).GetCount(), 0);
    EXPECT_EQ(ScanModules(nullptr, 1000).GetCount(), 0);
    // The same module one byte further on is never looked at.
    auto module = MakeModule(ModuleSpec());
    // One byte in front moves the module to offset 1, and the scan looks for headers at even
    // offsets only.
    std::vector<uint8_t> odd(1, 0);
    odd.insert(odd.end(), module.begin(), module.end());
    odd.resize(odd.size() + 64, 0);
    EXPECT_EQ(ScanModules(odd.data(), odd.size()).GetCount(), 0);
}

TEST(RomModules, NameWithoutNulEndsAtTheModulesEnd) {
    ModuleSpec layout;
    layout.name = "sysgo";
    layout.terminateName = false;
    // Leaves 16 bytes from the name's offset to the end: five for the name, eight of filler and
    // three for the CRC.
    layout.size = 0x60;
    auto image = Image({MakeModule(layout)});
    CRomModuleList list = ScanModules(image.data(), image.size());
    ASSERT_EQ(list.GetCount(), 1);
    // Up to the module's end: the name, the filler and the CRC bytes.
    EXPECT_EQ(list.GetAt(0)->name.GetLength(), 0x60 - 0x50);
    EXPECT_EQ(std::string(list.GetAt(0)->name.GetText(), 5), "sysgo");
}

TEST(RomModules, ModuleReachingPastTheImageIsReadOnlyInsideIt) {
    ModuleSpec layout;
    layout.name = "cdfm";
    layout.terminateName = false;
    auto module = MakeModule(layout);
    // The header claims far more than the image holds; the name stops at the image's end.
    PutLong(module, 0x04, 0x100000);
    // The size is part of the header, so the parity has to be computed again after changing it.
    // Otherwise the header would be rejected before the name is read.
    PutWord(module, 0x2E, ComputeHeaderParity(module.data()));
    module.resize(0x58);
    CRomModuleList list = ScanModules(module.data(), module.size());
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetAt(0)->name.GetLength(), 0x58 - 0x50);
    // The CRC belongs at the end of the claimed size, far outside the image, so there is none to
    // read.
    EXPECT_EQ(list.GetAt(0)->crc, CRomModule::kNoCrc);
}

TEST(RomModules, HeaderCutByTheImageEndFails) {
    ModuleSpec layout;
    layout.type = 11; // its fields reach to 0x50
    auto module = MakeModule(layout);
    // The image still holds the parity word at 0x2E but ends in the middle of the fields this type
    // needs. The module keeps its record, with an empty name.
    module.resize(0x40);
    CRomModuleList list = ScanModules(module.data(), module.size());
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_TRUE(list.GetAt(0)->name.IsEmpty());
}

TEST(RomModules, NestedModuleIsListedAfterTheOuterOne) {
    ModuleSpec inner;
    inner.name = "inner";
    auto innerBytes = MakeModule(inner);
    ModuleSpec outer;
    outer.name = "outer";
    outer.size = 0x200;
    auto outerBytes = MakeModule(outer);
    // Places a whole module inside the body of another. The scan must go on looking within a
    // module it has found: skipping ahead by the outer size of 0x200 would miss the one at 0x100.
    std::copy(innerBytes.begin(), innerBytes.end(), outerBytes.begin() + 0x100);
    auto image = Image({outerBytes});
    CRomModuleList list = ScanModules(image.data(), image.size());
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list.GetAt(0)->name.GetText(), "outer");
    EXPECT_STREQ(list.GetAt(1)->name.GetText(), "inner");
    EXPECT_EQ(list.GetAt(1)->imageOffset, 0x100u);
    list.Free();
    EXPECT_EQ(list.GetCount(), 0);
}

} // namespace
