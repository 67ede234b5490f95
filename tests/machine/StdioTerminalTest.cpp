// The terminal stream of the headless runner: input as it arrives, breaks from Ctrl-C, the end
// of input, and the output.
#include "StdioTerminal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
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

class CountingListener : public CSerialMonitor {
  public:
    void NotifyInput() override { ++count; }
    int count = 0;
};

class StdioTerminalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(ORVANE_PIPE(m_pipe), 0);
        m_output = std::tmpfile();
        ASSERT_NE(m_output, nullptr);
        m_terminal = std::make_unique<CStdioTerminal>(m_pipe[0], m_output);
        m_terminal->SetListener(&m_listener);
        m_listener.count = 0;
    }
    void TearDown() override {
        CloseInput();
        m_terminal.reset();
        std::fclose(m_output);
    }
    void Send(const std::string& text) {
        ASSERT_EQ(ORVANE_WRITE(m_pipe[1], text.data(), unsigned(text.size())), int(text.size()));
    }
    void CloseInput() {
        if (m_pipe[1] >= 0)
            ORVANE_CLOSE(m_pipe[1]);
        m_pipe[1] = -1;
    }
    // The reader thread takes its time: waits (bounded) until the terminal holds n bytes.
    bool WaitForBytes(int n) {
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
    CloseInput();
    ASSERT_TRUE(WaitForBytes(1));
    EXPECT_EQ(m_terminal->ReadByte(), 'z');
    ASSERT_TRUE(WaitForEnd());
    EXPECT_EQ(m_terminal->ReadAvailable(), 0) << "not the sticky end: output goes on";
    EXPECT_FALSE(m_terminal->IsAtEnd());
    EXPECT_EQ(m_terminal->ReadByte(), CSerial::kResultError);
    EXPECT_EQ(m_terminal->WriteByte('o'), 'o');
    EXPECT_EQ(m_terminal->WriteString("k\n", -1), 2);
    EXPECT_EQ(Output(), "ok\n");
}

TEST_F(StdioTerminalTest, ABreakIsReadOnceAndTwoQuickBreaksEndTheRun) {
    Send("x");
    ASSERT_TRUE(WaitForBytes(1));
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
    m_terminal->RequestBreak();
    CStdioTerminal other(m_pipe[0], m_output);
    EXPECT_TRUE(other.Pump());
    EXPECT_EQ(other.ReadAvailable(), 0);
}

} // namespace
