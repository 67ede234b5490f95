#include "Os9TestSupport.h"

#include <gtest/gtest.h>

using namespace os9test;

TEST(Os9Boot, Dump) {
    HookTraceLevels levels;
    MessageCapture capture;
    Os9Machine machine;
    EXPECT_TRUE(machine.built);
    EXPECT_TRUE(machine.reset);
    EXPECT_TRUE(machine.RunUntilStopped());
    for (const std::string& line : capture.Lines())
        std::printf("%s\n", line.c_str());
    std::printf("bootdone %x exit %x pc %x\n", machine.Peek(kBootDone), machine.Peek(kExitCode), machine.emu.m_regs[kRegPc]);
}
