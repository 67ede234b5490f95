// The terminal stream: a byte stream with a name and a title that links to a terminal outside
// the machine (a window of a terminal program, or the process's standard input and output). The
// driver gives one to the debugger console and one to every serial port that has no other peer,
// and connects it or lets it listen for a terminal to come. Its kind has the terminal bit, so the
// driver can tell a terminal from the other streams of a port.
#pragma once

#include "foundation/Serial.h"

class CTermSerial : public CSerial {
  public:
    // Neither readable nor writable until it is linked.
    CTermSerial() : CSerial(0) { m_kind = kKindTerminal; }

    // Links the terminal at once; true when linked.
    virtual bool Connect() = 0;
    // Waits for a terminal to ask for a link; true when it now listens.
    virtual bool Listen() = 0;

    const CStr& GetName() const { return m_name; }
    void SetName(const CStr& name) { m_name = name; }
    const CStr& GetTitle() const { return m_title; }
    void SetTitle(const CStr& title) { m_title = title; }
    bool IsConnected() const { return m_connected; }
    void SetConnected(bool on) { m_connected = on; }
    bool IsListening() const { return m_listening; }
    void SetListening(bool on) { m_listening = on; }

  private:
    CStr m_name;  // the console's "debug", a serial port's name
    CStr m_title; // of the terminal window to use or create
    bool m_connected = false;
    bool m_listening = false;
};

// The stream as a terminal when its kind has the terminal bit; null otherwise and for null.
CTermSerial* AsTermSerial(CSerial* stream);

// Makes the platform's terminal stream: unnamed, untitled, neither connected nor listening; the
// caller owns it. Without a factory of the program's own, a terminal on standard input and
// output.
using TerminalFactory = CTermSerial* (*)();
CTermSerial* CreateTerminalSerial();
// The program's own terminals (null: back to standard input and output).
void SetTerminalFactory(TerminalFactory factory);
