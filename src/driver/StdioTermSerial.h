// Terminals on the process's standard input and output, the terminal of a program without
// windows. Every connected terminal writes to standard output; standard input goes to one of
// them, the input owner (the first to connect, or the one the program names), so that the
// debugger console and a serial console can share the keyboard. A reader thread collects input
// as it arrives; the program calls Pump between slices, which tells the owner's listener about
// new input. A read that has to wait gives up on the stream's abort flag and on a quit request;
// asking for the bytes available after a quit request sets the abort flag.
#pragma once

#include "driver/TermSerial.h"

#include <cstdint>
#include <cstdio>

class CStdioTermSerial : public CTermSerial {
  public:
    // Writes to the stream (standard output by default).
    explicit CStdioTermSerial(FILE* output = stdout);
    ~CStdioTermSerial() override;

    // Links to standard input and output: readable and writable from then on.
    bool Connect() override;
    // No terminal ever asks a program without windows for a link: the terminal stays silent
    // (its output is dropped) until it is connected.
    bool Listen() override;

    int SendBreak(int duration) override;
    int SetControlLine(int line, int on) override;

    // The terminal that standard input goes to; null for none.
    static void SetInputOwner(CStdioTermSerial* terminal);
    static CStdioTermSerial* GetInputOwner();
    // Tells the input owner's listener about input that arrived since the last call.
    static void Pump();
    // Whether standard input has ended and everything it gave was read.
    static bool IsInputDone();
    // Bytes waiting for the input owner.
    static int PendingInput();
    // Reads this descriptor instead of standard input (before the first terminal connects);
    // tests give a pipe.
    static void SetInputDescriptor(int descriptor);

  protected:
    int ImplReadAvailable() override;
    int ImplReadByte() override;
    int ImplWriteByte(int byte) override;
    int ImplWrite(const void* buffer, int n) override;

  private:
    bool IsOwner() const { return GetInputOwner() == this; }

    FILE* m_output;
};
