// Memories and the null device: size attribute, buffer accesses, allocation.
#include "MachineTestSupport.h"

#include "foundation/StringScanner.h"
#include "machine/build/ClassRecord.h"
#include "machine/bus/M68kMemory.h"
#include "machine/cpu/M68kBus.h"
#include "machine/cpu/M68kException.h"

#include <gtest/gtest.h>

namespace {

// Checks the memory device and the null device through a parsed size attribute, through Allocate
// and through reads and writes. ParseOne hands a single attribute text to a handler, which is how
// the tests give a device its size. They then look at the resulting size, window mask and word
// buffer, or reach the device through an emulator's bus once it is installed there. Wrong accesses
// must throw CM68kException, while a refused size returns false and leaves an earlier buffer in
// place.
bool ParseOne(CM68kHandler& handler, const char* text) {
    CStringScanner scanner(text);
    return handler.ParseAttribute(scanner);
}

TEST(MemorySize, Attribute) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    struct Case {
        const char* name;
        const char* text;
        bool ok;
        uint32_t size;
        uint32_t mask;
    };
    // The mask clears the address bits inside a window that is the size rounded up to a power of
    // two: $3000 needs a $4000 window, so the mask is $FFFFC000, and 1.5MB needs 2MB, giving
    // $FFE00000. A size of $0 fails yet leaves the mask at $FFFFFFFF, while text that is rejected
    // as a size leaves it at 0.
    const Case cases[] = {
        {"hexadecimal",                                  "size=$1000",     true,  0x1000,     0xFFFFF000},
        {"kilobytes",                                    "size=512KB",     true,  512 * 1024, 0xFFF80000},
        {"megabytes with a fraction",                    "size=1.5MB",     true,  1572864,    0xFFE00000},
        {"size not a power of two rounds the window up", "size=$3000",     true,  0x3000,     0xFFFFC000},
        {"odd size is kept even",                        "size=$3",        true,  4,          0xFFFFFFFC},
        {"zero allocates nothing and fails",             "size=$0",        false, 0,          0xFFFFFFFF},
        {"a bare number is no size",                     "size=3",         false, 0,          0         },
        {"negative hexadecimal is no size",              "size=$FFFFFFFF", false, 0,          0         },
        {"a device attribute still works",               "ro",             true,  0,          0         },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CM68kMemory memory;
        EXPECT_EQ(ParseOne(memory, c.text), c.ok);
        EXPECT_EQ(memory.GetSize(), c.size);
        EXPECT_EQ(memory.GetMask(), c.mask);
        // Rows with size 0 are skipped here because they have no buffer to read.
        if (c.size != 0) {
            EXPECT_EQ(memory.GetBuffer()[0], 0xFFFF) << "a new buffer is filled with $FF";
        }
    }
}

TEST(MemorySize, ShrinksButNeverGrowsAndRefreshesTheBus) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CM68kEmulator emu;
    CM68kMemory memory;
    ASSERT_TRUE(ParseOne(memory, "size=$2000"));
    memory.SetBase(0x10000);
    ASSERT_TRUE(emu.InstallMemory(&memory));
    EXPECT_EQ(emu.ReadWord(0x11FFE), 0xFFFFu);
    MessageCapture capture;
    // The first size put the window at $10000 to $11FFF. With $1000 bytes the last valid word lies
    // at $10FFE, so $11FFE is still inside the window but past the buffer, and the read must
    // throw.
    EXPECT_TRUE(ParseOne(memory, "size=$1000"));
    EXPECT_EQ(memory.GetMask(), 0xFFFFE000u) << "the window is fixed at the first size";
    EXPECT_THROW(emu.ReadWord(0x11FFE), CM68kException) << "the bus follows the new size";
    // 16KB exceeds both the first and the present size, so the request is refused with a message
    // and the size stays as it was.
    EXPECT_FALSE(ParseOne(memory, "size=16KB"));
    EXPECT_EQ(capture.Text(), "Cannot resize memory to 16KB\n");
    EXPECT_EQ(memory.GetSize(), 0x1000u);
}

