// Display control programs: where each instruction stores, CLUT banks, read-back, fetch rules,
// program scheduling and the traces.
#include "VideoTestSupport.h"

#include "MachineTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using namespace video_test;

// Registers with a fixed owner accept a store from that plane; from the other plane the word goes
// to a block of its own, which that plane then reads back. So 0xC0 executed by plane 2 reads back
// for plane 2 but leaves plane 1's copy alone. The operand is nonzero so that a register still at
// its reset value can be told from a stored one.
TEST(CdiDisplayProgramTest, RegistersLandInTheirPlanesBlock) {
    const struct {
        uint32_t opcode;
        int owner; // 0 own plane, 1 plane A's register, 2 plane B's register
    } rows[] = {
        {0x78, 0},
        {0xC0, 1},
        {0xC1, 1},
        {0xC2, 1},
        {0xC3, 0},
        {0xC4, 1},
        {0xC6, 2},
        {0xC7, 1},
        {0xC9, 2},
        {0xCA, 1},
        {0xCB, 2},
        {0xCD, 1},
        {0xCE, 1},
        {0xD8, 1},
        {0xD9, 1},
        {0xDA, 2},
        {0xDB, 1},
        {0xDC, 2},
    };
    for (const auto& row : rows) {
        for (int plane = 1; plane <= 2; ++plane) {
            SCOPED_TRACE(std::to_string(row.opcode) + " by plane " + std::to_string(plane));
            CCdiVideo video;
            const DisplayInstruction word = Op(row.opcode, 0x000102);
            video.ExecuteDisplayInstruction(plane, word, false);
            const bool stored = row.owner == 0 || row.owner == plane;
            // Maps 1 to 2 and 2 to 1.
            const int other = 3 - plane;
            // The plane itself reads the word back, from wherever its store went.
            EXPECT_EQ(video.ReadDisplayRegister(plane, word), word);
            if (row.owner == 0) {
                EXPECT_NE(video.ReadDisplayRegister(other, word), word);
            } else {
                // The register's own plane sees the word only when it executed it.
                EXPECT_EQ(video.ReadDisplayRegister(row.owner, word) == word, stored);
            }
        }
    }
}

TEST(CdiDisplayProgramTest, IcmFromPlaneBChangesNothingVisible) {
    CCdiVideo video;
    video.ExecuteDisplayInstruction(1, Op(0xC0, 0x000001), false);
    video.ExecuteDisplayInstruction(2, Op(0xC0, 0x000505), false);
    EXPECT_EQ(video.GetPlane(1).icm, Op(0xC0, 0x000001));
    // Plane index 0 is no displayed plane. It takes the stores a plane makes to registers it does
    // not own, which keeps plane 1's coding at the first word.
    EXPECT_EQ(video.GetPlane(0).icm, Op(0xC0, 0x000505)) << "the sink block";
}

TEST(CdiDisplayProgramTest, RegionControlAlwaysGoesToPlaneA) {
    CCdiVideo video;
    video.ExecuteDisplayInstruction(2, Op(0xD3, 0x123456), false);
    // The low three bits of the opcode pick the region register, so 0xD3 lands in rctl[3] of plane
    // A even though plane 2 executed it.
    EXPECT_EQ(video.GetPlane(1).rctl[3], Op(0xD3, 0x123456));
    EXPECT_EQ(video.ReadDisplayRegister(1, Op(0xD3, 0)), 0u) << "region words read as 0";
}

