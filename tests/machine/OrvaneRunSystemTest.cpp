// The headless runner over a system build file: the boot fixture runs from its ROM's reset
// vector to STOP with every run option, and a broken build is reported and not run. The boot
// fixture names the test ROMs' native module, which build files may name only with --hostcalls.
#include "RunnerTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

RunnerResult RunSystem(const std::string& arguments) {
    return RunRunner("", std::string("--dir \"") + ORVANE_SYSTEM_FIXTURE_DIR + "\" " + arguments);
}

bool HasLine(const std::string& output, const std::string& line) {
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

} // namespace

TEST(OrvaneRunSystemTest, TheBootFixtureRunsFromItsResetVectorToStop) {
    // The boot ROM starts at $180200 and makes three calls through native stubs; D0 holds the
    // clock it read, D7 the count of the routine called back, A7 the balanced stack.
    const std::string boot = "--system boot.bld --hostcalls ";
    auto check = [&](const char* name, const std::string& arguments,
                     const std::vector<std::string>& lines) {
        SCOPED_TRACE(name);
        const RunnerResult result = RunSystem(boot + arguments);
        EXPECT_EQ(result.status, 0) << result.output;
        for (const std::string& line : lines)
            EXPECT_TRUE(HasLine(result.output, line)) << line << "\n" << result.output;
    };
    check("to STOP with the results in RAM", "--count-writes 0x8008 --count-writes 0x8004 --regs",
          {"instructions: 24", "writes 0x8008: 1", "writes 0x8004: 1",
           "A0=00180238 A1=00100020 A2=FFFFFFFF A3=FFFFFFFF A4=FFFFFFFF A5=FFFFFFFF "
           "A6=FFFFFFFF A7=00010000"});
    check("an instruction limit", "--max-instructions 3", {"instructions: 3"});
    check("a stop address after the first instruction", "--until-pc 0x180202", {"instructions: 1"});
    EXPECT_NE(RunSystem(boot + "--regs").output.find(" D7=00000001\n"), std::string::npos);
}

TEST(OrvaneRunSystemTest, ABrokenBuildIsReportedWithItsLineAndNotRun) {
    const RunnerResult broken = RunSystem("--system broken.bld");
    EXPECT_EQ(broken.status, 1);
    EXPECT_TRUE(HasLine(broken.output, "broken.bld(3): Unknown command")) << broken.output;
    EXPECT_TRUE(HasLine(broken.output, "orvane-run: cannot build the system of broken.bld"));
    EXPECT_EQ(broken.output.find("instructions:"), std::string::npos);

    // Without --hostcalls the module line of the file that fills the RAM fails; that line's
    // failure is reported but does not fail the line of the RAM.
    const RunnerResult plain = RunSystem("--system boot.bld --max-instructions 1");
    EXPECT_EQ(plain.status, 0) << plain.output;
    EXPECT_TRUE(HasLine(plain.output, "hostcalls.bld(2): Unrecognized device name 'hostcalls'"))
        << plain.output;

    // Each message once, on standard error only.
    EXPECT_EQ(broken.err.find("broken.bld(3)"), broken.err.rfind("broken.bld(3)")) << broken.err;
    EXPECT_EQ(broken.out.find("broken.bld(3)"), std::string::npos) << broken.out;

    // A file that does not open is named once, and nothing runs.
    const RunnerResult missing = RunSystem("--system nothere.bld");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "orvane-run: cannot open the system file nothere.bld\n");
    EXPECT_EQ(missing.out, "");
}
