// The terminal stream of the headless runner: input as it arrives, breaks from Ctrl-C, the end
// of input, and the output; and every serial device of the machine on it.
#include "StdioTerminal.h"

#include "ChipsTestSupport.h"
#include "TestTempFile.h"

#include "foundation/Filer.h"
#include "machine/build/M68kSystemBuilder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
// _O_BINARY keeps the Windows runtime from translating line ends, so the bytes read are the bytes
// written. On both systems element 0 is the end to read and element 1 the end to write.
#define ORVANE_PIPE(fds) _pipe(fds, 4096, _O_BINARY)
#define ORVANE_WRITE _write
#define ORVANE_CLOSE _close
#else
#include <unistd.h>
#define ORVANE_PIPE(fds) pipe(fds)
#define ORVANE_WRITE write
#define ORVANE_CLOSE close
#endif

namespace {

// Stands where a serial device would. It counts the notices and reads nothing, so bytes and breaks
// stay in the terminal for the test to take.
class CountingListener : public CSerialMonitor {
  public:
    void NotifyInput() override { ++count; }
    int count = 0;
};

class StdioTerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ORVANE_PIPE(m_pipe), 0);
        m_output = OpenTestTempFile();
        ASSERT_NE(m_output, nullptr);
        m_terminal = std::make_unique<CStdioTerminal>(m_pipe[0], m_output);
        m_terminal->SetListener(&m_listener);
        m_listener.count = 0;
    }
    // Closing the write end first gives the reader thread an end of input. The file is closed last
    // because the terminal writes to it.
    void TearDown() override {
        CloseInput();
        m_terminal.reset();
        std::fclose(m_output);
    }
    void Send(const std::string& text) {
        ASSERT_EQ(ORVANE_WRITE(m_pipe[1], text.data(), unsigned(text.size())), int(text.size()));
    }
    // May run twice, once from a test and again from TearDown: the -1 marks the end as closed, so
    // the same descriptor is not closed again.
    void CloseInput() {
        if (m_pipe[1] >= 0)
            ORVANE_CLOSE(m_pipe[1]);
        m_pipe[1] = -1;
    }
    // The reader thread takes its time: waits (bounded) until the terminal holds n bytes.
    bool WaitForBytes(int n) {
        // Polls without calling Pump, so the wait itself brings the listener no notice; tests that
        // count notices pump afterwards. The ten seconds matter only when bytes fail to come.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_terminal->ReadAvailable() < n) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    bool WaitForEnd() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_terminal->IsInputDone()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::yield();
        }
        return true;
    }
    std::string Output() {
        // The flush puts buffered output into the file before it is read back from the start. The
        // result of fgetc stays an int so that a byte of 0xFF is not taken for EOF.
        std::fflush(m_output);
        std::rewind(m_output);
        std::string text;
        int c;
        while ((c = std::fgetc(m_output)) != EOF)
            text.push_back(char(c));
        return text;
    }

    int m_pipe[2] = {-1, -1};
    FILE* m_output = nullptr;
    CountingListener m_listener;
    std::unique_ptr<CStdioTerminal> m_terminal;
};

TEST_F(StdioTerminalTest, InputArrivesAndTheListenerIsToldOnce) {
    EXPECT_TRUE(m_terminal->Pump());
    EXPECT_EQ(m_listener.count, 0) << "nothing arrived";
    Send("ab");
    ASSERT_TRUE(WaitForBytes(2));
    EXPECT_TRUE(m_terminal->Pump());
    EXPECT_EQ(m_listener.count, 1);
    // Both bytes are still unread here, yet no further notice comes: one notice can stand for
    // several bytes, so a listener has to read until none are left.
    EXPECT_TRUE(m_terminal->Pump());
    EXPECT_EQ(m_listener.count, 1) << "no new input, no new notice";
    EXPECT_EQ(m_terminal->ReadByte(), 'a');
    EXPECT_EQ(m_terminal->ReadByte(), 'b');
    EXPECT_EQ(m_terminal->ReadAvailable(), 0);
    Send("c");
    ASSERT_TRUE(WaitForBytes(1));
    m_terminal->Pump();
    EXPECT_EQ(m_listener.count, 2);
}

TEST_F(StdioTerminalTest, TheEndOfInputEndsNeitherReadsNorWrites) {
    Send("z");
    // A pipe still hands over what was written before it was closed, so the 'z' arrives first and
    // the end after it.
    CloseInput();
    ASSERT_TRUE(WaitForBytes(1));
    EXPECT_EQ(m_terminal->ReadByte(), 'z');
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_terminal->ReadAvailable(), 0) << "not the sticky end: output goes on";
    EXPECT_FALSE(m_terminal->IsAtEnd());
    EXPECT_EQ(m_terminal->ReadByte(), CSerial::kResultError);
    EXPECT_EQ(m_terminal->WriteByte('o'), 'o');
    // A length of -1 takes the string up to its NUL, here 2 bytes.
    EXPECT_EQ(m_terminal->WriteString("k\n", -1), 2);
    EXPECT_EQ(Output(), "ok\n");
}