// Opcode 0x85 is entry 5 of the current bank. Plane A's bank b starts at 64 * b, so bank 3 gives
// 197. Plane B stays in the upper half: banks 0 and 2 both give 128 + 5 = 133. Each row has a
// fresh video object, as a bank selected by an earlier row would otherwise remain in force.
TEST(CdiDisplayProgramTest, ClutBanks) {
    const struct {
        const char* name;
        int plane;
        int bank; // -1: no cbnk
        int entry;
    } rows[] = {
        {"before any cbnk: a spare entry", 1, -1, 256 + 5},
        {"plane A bank 1",                 1, 1,  64 + 5 },
        {"plane A bank 3",                 1, 3,  192 + 5},
        {"plane B bank 0 goes to 128",     2, 0,  128 + 5},
        {"plane B bank 2 stays at 128",    2, 2,  128 + 5},
        {"plane B bank 3",                 2, 3,  192 + 5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CCdiVideo video;
        if (row.bank >= 0)
            video.ExecuteDisplayInstruction(row.plane, Op(0xC3, static_cast<uint32_t>(row.bank)),
                                            false);
        video.ExecuteDisplayInstruction(row.plane, Op(0x85, 0xABCDEF), false);
        // The entry keeps the whole instruction word, opcode included, and not just the 24-bit
        // colour.
        EXPECT_EQ(video.GetClutEntry(row.entry), Op(0x85, 0xABCDEF));
        EXPECT_EQ(video.ReadDisplayRegister(row.plane, Op(0x85, 0)), 0u);
    }
}

TEST(CdiDisplayProgramTest, ReadBackOfControlAndCursorRegisters) {
    CCdiVideo video;
    EXPECT_EQ(video.ReadDisplayRegister(1, Op(0x00)), 0u) << "not stopped";
    video.ExecuteDisplayInstruction(1, Op(0x00), false);
    // Once the plane has stopped, the query word itself comes back, operand 7 included, although
    // the stop was executed with operand 0.
    EXPECT_EQ(video.ReadDisplayRegister(1, Op(0x00, 7)), Op(0x00, 7));
    EXPECT_EQ(video.ReadDisplayRegister(1, Op(0x60)), 0u);
    video.ExecuteDisplayInstruction(1, Op(0x60), false);
    EXPECT_EQ(video.ReadDisplayRegister(1, Op(0x60)), Op(0x60));
    video.ExecuteDisplayInstruction(1, Op(0x20, 0x1234), false);
    video.ExecuteDisplayInstruction(1, Op(0x40, 0x5678), false);
    // Unlike the other registers here, these two return the bare address without the opcode in the
    // top byte.
    EXPECT_EQ(video.ReadDisplayRegister(1, Op(0x20)), 0x1234u);
    EXPECT_EQ(video.ReadDisplayRegister(1, Op(0x40)), 0x5678u);
    // Cursor rows by their number; cctl leaves the rows alone.
    video.ExecuteDisplayInstruction(1, Op(0xCF, 0x03ABCD), false);
    video.ExecuteDisplayInstruction(1, Op(0xCE, 0x800000), false);
    // Bits 16-19 of the operand number the row and the low 16 bits are its pattern, so 0x03ABCD
    // puts 0xABCD in row 3. The query needs only the row number; row 4 was not written and reads
    // as all ones.
    EXPECT_EQ(video.ReadDisplayRegister(1, Op(0xCF, 0x030000)), Op(0xCF, 0x03ABCD));
    EXPECT_EQ(video.ReadDisplayRegister(1, Op(0xCF, 0x040000)), 0xFFFFFFFFu);
    EXPECT_EQ(video.ReadDisplayRegister(1, Op(0xCE)), Op(0xCE, 0x800000));
    // Unknown opcodes and everything from 0xDD read as 0.
    for (uint32_t op : {0x71u, 0xC5u, 0xC8u, 0xCCu, 0xDDu, 0xFFu})
        EXPECT_EQ(video.ReadDisplayRegister(1, Op(op)), 0u) << op;
    EXPECT_EQ(video.ReadDisplayRegister(3, Op(0xC0)), 0u) << "no such plane";
}

TEST(CdiDisplayProgramTest, UnknownOpcodesAreTracedOncePerOpcodeAndPlane) {
    TraceLevelGuard guard;
    TraceLevelGuard::Quiet();
    SetTraceCategoryLevel(kTraceFun, 2);
    MessageCapture capture;
    CCdiVideo video;
    video.ExecuteDisplayInstruction(1, Op(0xC5, 1), false);
    video.ExecuteDisplayInstruction(1, Op(0xC5, 2), false);
    video.ExecuteDisplayInstruction(2, Op(0xC5, 3), false);
    video.ExecuteDisplayInstruction(1, Op(0xE0, 4), false);
    // The second C5 of plane A has another operand and still stays silent, since the operand plays
    // no part in what counts as a repeat. Plane B's C5 is reported separately. Comparing the
    // entire text also rules out extra messages.
    EXPECT_EQ(capture.Text(), "UNKNOWN PLANE A DCP C5000001\nUNKNOWN PLANE B DCP C5000003\n"
                              "UNKNOWN PLANE A DCP E0000004\n");
}

TEST(CdiDisplayProgramTest, FetchRules) {
    QuietTraceLevels quiet;
    Scene scene;
    scene.PokeWords(0x100, {Op(0xC2, 1)});
    scene.PokeWords(kRamSize - 4, {Op(0xC2, 0)});
    CCdiVideo& video = scene.video;
    // The result is the number of words fetched: 2 for an executed instruction, 0 for a refused
    // one.
    EXPECT_EQ(video.FetchDisplayInstruction(1, 0x101), 0) << "odd";
    EXPECT_EQ(video.FetchDisplayInstruction(1, kRamSize - 2), 0) << "fewer than 4 bytes left";
    EXPECT_EQ(video.FetchDisplayInstruction(1, kRamSize), 0) << "outside";
    // Must be checked before the valid fetch below, which sets po; the untouched value shows that
    // none of the three refused fetches executed anything.
    EXPECT_EQ(video.GetPlane(1).po, 0xFFFFFFFFu);
    EXPECT_EQ(video.FetchDisplayInstruction(1, 0x100), 2);
    EXPECT_EQ(video.GetPlane(1).po, Op(0xC2, 1));
    EXPECT_EQ(video.FetchDisplayInstruction(1, kRamSize - 4), 2) << "the last word";
    // The window covers 0x200 to 0x2FF. The cell pointer moves by 0x100 because a cell is two
    // bytes, and address 0x100 then falls below the window although the memory there holds an
    // instruction.
    video.SetPlaneMemory(2, 0x200, 0x100, scene.Cells() + 0x100, 0x200);
    EXPECT_EQ(video.FetchDisplayInstruction(2, 0x100), 0) << "below the base";
}

TEST(CdiDisplayProgramTest, FieldProgramJumpsAndStopsAndLineProgramsRunAfterEachLine) {
    TraceLevelGuard guard;
    TraceLevelGuard::Quiet();
    SetTraceCategoryLevel(kTraceDcp, 2);
    MessageCapture capture;
    Scene scene(4, 2, 1);
    scene.ProgramA({Op(0xC0, 0x000001), Op(0x40, 0x3000)}); // vsr: go on at 0x3000
    scene.Finish();
    // The target sets the line program's address with 0x20, then 0x50 sets the pixel start and
    // ends the field program.
    scene.PokeWords(0x3000, {Op(0x10), Op(0x20, kDcaA), Op(0x50, kLineA)});
    // Three instructions of four bytes end at offset 12, where the next list begins. 0x30 stores
    // that address for the following line and ends this one, so each active line runs one list.
    scene.PokeWords(kDcaA, {Op(0xC2, 1), Op(0x60), Op(0x30, kDcaA + 12)});
    scene.PokeWords(kDcaA + 12, {Op(0xC2, 0), Op(0x00)});
    CCdiVideo& video = scene.video;
    video.Start();
    const uint32_t blank = video.ScanLine();
    EXPECT_EQ(video.GetPlane(1).stopped, 1);
    EXPECT_EQ(video.GetPlane(1).vsr, kLineA);
    // Plane A: 3 base + 2 + the jump target's 3 instructions, 2 words each.
    EXPECT_EQ(blank, 2u * 8);
    video.ScanLine(); // active line 0: decoded, then the DCA program
    EXPECT_EQ(video.GetPlane(1).po, Op(0xC2, 1));
    EXPECT_EQ(video.GetPlane(1).interruptSeen, 1);
    EXPECT_EQ(video.GetPlane(1).dca, kDcaA + 12);
    video.ScanLine(); // active line 1
    EXPECT_EQ(video.GetPlane(1).interruptSeen, 0) << "cleared at the start of every line";
    EXPECT_EQ(video.GetPlane(1).po, Op(0xC2, 0));
    video.Stop();
    const std::string text = capture.Text();
    EXPECT_NE(text.find("DCP 000400 000:0 PA phld_a en=0,z=0\n"), std::string::npos) << text;
    // The number after the colon counts instructions within the line from 0. Five come before this
    // one, among them the nop, which takes a number and its two words but leaves no trace. The
    // count starts again at 0 on the next line.
    EXPECT_NE(text.find("DCP 003004 000:6 PA dcr $6000\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("nop"), std::string::npos) << "nop fetches are not traced";
    EXPECT_NE(text.find("DCP 006000 001:0 PA po b,a\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DCP 006008 001:2 PA dcr_stop $600c\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DCP 00600C 002:0 PA po a,b\n"), std::string::npos) << text;
}

TEST(CdiDisplayProgramTest, ExecuteTracesAndCapturesTheWord) {
    TraceLevelGuard guard;
    TraceLevelGuard::Quiet();
    SetTraceCategoryLevel(kTraceDcp, 2);
    MessageCapture capture;
    CCdiVideo video;
    uint32_t words[2] = {};
    video.Plane(2).dcpCapture = words;
    // Leaves room for one word. The array has a second element so that a store past the end would
    // be seen in words[1].
    video.Plane(2).dcpCaptureEnd = words + 1;
    // The last argument turns the trace on, so just the first call leaves text, without an address
    // because nothing was fetched. Capturing does not depend on it: the second call has no trace
    // but still finds the buffer full and sets the overflow flag.
    video.ExecuteDisplayInstruction(2, Op(0xDC, 5), true);
    video.ExecuteDisplayInstruction(2, Op(0xDC, 6), false);
    EXPECT_EQ(capture.Text(), "DCP PB wfac_b 5\n");
    EXPECT_EQ(words[0], Op(0xDC, 5));
    EXPECT_EQ(words[1], 0u) << "nothing past the end";
    EXPECT_TRUE(video.GetPlane(2).dcpCaptureOverflow);
}
