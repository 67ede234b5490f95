/*
 * Feeds host input to an emulated serial port and writes what the port sends to a stdio stream. A
 * detached reader thread appends incoming bytes to a queue it shares with the terminal under a
 * mutex, while the signal handler raises a process-wide counter. Pump compares both with what it
 * has already dealt with and notifies the listener, which fetches the break or the bytes through
 * the read methods. ConnectTerminal gives the terminal to a port found by name, and
 * DisconnectTerminal takes it off again.
 */
#include "StdioTerminal.h"

#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/SerialPort.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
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

// Global because a signal handler gets no object to work on, and atomic because the handler can
// interrupt Pump at any point.
std::atomic<int> s_interrupts{0};

extern "C" void OnInterrupt(int) {
    s_interrupts.fetch_add(1);
    std::signal(SIGINT, OnInterrupt); // some systems reset the handler on delivery
}

constexpr auto kQuitWindow = std::chrono::seconds(2);

} // namespace

// The reader thread and the terminal touch these fields only with the mutex held once the thread
// runs.
struct CStdioTerminal::Input {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<unsigned char> bytes;
    uint64_t received = 0; // bytes ever received
    bool ended = false;    // end of input or a read error
};

// Starting from the current count keeps interrupts from before this terminal existed from becoming
// breaks here.
CStdioTerminal::CStdioTerminal(int inputDescriptor, FILE* output)
    : CSerial(kFlagReadable | kFlagWritable), m_input(std::make_shared<Input>()), m_output(output),
      m_handledInterrupts(s_interrupts.load()) {
    m_kind = kKindStdio;
    // The thread owns a reference to the shared input, so it may stay blocked in its read after
    // the terminal is gone; it ends with the process.
    std::thread([input = m_input, inputDescriptor] {
        unsigned char buffer[256];
        for (;;) {
            const int n = static_cast<int>(ORVANE_READ(inputDescriptor, buffer, sizeof buffer));
            std::lock_guard<std::mutex> lock(input->mutex);
            // The end must wake waiters too, or an ImplReadByte blocked on an empty queue would
            // wait forever.
            if (n <= 0) {
                input->ended = true;
                input->arrived.notify_all();
                return;
            }
            input->bytes.insert(input->bytes.end(), buffer, buffer + n);
            input->received += static_cast<uint64_t>(n);
            input->arrived.notify_all();
        }
    }).detach();
}

CStdioTerminal::~CStdioTerminal() { std::fflush(m_output); }

void CStdioTerminal::InstallBreakHandler() { std::signal(SIGINT, OnInterrupt); }

void CStdioTerminal::RequestBreak() { s_interrupts.fetch_add(1); }

bool CStdioTerminal::Pump() {
    const int interrupts = s_interrupts.load();
    // Interrupts are taken one at a time. If the counter went from 0 to 2 between two calls, both
    // get nearly the same time, so the second falls inside the window and the result is false.
    while (m_handledInterrupts < interrupts) {
        ++m_handledInterrupts;
        const auto now = std::chrono::steady_clock::now();
        if (m_hadInterrupt && now - m_lastInterrupt < kQuitWindow)
            return false;
        m_hadInterrupt = true;
        m_lastInterrupt = now;
        m_breakPending = true;
    }
    uint64_t received = 0;
    {
        std::lock_guard<std::mutex> lock(m_input->mutex);
        received = m_input->received;
    }
    // The running total shows new input even when the queue has been emptied since. A pending
    // break is announced on every call until ImplReadByte takes it.
    if (m_breakPending || received != m_seen) {
        m_seen = received;
        NotifyListener();
    }
    return true;
}

bool CStdioTerminal::IsInputDone() const {
    std::lock_guard<std::mutex> lock(m_input->mutex);
    return m_input->ended && m_input->bytes.empty();
}

// The terminal has no control lines to set; the receiver state is simply accepted.
int CStdioTerminal::SetControlLine(int, int) { return 0; }

int CStdioTerminal::ImplReadAvailable() {
    // Only reports the break; ImplReadByte clears it, so asking for the count does not lose it.
    if (m_breakPending)
        return kResultBreak;
    std::lock_guard<std::mutex> lock(m_input->mutex);
    // After the end of input the count stays 0: an end result would also end the output.
    return static_cast<int>(m_input->bytes.size());
}

int CStdioTerminal::ImplReadByte() {
    if (m_breakPending) {
        m_breakPending = false;
        return kResultBreak;
    }
    std::unique_lock<std::mutex> lock(m_input->mutex);
    // Blocks the caller until a byte or the end arrives. Bytes queued before the end are still
    // handed out first.
    m_input->arrived.wait(lock, [this] { return !m_input->bytes.empty() || m_input->ended; });
    if (m_input->bytes.empty())
        return Fail(SerialError::FileIo);
    const int byte = m_input->bytes.front();
    m_input->bytes.pop_front();
    return byte;
}

int CStdioTerminal::ImplWriteByte(int byte) {
    if (std::fputc(byte, m_output) == EOF)
        return Fail(SerialError::FileIo);
    std::fflush(m_output); // typed answers show at once
    return 1;
}

int CStdioTerminal::ImplWrite(const void* buffer, int n) {
    const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(n), m_output);
    std::fflush(m_output);
    return written == static_cast<size_t>(n) ? n : Fail(SerialError::FileIo);
}

bool ConnectTerminal(CM68kEmulator& emulator, const char* portName, CStdioTerminal* terminal) {
    for (int i = 0; i < kDataPortSlots; ++i) {
        CPort* port = CastPort(emulator.GetDataPort(i), &kSerialPortType);
        // The first serial port with this name gets the terminal.
        if (port != nullptr && port->GetName() == portName) {
            static_cast<CSerialPort*>(port)->SetSerial(terminal);
            return true;
        }
    }
    std::fprintf(stderr, "orvane-run: no serial port named %s\n", portName);
    return false;
}

void DisconnectTerminal(CM68kEmulator& emulator, CStdioTerminal* terminal) {
    for (int i = 0; i < kDataPortSlots; ++i) {
        auto* port = static_cast<CSerialPort*>(CastPort(emulator.GetDataPort(i), &kSerialPortType));
        if (port != nullptr && port->GetSerial() == terminal)
            port->SetSerial(nullptr);
    }
}