TEST_F(StdioTerminalTest, ABreakIsReadOnceAndTwoQuickBreaksEndTheRun) {
    Send("x");
    ASSERT_TRUE(WaitForBytes(1));
    // The break comes after the 'x' but is delivered ahead of it.
    m_terminal->RequestBreak();
    EXPECT_TRUE(m_terminal->Pump());
    EXPECT_EQ(m_listener.count, 1);
    EXPECT_EQ(m_terminal->ReadAvailable(), CSerial::kResultBreak);
    EXPECT_EQ(m_terminal->ReadByte(), CSerial::kResultBreak) << "consumes the break";
    EXPECT_EQ(m_terminal->ReadAvailable(), 1) << "the input waits behind it";
    EXPECT_EQ(m_terminal->ReadByte(), 'x');
    m_terminal->RequestBreak();
    EXPECT_FALSE(m_terminal->Pump()) << "a second Ctrl-C at once ends the run";
}

TEST_F(StdioTerminalTest, ANewTerminalIgnoresEarlierBreaks) {
    // Nothing pumps this break, so it is still outstanding when the second terminal is built on
    // the same pipe.
    m_terminal->RequestBreak();
    CStdioTerminal other(m_pipe[0], m_output);
    EXPECT_TRUE(other.Pump());
    EXPECT_EQ(other.ReadAvailable(), 0);
}

// Each serial port of the machines, by the name the runner's --terminal option takes: typed
// input reaches the device between slices, where the runner pumps the terminal, so a ROM that
// polls the status register sees it; a Ctrl-C break resets the emulated processor.
TEST_F(StdioTerminalTest, EverySerialDeviceTakesInputAndBreaksFromTheTerminal) {
    const struct {
        const char* system; // build file
        const char* port;
        uint32_t command; // command register: enables the receiver with `enable`
        uint8_t enable;
        uint32_t status;  // status register, receiver ready in bit 0
        uint32_t receive; // receive holding register
    } cases[] = {
        {"k70c_echo.bld",     "uart",    0x80002017, 0x05, 0x80002013, 0x8000201B},
        {"k32c_echo.bld",     "seriala", 0xFFFFF712, 0x05, 0xFFFFF711, 0xFFFFF713},
        {"k32c_echo.bld",     "serialb", 0xFFFFF71A, 0x05, 0xFFFFF719, 0xFFFFF71B},
        {"duart_console.bld", "duarta",  0x00E00004, 0x05, 0x00E00002, 0x00E00006},
        {"duart_console.bld", "duartb",  0x00E00014, 0x05, 0x00E00012, 0x00E00016},
    };
    QuietTraceLevels levels;
    RegisterMachineClasses();
    CDirFiler filer;
    filer.AddSearchPath("*", ORVANE_SYSTEM_FIXTURE_DIR);
    filer.AddSearchPath("*", ORVANE_CHIPS_FIXTURE_DIR);
    filer.MakeCurrent();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        CM68kEmulator emu;
        CM68kSystemBuilder builder(&emu, nullptr);
        MessageCapture capture;
        ASSERT_TRUE(builder.ReadSystemFile(c.system)) << capture.Text();
        // A pipe of its own for each port; the fixture's pipe stays idle and only its output file
        // is shared.
        int fds[2] = {-1, -1};
        ASSERT_EQ(ORVANE_PIPE(fds), 0);
        CStdioTerminal terminal(fds[0], m_output);
        ASSERT_TRUE(ConnectTerminal(emu, c.port, &terminal));
        ASSERT_TRUE(emu.ResetCpu());
        // Has to follow ResetCpu, because a reset loads the status register itself. 0x2700 sets
        // the supervisor bit and interrupt mask 7.
        emu.m_regs[kRegSr] = 0x2700; // supervisor: the on-chip ranges are reachable

        emu.WriteDataByte(c.command, c.enable);
        EXPECT_EQ(emu.ReadDataByte(c.status) & 1, 0u) << "nothing typed yet";
        ASSERT_EQ(ORVANE_WRITE(fds[1], "k", 1), 1);
        // Waiting alone changes nothing for the device: the status bit is expected only after
        // Pump. If the time runs out, the status check after it fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (terminal.ReadAvailable() < 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_TRUE(terminal.Pump());
        EXPECT_EQ(emu.ReadDataByte(c.status) & 1, 1u) << "the pump told the device";
        EXPECT_EQ(emu.ReadDataByte(c.receive), uint32_t{'k'});
        EXPECT_EQ(emu.ReadDataByte(c.status) & 1, 0u);

        ResetCounter resets;
        emu.m_resetHook = &resets;
        // A marker for the program counter: if it is gone after the break, the processor was
        // really reset.
        emu.m_regs[kRegPc] = 0x123456;
        terminal.RequestBreak();
        ASSERT_TRUE(terminal.Pump());
        EXPECT_EQ(resets.resets, 1);
        EXPECT_NE(emu.m_regs[kRegPc], 0x123456u) << "the reset vector was taken";
        EXPECT_EQ(terminal.ReadAvailable(), 0) << "the break is read away";
        // The hook object is declared after the emulator and dies before it, so the pointer must
        // be cleared. The same order is why the terminal is disconnected next.
        emu.m_resetHook = nullptr;

        DisconnectTerminal(emu, &terminal);
        ORVANE_CLOSE(fds[1]);
    }
}

} // namespace
