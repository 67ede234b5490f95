// The host end of "orvane-run --terminal": standard input and output as the byte stream of an
// emulated serial port. A reader thread collects input as it arrives; between slices the run
// loop calls Pump, which tells the port about new input and about breaks. Ctrl-C sends a break
// (the emulated processor resets); a second Ctrl-C within two seconds ends the run.
#pragma once

#include "foundation/Serial.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

class CM68kEmulator;

class CStdioTerminal : public CSerial {
  public:
    // Reads the file descriptor (standard input by default) and writes the stream (standard
    // output by default).
    explicit CStdioTerminal(int inputDescriptor = 0, FILE* output = stdout);
    ~CStdioTerminal() override;

    // Ctrl-C becomes a break request while the handler is installed.
    static void InstallBreakHandler();

    // Tells the listener about input that arrived since the last call and about a requested
    // break; false when the user asked to end the run.
    bool Pump();
    // Asks for a break as Ctrl-C does.
    void RequestBreak();
    // Whether standard input has ended (and everything it gave was read).
    bool IsInputDone() const;

    int SetControlLine(int line, int on) override;

  protected:
    int ImplReadAvailable() override;
    int ImplReadByte() override;
    int ImplWriteByte(int byte) override;
    int ImplWrite(const void* buffer, int n) override;

  private:
    struct Input; // shared with the reader thread, which may outlive the terminal

    std::shared_ptr<Input> m_input;
    FILE* m_output;
    uint64_t m_seen = 0;         // input bytes the listener has been told about
    int m_handledInterrupts = 0; // Ctrl-C presses taken into account
    bool m_breakPending = false;
    bool m_hadInterrupt = false;
    std::chrono::steady_clock::time_point m_lastInterrupt;
};

// Makes the terminal the host stream of the serial port of that name; false, with a message,
// when the machine has no such port.
bool ConnectTerminal(CM68kEmulator& emulator, const char* portName, CStdioTerminal* terminal);
// Detaches the terminal from every serial port that holds it.
void DisconnectTerminal(CM68kEmulator& emulator, CStdioTerminal* terminal);
