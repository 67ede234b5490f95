// The emitter: emission into 16-bit cells, the fit rule that keeps the last byte free, the
// sticky failure, padding, and access to what was emitted.
#include "machine/native/M68kEmitter.h"

#include <gtest/gtest.h>

#include <string>

#include <vector>

namespace {

// The emitter writes straight into the vector's memory, so cells must come before emitter in the
// struct and must not be resized afterwards.
struct Region {
    // An odd size rounds up to a whole cell, and the 0xEEEE fill shows which bytes an emission
    // left alone.
    explicit Region(int sizeBytes, uint16_t fill = 0xEEEE)
        : cells(static_cast<size_t>(sizeBytes + 1) / 2, fill),
          emitter(cells.data(), sizeBytes, 0x100000) {}
    std::vector<uint16_t> cells;
    CM68kEmitter emitter;
};

} // namespace

TEST(M68kEmitterTest, ADefaultEmitterHasNoRegionAndFailsEverything) {
    CM68kEmitter emitter;
    EXPECT_EQ(emitter.GetBuffer(), nullptr);
    EXPECT_EQ(emitter.GetSize(), 0);
    EXPECT_EQ(emitter.GetBusAddress(), 0xFFFFFFFFu);
    EXPECT_EQ(emitter.GetPosition(), -1);
    EXPECT_EQ(emitter.EmitWord(1), -1);
    EXPECT_EQ(emitter.Emit(), -1) << "the base places no module";
}

TEST(M68kEmitterTest, TenBytesTakeFourWordsAndThenFailForGood) {
    Region r(10);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(r.emitter.EmitWord(static_cast<uint16_t>(0x1111 * (i + 1))), 2 * i);
    // A unit fits while position plus size stays below the region size: 8 + 2 is not below 10. The
    // refused word writes nothing, so the last cell keeps its 0xEEEE.
    EXPECT_EQ(r.emitter.EmitWord(0x5555), -1) << "the fifth would fill the last byte";
    EXPECT_EQ(r.emitter.GetPosition(), -1);
    EXPECT_EQ(r.emitter.EmitByte(1), -1) << "failure is sticky";
    EXPECT_EQ(r.emitter.Skip(0), -1);
    EXPECT_EQ(r.cells, (std::vector<uint16_t>{0x1111, 0x2222, 0x3333, 0x4444, 0xEEEE}));
}

TEST(M68kEmitterTest, WordsAndLongsAfterAnOddPositionArePaddedWithZero) {
    Region r(16);
    EXPECT_EQ(r.emitter.EmitByte(0xAB), 0);
    // The byte leaves the position at 1; a zero goes into byte 1 and the word starts at 2. The
    // result is where the word begins, not the padding.
    EXPECT_EQ(r.emitter.EmitWord(0x1234), 2);
    EXPECT_EQ(r.emitter.EmitByte(0xCD), 4);
    EXPECT_EQ(r.emitter.EmitLong(0xDEADBEEF), 6);
    EXPECT_EQ(r.emitter.GetPosition(), 10);
    EXPECT_EQ(r.emitter.GetCursor(), r.cells.data() + 5);
    EXPECT_EQ(r.cells[0], 0xAB00);
    EXPECT_EQ(r.cells[1], 0x1234);
    EXPECT_EQ(r.cells[2], 0xCD00);
    EXPECT_EQ(r.cells[3], 0xDEAD);
    EXPECT_EQ(r.cells[4], 0xBEEF);
}

TEST(M68kEmitterTest, StringsAreWrittenByteByByteWithTheirNul) {
    Region r(12);
    EXPECT_EQ(r.emitter.EmitByte(0x01), 0);
    EXPECT_EQ(r.emitter.EmitString("abc"), 1) << "no padding before a text";
    EXPECT_EQ(r.emitter.GetPosition(), 5);
    // The text starts in the low half of the first cell, so 'a' (0x61) lands beside the 0x01.
    EXPECT_EQ(r.cells[0], 0x0161);
    EXPECT_EQ(r.cells[1], 0x6263);
    EXPECT_EQ(r.cells[2] & 0xFF00, 0x0000);
    EXPECT_EQ(std::string((r.emitter.ReadString(1)).GetText()), "abc");
    EXPECT_EQ(r.emitter.EmitString("toolong"), -1) << "5 + 8 bytes do not fit in 12";
}

