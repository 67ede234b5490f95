#include "driver/StdioTermSerial.h"

#include "driver/Platform.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define ORVANE_READ _read
#else
#include <unistd.h>
#define ORVANE_READ read
#endif

namespace {

// What the reader thread shares with the terminals. The thread holds a reference of its own, so
// it may stay blocked in its read after every terminal is gone; it ends with the process.
struct StdinState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<unsigned char> bytes;
    uint64_t received = 0; // bytes ever received
    bool ended = false;    // end of input or a read error
};

std::shared_ptr<StdinState> s_stdin;
int s_descriptor = 0;
CStdioTermSerial* s_owner = nullptr;
uint64_t s_notified = 0; // input bytes the owner's listener has been told about

// A waiting read looks at the abort flag and the quit request this often.
constexpr auto kWaitStep = std::chrono::milliseconds(20);

StdinState& Stdin() {
    if (!s_stdin) {
        s_stdin = std::make_shared<StdinState>();
        std::thread([state = s_stdin, descriptor = s_descriptor] {
            unsigned char buffer[256];
            for (;;) {
                const int n = static_cast<int>(ORVANE_READ(descriptor, buffer, sizeof buffer));
                std::lock_guard<std::mutex> lock(state->mutex);
                if (n <= 0) {
                    state->ended = true;
                    state->arrived.notify_all();
                    return;
                }
                state->bytes.insert(state->bytes.end(), buffer, buffer + n);
                state->received += static_cast<uint64_t>(n);
                state->arrived.notify_all();
            }
        }).detach();
    }
    return *s_stdin;
}

} // namespace

CStdioTermSerial::CStdioTermSerial(FILE* output) : m_output(output) {}

CStdioTermSerial::~CStdioTermSerial() {
    if (s_owner == this)
        s_owner = nullptr;
    if (m_output)
        std::fflush(m_output);
}

bool CStdioTermSerial::Connect() {
    Stdin();
    m_flags |= kFlagReadable | kFlagWritable;
    if (s_owner == nullptr)
        s_owner = this;
    return true;
}

bool CStdioTermSerial::Listen() { return true; }

// Breaks have no meaning on standard output; they are accepted.
int CStdioTermSerial::SendBreak(int) { return 0; }
int CStdioTermSerial::SetControlLine(int, int) { return 0; }

void CStdioTermSerial::SetInputOwner(CStdioTermSerial* terminal) { s_owner = terminal; }
CStdioTermSerial* CStdioTermSerial::GetInputOwner() { return s_owner; }

void CStdioTermSerial::SetInputDescriptor(int descriptor) { s_descriptor = descriptor; }

void CStdioTermSerial::Pump() {
    if (!s_stdin || s_owner == nullptr)
        return;
    uint64_t received;
    {
        std::lock_guard<std::mutex> lock(s_stdin->mutex);
        received = s_stdin->received;
    }
    if (received != s_notified) {
        s_notified = received;
        s_owner->NotifyListener();
    }
}

bool CStdioTermSerial::IsInputDone() {
    if (!s_stdin)
        return false;
    std::lock_guard<std::mutex> lock(s_stdin->mutex);
    return s_stdin->ended && s_stdin->bytes.empty();
}

int CStdioTermSerial::PendingInput() {
    if (!s_stdin)
        return 0;
    std::lock_guard<std::mutex> lock(s_stdin->mutex);
    return static_cast<int>(s_stdin->bytes.size());
}

int CStdioTermSerial::ImplReadAvailable() {
    // A quit request aborts whatever waits for input here: a debugger's "g" runs until input
    // arrives or the stream is aborted.
    if (IsHostQuitRequested())
        SetAbort();
    if (!IsOwner())
        return 0;
    // After the end of input the count stays 0: an end result would also end the output.
    return PendingInput();
}

int CStdioTermSerial::ImplReadByte() {
    StdinState& input = Stdin();
    std::unique_lock<std::mutex> lock(input.mutex);
    for (;;) {
        if (IsAborted())
            return kResultAborted;
        if (IsHostQuitRequested())
            return kResultEnd;
        if (IsOwner() && !input.bytes.empty()) {
            const int byte = input.bytes.front();
            input.bytes.pop_front();
            return byte;
        }
        if (IsOwner() && input.ended)
            return Fail(SerialError::FileIo);
        input.arrived.wait_for(lock, kWaitStep);
    }
}

int CStdioTermSerial::ImplWriteByte(int byte) {
    if (std::fputc(byte, m_output) == EOF)
        return Fail(SerialError::FileIo);
    std::fflush(m_output);
    return 1;
}

int CStdioTermSerial::ImplWrite(const void* buffer, int n) {
    const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(n), m_output);
    std::fflush(m_output);
    return written == static_cast<size_t>(n) ? n : Fail(SerialError::FileIo);
}