TEST(MemoryBuffer, AccessBuffer) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CM68kMemory memory;
    ASSERT_TRUE(memory.Allocate(16));
    uint8_t modified = 0;
    memory.SetModifiedFlag(&modified);
    const uint32_t rd = AccessFlags::kRead, wr = AccessFlags::kWrite;
    // Offsets count bytes while the buffer holds words in 68000 order, high byte first. The long
    // becomes $1122 and $3344 in words 0 and 1, so a byte read at offset 1 gives $22 and a word
    // read at offset 2 gives $3344.
    memory.AccessBuffer(0, wr | AccessFlags::kLong, 0x11223344);
    EXPECT_EQ(modified, 1);
    memory.AccessBuffer(5, wr | AccessFlags::kByte, 0xAB);
    EXPECT_EQ(memory.GetBuffer()[2], 0xFFAB) << "an odd byte keeps the high half";
    memory.AccessBuffer(6, wr | AccessFlags::kByte, 0xCD);
    EXPECT_EQ(memory.GetBuffer()[3], 0xCDFF) << "an even byte keeps the low half";
    EXPECT_EQ(memory.AccessBuffer(1, rd | AccessFlags::kByte, 0), 0x22u);
    EXPECT_EQ(memory.AccessBuffer(2, rd | AccessFlags::kWord, 0), 0x3344u);
    EXPECT_EQ(memory.AccessBuffer(0, rd | AccessFlags::kLong, 0), 0x11223344u);
    EXPECT_EQ(memory.AccessBuffer(3, AccessFlags::kWord, 7), 7u) << "no direction: unchanged";
    struct Case {
        const char* name;
        uint32_t offset;
        uint32_t flags;
    };
    // The buffer has 16 bytes, offsets 0 to 15. A long at 14 would need bytes 14 to 17, so the
    // whole access must fit, not just its start.
    const Case faults[] = {
        {"long at size - 2",              14, rd | AccessFlags::kLong                           },
        {"byte past the end",             16, rd | AccessFlags::kByte                           },
        {"odd word with alignment check", 3,  rd | AccessFlags::kWord | AccessFlags::kAlignCheck},
        {"no size",                       0,  rd                                                },
    };
    for (const Case& c : faults) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(memory.AccessBuffer(c.offset, c.flags, 0), CM68kException);
    }
}

TEST(MemoryBuffer, RegisterPathServesOnlyDeviceAccesses) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CM68kMemory memory;
    ASSERT_TRUE(memory.Allocate(8));
    // Without kDeviceRead the register path refuses a plain memory; with it the same read returns
    // the $FFFF fill of the new buffer.
    EXPECT_THROW(memory.AccessRegister(0, AccessFlags::kReadWord, 0), CM68kException);
    EXPECT_EQ(memory.AccessRegister(0, AccessFlags::kReadWord | AccessFlags::kDeviceRead, 0),
              0xFFFFu);

    CM68kNullDevice null;
    EXPECT_THROW(null.AccessRegister(0, AccessFlags::kReadWord, 0), CM68kException)
        << "a null device without a size serves nothing";
    ASSERT_TRUE(ParseOne(null, "size=$100"));
    EXPECT_EQ(null.AccessRegister(4, AccessFlags::kReadWord, 0), 0xFFFFu);
}

TEST(MemoryBuffer, NullDeviceAnswersOnTheBus) {
    TraceLevelGuard levels;
    TraceLevelGuard::Quiet();
    CM68kEmulator emu;
    CM68kNullDevice null;
    ASSERT_TRUE(ParseOne(null, "size=$100"));
    null.SetBase(0x700000);
    // The mask keeps the top 24 bits, so $700000 to $7000FF select the device.
    null.SetMask(0xFFFFFF00);
    ASSERT_TRUE(emu.InstallDevice(&null));
    emu.WriteWord(0x700010, 0x4321);
    EXPECT_EQ(emu.ReadWord(0x700010), 0x4321u);
}

TEST(MemoryAllocation, Results) {
    TraceLevelGuard levels;
    CM68kMemory memory;
    EXPECT_FALSE(memory.Allocate(0));
    EXPECT_FALSE(memory.Allocate(-5));
    MessageCapture capture;
    EXPECT_FALSE(memory.Allocate(int64_t{1} << 40));
    EXPECT_EQ(capture.Text(), "Cannot allocate 1073741824KB of memory\n");
    EXPECT_EQ(memory.GetBuffer(), nullptr);
    EXPECT_TRUE(memory.Allocate(3));
    EXPECT_EQ(memory.GetSize(), 4u);
    // No player has more than a few MB: anything above 64 MB is refused before it is filled.
    MessageCapture large;
    // Two bytes over 64MB is refused. The message rounds the amount up to whole KB: 65536KB plus 2
    // bytes prints as 65537KB.
    EXPECT_FALSE(memory.Allocate((int64_t{64} << 20) + 2));
    EXPECT_EQ(large.Text(), "Cannot allocate 65537KB of memory\n");
    EXPECT_EQ(memory.GetSize(), 4u) << "the old buffer stays";
    CM68kMemory sized;
    EXPECT_FALSE(ParseOne(sized, "size=$4000002"));
    EXPECT_EQ(sized.GetBuffer(), nullptr);
    EXPECT_TRUE(ParseOne(sized, "size=$4000000"));
    EXPECT_EQ(sized.GetSize(), 64u << 20);

    RegisterMachineClasses();
    std::unique_ptr<CM68kMemory> made(AllocateMemoryDevice(0x100));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetName().GetText(), "mem");
    EXPECT_EQ(made->GetClass(), &CM68kMemory::s_classRecord);
    EXPECT_EQ(made->GetSize(), 0x100u);
    EXPECT_EQ(AllocateMemoryDevice(0), nullptr);
}

} // namespace
