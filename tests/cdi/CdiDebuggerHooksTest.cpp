// What the CD-i library gives the machine core's debugger and traces: display-control
// instructions written by the DCP formatter in the "p" register items and the display-program
// listing, and the display-control registers read from the renderer's programs.
#include "DebuggerTestSupport.h"

#include "cdi/CdiClasses.h"
#include "cdi/video/CdiVideo.h"
#include "foundation/Str.h"
#include "machine/bus/M68kMemory.h"
#include "machine/debug/M68kDebugger.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Puts a 68000 emulator with 1 MB of RAM at address 0 under a debugger whose output a terminal
// captures, and compares that output as text. SetUp installs the RAM, chooses the model and builds
// the opcode map before the debugger gets the emulator. The tests then place display instructions
// in a register or in RAM, or attach a video renderer as a data port, and run one command at a
// time through Run.
class CdiDebuggerHooks : public ::testing::Test {
  protected:
    CdiDebuggerHooks() : m_ram(MakeMemory(0, 0x100000)), m_debugger(&m_terminal) {}
    void SetUp() override {
        RegisterCdiClasses();
        ASSERT_TRUE(m_emu.InstallMemory(m_ram.get()));
        m_emu.m_modelFlags = M68kModel::k68000;
        m_emu.BuildOpcodeMap();
        m_debugger.SetEmulator(&m_emu);
    }
    // m_ram is declared after m_emu and so is destroyed first; without this removal the emulator
    // would be left holding freed memory.
    void TearDown() override { m_emu.RemoveMemory(m_ram.get()); }
    std::string Run(const char* line) {
        m_debugger.ExecuteCommandLine(line);
        return m_terminal.Take();
    }
    // Stores the value high byte first, as the 68000 reads it: 0x78000400 becomes 78 00 04 00.
    void PokeLong(uint32_t address, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            m_ram->PokeByte(address + static_cast<uint32_t>(i),
                            static_cast<uint8_t>(value >> (24 - 8 * i)));
    }

    QuietTraceLevels m_levels;
    CM68kEmulator m_emu;
    std::unique_ptr<CM68kMemory> m_ram;
    CaptureTerminal m_terminal;
    CM68kDebugger m_debugger;
};

TEST_F(CdiDebuggerHooks, DisplayInstructionsAreWrittenByTheFormatter) {
    m_emu.m_regs[kRegD0] = 0x78000400;
    CStringFormatter out;
    m_emu.FormatRegisters(out, "d0.p", nullptr, nullptr, nullptr);
    EXPECT_EQ(out.GetText(), CStr("d0.l=$78000400 <dprm cm=p8,mf=x2,ft=nm>"));

    PokeLong(0x400, 0x78000400);
    PokeLong(0x404, 0xC5000000);
    PokeLong(0x408, 0x30002000);
    EXPECT_EQ(Run("dp3 400"), "dcpa:0:000           - 78000400  dprm cm=p8,mf=x2,ft=nm\n"
                              "dcpa1:0:000          - C5000000  ill ?$c5000000!=$0\n"
                              "0x408                - 30002000  dcr_stop $2000\n");
}

TEST_F(CdiDebuggerHooks, DisplayControlRegistersReadTheRenderersPrograms) {
    EXPECT_EQ(Run(".DCPA"), "Cannot get register value\n") << "no renderer";
    CCdiVideo video;
    video.SetName("video");
    ASSERT_TRUE(m_emu.AddDataPort(&video));
    EXPECT_EQ(Run(".DCPA"), "DCPA: 0xFFFFFFFF (-1) 0xffffffff (Display Control Program A)\n")
        << "no program yet";
    // Plane 1 supplies the registers ending in A and plane 2 those ending in B, each from the last
    // argument: 0x400 and 0x80404. The .DCPB+4 line adds 4 to the second, giving 0x80408.
    video.SetPlaneMemory(1, 0, 0x80000, m_ram->GetBuffer(), 0x400);
    video.SetPlaneMemory(2, 0x80000, 0x80000, m_ram->GetBuffer() + 0x40000, 0x80404);
    EXPECT_EQ(Run(".FCTA"), "FCTA: 0x00000400 (1024) 0x400 (Field Control Table A)\n");
    EXPECT_EQ(Run(".lctb"), "LCTB: 0x00080404 (525316) 0x80404 (Line Control Table B)\n");
    EXPECT_EQ(Run("v .DCPB+4"), "0x00080408 (525320) 0x80408\n");
    EXPECT_EQ(Run(".DCPA 500"), "Cannot set register value\n") << "the registers are read only";
    // The renderer is a local that ends before the fixture's emulator, so it has to be taken out
    // here.
    m_emu.RemoveDataPort(&video);
}

} // namespace
