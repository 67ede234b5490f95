// An assembled SCC68070 console ROM on a machine read from its build file: the ROM programs the
// PIC and the timer, takes timer interrupts and echoes what the UART receives; a break on the
// host stream restarts it from its reset vectors.
#include "ChipsTestSupport.h"
#include "K70cTestSupport.h"

#include "foundation/Filer.h"
#include "machine/build/M68kSystemBuilder.h"
#include "machine/chips/K70cUartDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace k70c;

namespace {

constexpr uint32_t kRamBase = 0x100000; // the ROM keeps its tick count at the start of RAM

class K70cRomTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterMachineClasses();
        m_filer.AddSearchPath("*", ORVANE_SYSTEM_FIXTURE_DIR);
        m_filer.MakeCurrent();
        MessageCapture capture;
        ASSERT_TRUE(m_builder.ReadSystemFile("k70c_echo.bld")) << capture.Text();
        m_uart = static_cast<CK70cUartDevice*>(
            m_emu.FindDeviceByClass(&CK70cUartDevice::s_classRecord, 0));
        ASSERT_NE(m_uart, nullptr);
        m_ram = m_emu.FindMemoryByAddress(kRamBase);
        ASSERT_NE(m_ram, nullptr);
        EXPECT_EQ(m_emu.m_modelFlags, M68kModel::kScc68070);
        m_uart->SetSerial(&m_serial);
        ASSERT_TRUE(m_emu.ResetCpu());
    }
    void TearDown() override {
        if (m_uart != nullptr)
            m_uart->SetSerial(nullptr);
    }

    bool RunUntil(const std::function<bool()>& done) { return ::RunUntil(m_emu, done); }
    bool OutputHas(const std::string& text, size_t count = 1) const {
        return m_serial.OutputHas(text, count);
    }
    uint32_t Ticks() const {
        uint32_t ticks = 0;
        for (uint32_t i = 0; i < 4; ++i)
            ticks = ticks << 8 | m_ram->PeekByte(i);
        return ticks;
    }

    QuietTraceLevels m_levels;
    CDirFiler m_filer;
    CM68kEmulator m_emu;
    CM68kSystemBuilder m_builder{&m_emu, nullptr}; // owns the instances; dies before the machine
    ScriptedSerial m_serial;
    CK70cUartDevice* m_uart = nullptr;
    CM68kMemory* m_ram = nullptr;
};

TEST_F(K70cRomTest, EchoesAndCountsTimerTicks) {
    ASSERT_TRUE(RunUntil([&] { return OutputHas("68070 echo\r\n"); })) << m_serial.Output();
    m_serial.Type("hello\r");
    ASSERT_TRUE(RunUntil([&] { return OutputHas("hello\r"); })) << m_serial.Output();
    m_serial.Type("q");
    EXPECT_FALSE(RunUntil([] { return false; })) << "the ROM stops";
    EXPECT_TRUE(m_emu.IsStopped());
    EXPECT_EQ(m_serial.Output(), "68070 echo\r\nhello\r\r\nticks ok\r\n");
    EXPECT_GE(Ticks(), 3u);
}

TEST_F(K70cRomTest, ABreakRestartsTheRom) {
    ASSERT_TRUE(RunUntil([&] { return OutputHas("68070 echo\r\n"); }));
    m_serial.Type("ab");
    ASSERT_TRUE(RunUntil([&] { return OutputHas("ab"); }));
    ASSERT_TRUE(RunUntil([&] { return Ticks() >= 2; }));
    m_serial.TypeBreak();
    EXPECT_EQ(Ticks(), 2u) << "the reset itself does not touch RAM";
    ASSERT_TRUE(RunUntil([&] { return OutputHas("68070 echo\r\n", 2); })) << m_serial.Output();
    EXPECT_LT(Ticks(), 2u) << "the restarted ROM counts from 0";
    m_serial.Type("cq");
    RunUntil([] { return false; });
    EXPECT_EQ(m_serial.Output(), "68070 echo\r\nab68070 echo\r\nc\r\nticks ok\r\n");
}

// A break found while the ROM reads the receive register, inside an instruction: the processor
// restarts once that instruction is over, with its clock and polls running from the reset (the
// timer still ticks), instead of finishing the instruction on the reset state.
TEST_F(K70cRomTest, ABreakReadInsideAnInstructionRestartsTheRomAfterIt) {
    ASSERT_TRUE(RunUntil([&] { return OutputHas("68070 echo\r\n"); }));
    m_serial.Type("ab", false);
    m_serial.TypeBreak(); // the break comes to light when the ROM reads "b"
    ASSERT_TRUE(RunUntil([&] { return OutputHas("68070 echo\r\n", 2); })) << m_serial.Output();
    EXPECT_EQ(m_serial.Output(), "68070 echo\r\na68070 echo\r\n");
    EXPECT_EQ(m_serial.Pending(), 0);
    ASSERT_TRUE(RunUntil([&] { return Ticks() >= 2; })) << "timer interrupts after the restart";
    m_serial.Type("cq");
    RunUntil([] { return false; });
    EXPECT_EQ(m_serial.Output(), "68070 echo\r\na68070 echo\r\nc\r\nticks ok\r\n");
}

} // namespace