TEST(M68kEmitterTest, SkipAlignAndRoomFollowTheFitRule) {
    Region r(8);
    EXPECT_TRUE(r.emitter.CheckRoom(7));
    // Asking for too much room is no failure: the position stays valid and Skip goes on from 0.
    EXPECT_FALSE(r.emitter.CheckRoom(8));
    EXPECT_EQ(r.emitter.Skip(3), 0);
    EXPECT_EQ(r.emitter.GetPosition(), 3);
    EXPECT_EQ(r.emitter.Align(), 4);
    EXPECT_EQ(r.cells[1] & 0x00FF, 0x00) << "the padding byte is zero";
    EXPECT_EQ(r.emitter.Skip(4), -1) << "4 + 4 is not below 8";
    EXPECT_EQ(r.emitter.GetPosition(), -1);
}

TEST(M68kEmitterTest, PeeksAndPokesReachOnlyEmittedBytes) {
    Region r(16);
    r.emitter.EmitLong(0x11223344);
    // The long and "xy" with its NUL take 7 bytes, so valid offsets run from 0 to 6.
    r.emitter.EmitString("xy");
    EXPECT_EQ(r.emitter.PeekByte(1), 0x22);
    EXPECT_EQ(r.emitter.PeekByte(7), 0xFF) << "at the position";
    EXPECT_EQ(r.emitter.PeekByte(-1), 0xFF);
    EXPECT_EQ(r.emitter.PeekWord(2), 0x3344);
    EXPECT_EQ(r.emitter.PeekLong(0), 0x11223344u);
    EXPECT_EQ(r.emitter.PeekLong(4), 0xFFFFFFFFu) << "runs past the position";

    r.emitter.PokeByte(0, 0x99);
    r.emitter.PokeByte(7, 0x77); // ignored
    // An odd offset spreads the word over two cells: 0xAA goes into the low half of the first,
    // 0xBB into the high half of the second.
    r.emitter.PokeWord(1, 0xAABB);
    EXPECT_EQ(r.cells[0], 0x99AA);
    EXPECT_EQ(r.cells[1], 0xBB44);
    EXPECT_EQ(r.cells[3] & 0x00FF, 0x00EE) << "the byte at the position is kept";
    r.emitter.PokeLong(0, 0x01020304);
    EXPECT_EQ(r.emitter.PeekLong(0), 0x01020304u);
    r.emitter.PokeString(4, "ab");
    EXPECT_EQ(std::string((r.emitter.ReadString(4)).GetText()), "ab");
    r.emitter.PokeString(4, "abc"); // would overwrite past the position: ignored
    EXPECT_EQ(std::string((r.emitter.ReadString(4)).GetText()), "ab");
    // The literal is split because the compiler would otherwise read the letters of "ab" as
    // further hex digits of \x04.
    EXPECT_EQ(std::string((r.emitter.ReadString(0)).GetText()), "\x01\x02\x03\x04"
                                                                "ab");
}

TEST(M68kEmitterTest, ContinueFromCoversTheRestAfterPaddingTheOther) {
    Region r(20);
    r.emitter.EmitWord(0x4AFC);
    r.emitter.EmitByte(0x42);
    CM68kEmitter rest;
    // Three bytes are used and padded to 4, so the rest has 20 - 4 = 16 bytes at bus address
    // 0x100004 and shares the same cells.
    rest.ContinueFrom(r.emitter);
    EXPECT_EQ(r.emitter.GetPosition(), 4) << "the other's odd position was padded";
    EXPECT_EQ(rest.GetPosition(), 0);
    EXPECT_EQ(rest.GetSize(), 16);
    EXPECT_EQ(rest.GetBusAddress(), 0x100004u);
    EXPECT_EQ(rest.GetBuffer(), r.cells.data() + 2);
    EXPECT_EQ(rest.EmitWord(0x4E75), 0);
    EXPECT_EQ(r.cells[2], 0x4E75);

    CM68kEmitter none;
    CM68kEmitter after;
    after.ContinueFrom(none);
    EXPECT_EQ(after.GetPosition(), -1) << "nothing left of a failed region";
}
