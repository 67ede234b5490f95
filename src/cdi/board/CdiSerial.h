#pragma once
// The device end of an emulated serial line: a byte stream that holds what the attached device
// sends to the player in a small ring, keeps the three control lines that the player's serial
// port sets, and sends an identification byte when control line 1 rises. The serial pointing
// device builds on it.

#include "foundation/Serial.h"

#include <cstdint>
#include <vector>

class CCdiSerial : public CSerial {
  public:
    explicit CCdiSerial(int identification = 0);

    // Empties the ring; 0.
    int ResetInput() override;
    // Lines 1 to 3: 0 or 1; any other line sets error 10 and answers -3.
    int GetControlLine(int line) override;
    // Lines 1 to 3 (others: error 10, -3); a change of line 1 sends the identification or
    // empties the ring. 0.
    int SetControlLine(int line, int on) override;

    // The byte sent when line 1 rises; 0 sends none.
    void SetIdentification(int identification) { m_identification = identification & 0xFF; }
    int GetIdentification() const { return m_identification; }
    // A new ring of n bytes (none for n <= 0), empty.
    void Resize(int n);
    // Queues a byte for the player: the byte, or -1 when the ring is full. The stream's listener
    // (the serial port) is told, so that it polls its receiver.
    int PutByte(int byte);
    // Queues n bytes when count + n stays below the capacity (0); else nothing and -1.
    int PutBytes(const uint8_t* bytes, int n);

    bool IsLineOneUp() const { return m_lineOne; }
    int GetCapacity() const { return static_cast<int>(m_ring.size()); }
    int GetCount() const { return m_count; }

  protected:
    int ImplReadAvailable() override;
    // The next byte, or -1 when the ring is empty; the ready hook runs after each byte.
    int ImplReadByte() override;

    // Called when the player took a byte and when line 1 changed; the base does nothing.
    virtual void ReadyHook();

  private:
    int m_identification;
    bool m_lineOne = false; // the identification was sent and line 1 has not fallen since
    uint8_t m_lines = 0;    // bit n for line n
    std::vector<uint8_t> m_ring;
    int m_count = 0;
    int m_writePosition = 0;
    int m_readPosition = 0;
};
