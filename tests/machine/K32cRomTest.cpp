// An assembled 68341 echo ROM on a machine read from its build file: the ROM programs the
// system integration module, the timer and the serial module, takes their interrupts and echoes
// what channel A receives; a break on the host stream restarts it from its reset vectors. The
// same machine runs in the headless runner with channel A on its standard input and output.
#include "K32cTestSupport.h"

#include "foundation/Filer.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/chips/K32cSerialDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

constexpr uint32_t kRamBase = 0x100000; // timer ticks, periodic ticks, the done flag

class K32cRomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TraceLevelGuard::Quiet();
        RegisterMachineClasses();
        m_filer.AddSearchPath("*", ORVANE_CHIPS_FIXTURE_DIR);
        m_filer.MakeCurrent();
        MessageCapture capture;
        ASSERT_TRUE(m_builder.ReadSystemFile("k32c_echo.bld")) << capture.Text();
        EXPECT_EQ(m_emu.m_modelFlags, M68kModel::k68341);
        auto* serial = static_cast<CK32cSerialDevice*>(
            m_emu.FindDeviceByClass(&CK32cSerialDevice::s_classRecord, 0));
        ASSERT_NE(serial, nullptr);
        m_port = serial->GetPort(0);
        m_ram = m_emu.FindMemoryByAddress(kRamBase);
        ASSERT_NE(m_ram, nullptr);
        m_port->SetSerial(&m_serial);
        ASSERT_TRUE(m_emu.ResetCpu());
    }
    void TearDown() override {
        if (m_port != nullptr)
            m_port->SetSerial(nullptr);
    }

    bool RunUntil(const std::function<bool()>& done) { return ::RunUntil(m_emu, done); }
    bool OutputHas(const std::string& text, size_t count = 1) const {
        return m_serial.OutputHas(text, count);
    }
    uint32_t Counter(uint32_t offset) const {
        uint32_t value = 0;
        for (uint32_t i = 0; i < 4; ++i)
            value = value << 8 | m_ram->PeekByte(offset + i);
        return value;
    }

    TraceLevelGuard m_levels;
    CDirFiler m_filer;
    CM68kEmulator m_emu;
    CM68kSystemBuilder m_builder{&m_emu, nullptr}; // owns the instances; dies before the machine
    ScriptedSerial m_serial;
    CSerialPort* m_port = nullptr;
    CM68kMemory* m_ram = nullptr;
};

TEST_F(K32cRomTest, TakesTimerInterruptsAndEchoes) {
    // Typed before the ROM listens: the bytes wait until it enables the receiver interrupt.
    m_serial.Type("hel");
    ASSERT_TRUE(RunUntil([&] { return OutputHas("timer ok\r\nhel"); })) << m_serial.Output();
    EXPECT_GE(Counter(0), 20u) << "timer interrupts before the banner";
    EXPECT_GE(Counter(4), 1u) << "periodic interrupts before the banner";
    m_serial.Type("lo!");
    EXPECT_FALSE(RunUntil([] { return false; })) << "the ROM stops";
    EXPECT_TRUE(m_emu.IsStopped());
    EXPECT_EQ(m_serial.Output(), "timer ok\r\nhello!\r\nbye\r\n");
    // One periodic interrupt per 29248 clocks against one timer interrupt per 3750.
    EXPECT_NEAR(Counter(4), Counter(0) * 3750.0 / 29248.0, 1.5);
    EXPECT_EQ(Counter(8), 1u);
}

TEST_F(K32cRomTest, ABreakRestartsTheRom) {
    ASSERT_TRUE(RunUntil([&] { return OutputHas("timer ok\r\n"); }));
    m_serial.Type("ab");
    ASSERT_TRUE(RunUntil([&] { return OutputHas("ab"); }));
    const uint32_t ticks = Counter(0);
    m_serial.TypeBreak();
    EXPECT_EQ(Counter(0), ticks) << "the reset itself does not touch RAM";
    ASSERT_TRUE(RunUntil([&] { return OutputHas("timer ok\r\n", 2); })) << m_serial.Output();
    m_serial.Type("c!");
    RunUntil([] { return false; });
    EXPECT_EQ(m_serial.Output(), "timer ok\r\nabtimer ok\r\nc!\r\nbye\r\n");
}

// A break that comes to light while the ROM reads the receive buffer, inside an instruction:
// the ROM restarts once that instruction is over and runs on, timer included.
TEST_F(K32cRomTest, ABreakReadInsideAnInstructionRestartsTheRomAfterIt) {
    ASSERT_TRUE(RunUntil([&] { return OutputHas("timer ok\r\n"); }));
    m_serial.Type("ab", false);
    m_serial.TypeBreak(); // found when the ROM reads "b"
    ASSERT_TRUE(RunUntil([&] { return OutputHas("timer ok\r\n", 2); })) << m_serial.Output();
    EXPECT_EQ(m_serial.Output(), "timer ok\r\natimer ok\r\n");
    m_serial.Type("c!");
    RunUntil([] { return false; });
    EXPECT_EQ(m_serial.Output(), "timer ok\r\natimer ok\r\nc!\r\nbye\r\n");
}

// The headless runner with "--terminal seriala": piped input reaches the ROM as it arrives, and
// the run goes on after the input ends.
class K32cRomRunnerTest : public ::testing::Test {
  protected:
    // Runs the tool on the echo machine with the text as its standard input; the exit status
    // goes to `status`.
    std::string Run(const std::string& input, const std::string& arguments, int* status) {
        const RunnerResult result =
            RunRunner(input, std::string("--system k32c_echo.bld --dir \"") +
                                 ORVANE_CHIPS_FIXTURE_DIR + "\" " + arguments);
        *status = result.status;
        return result.output;
    }
};

TEST_F(K32cRomRunnerTest, EchoesPipedInputUntilTheRomStops) {
    int status = 0;
    const std::string output =
        Run("hello!", "--terminal seriala --max-instructions 50000000", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("timer ok\r\nhello!\r\nbye\r\n"), std::string::npos) << output;
    EXPECT_NE(output.find("\ninstructions: "), std::string::npos) << output;
}

TEST_F(K32cRomRunnerTest, TheRunGoesOnAfterTheInputEnds) {
    int status = 0;
    const std::string output = Run("abc", "--terminal seriala --max-instructions 400000", &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("timer ok\r\nabc"), std::string::npos) << output;
    EXPECT_EQ(output.find("bye"), std::string::npos) << output;
    EXPECT_NE(output.find("instructions: 400000\n"), std::string::npos) << output;
}

} // namespace
