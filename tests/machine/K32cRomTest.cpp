// An assembled 68341 echo ROM on a machine read from its build file: the ROM programs the
// system integration module, the timer and the serial module, takes their interrupts and echoes
// what channel A receives; a break on the host stream restarts it from its reset vectors. The
// same machine runs in the headless runner with channel A on its standard input and output.
#include "K32cTestSupport.h"

#include "foundation/Filer.h"
#include "machine/M68kSystemBuilder.h"
#include "machine/chips/K32cSerialDevice.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>

#ifdef _WIN32
#define popen _popen
#define pclose _pclose
#endif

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

    // Runs slices until the condition holds; false when the processor stops first or a second
    // of emulated time runs out.
    bool RunUntil(const std::function<bool()>& done, uint64_t budgetClocks = 15000000) {
        uint64_t used = 0;
        while (!done()) {
            if (m_emu.IsStopped() || used > budgetClocks)
                return false;
            used += m_emu.Run(10000, 0x7FFFFFFF, false);
        }
        return true;
    }
    bool OutputHas(const std::string& text, size_t count = 1) const {
        size_t found = 0;
        for (size_t at = m_serial.Output().find(text); at != std::string::npos;
             at = m_serial.Output().find(text, at + 1))
            ++found;
        return found >= count;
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

// The headless runner with "--terminal seriala": piped input reaches the ROM as it arrives, and
// the run goes on after the input ends.
class K32cRomRunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_input = std::filesystem::temp_directory_path() /
                  ("orvane-k32c-" + std::to_string(std::random_device{}()) + ".txt");
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(m_input, ignored);
    }

    // Runs the tool on the echo machine with the text as its standard input; the exit status
    // goes to `status`.
    std::string Run(const std::string& input, const std::string& arguments, int* status) {
        {
            std::ofstream out(m_input, std::ios::binary);
            out << input;
        }
        std::string command = std::string("\"") + ORVANE_RUN_PATH +
                              "\" --system k32c_echo.bld --dir \"" + ORVANE_CHIPS_FIXTURE_DIR +
                              "\" " + arguments + " < \"" + m_input.string() + "\" 2>&1";
        std::string output;
        *status = -1;
#ifdef _WIN32
        // cmd.exe drops the first and the last quote of a command that starts with one.
        command = "\"" + command + "\"";
        FILE* pipe = popen(command.c_str(), "rb");
#else
        FILE* pipe = popen(command.c_str(), "r");
#endif
        if (pipe == nullptr)
            return output;
        char buffer[256];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        const int result = pclose(pipe);
#ifdef _WIN32
        *status = result;
        // The program's standard output is in text mode there: undo its "\n" to "\r\n".
        std::string text;
        for (size_t i = 0; i < output.size(); ++i) {
            if (!(output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n'))
                text += output[i];
        }
        output = text;
#else
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
#endif
        return output;
    }

    std::filesystem::path m_input;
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
