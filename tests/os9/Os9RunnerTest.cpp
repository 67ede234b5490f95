// The synthetic kernel under "orvane-run --system ... --trace mod": every hook installed, the
// captures and module calls printed, the run ended by the kernel's F$Exit.
#include "Os9TestSupport.h"
#include "machine/RunnerTestSupport.h"

#include <gtest/gtest.h>

using namespace os9test;

TEST(Os9Runner, SyntheticKernelBootsWithEveryHookTraced) {
    // The status must be 0, so the run has to end through the kernel's own exit and not through an
    // error.
    const RunnerResult result =
        RunRunner("", "--system os9.bld --dir \"" + FixtureDir() + "\" --trace mod --regs");
    ASSERT_EQ(result.status, 0) << result.output;
    const std::string& out = result.output;
    // Each text is searched as a fragment, because addresses and other values may follow it. The
    // order of the messages is not checked.
    for (const char* line :
         {"EMITTING cddrv OFFSET TABLE WITH 8 ENTRIES", "CAPTURE DISPATCH [Sys] 00002000",
          "CAPTURE F$Event [Usr]", "CAPTURE IRQ ENTRY cddrv:DiscIRQ AT", "PTDRV Init",
          "MODCALL[0] kernel:Entry:0", "MODCALL[1] kernel:Event:0 <= d0.l=0 d1.w=0 [Sys]",
          "scf:GetReady:0", "kernel:Exit:0 <= d1.w=0 [Usr]"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

TEST(Os9Runner, WithoutTraceTheHooksAreQuiet) {
    const RunnerResult result = RunRunner("", "--system os9.bld --dir \"" + FixtureDir() + "\"");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output.find("MODCALL"), std::string::npos);
    EXPECT_EQ(result.output.find("CAPTURE"), std::string::npos);
    // The run summary must still be there. Without this check, empty output would pass the two
    // tests above.
    EXPECT_NE(result.output.find("instructions:"), std::string::npos);
}

TEST(Os9Runner, UnknownTraceCategoryIsAnError) {
    // No system is named, so the refusal has to come from the option value itself, with status 2.
    const RunnerResult result = RunRunner("", "--trace nosuch");
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.output.find("bad value for --trace: nosuch"), std::string::npos);
}
