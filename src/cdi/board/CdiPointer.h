#pragma once
// The serial pointing device: a serial line whose device end sends pointer packets made from the
// host pointer, three-byte relative packets for the identification 'M' or 'J' and four-byte
// absolute ones for 'T' or 'S'. The machine driver connects one to a free serial port; the host
// pointer attaches to its pointer port. A new packet is built when the last one has been read
// and the pointer has changed.

#include "cdi/board/CdiSerial.h"
#include "machine/ports/PointerPort.h"

#include <cstdint>

class CCdiPointer : public CCdiSerial, public CPointerPort {
  public:
    static constexpr int kRingBytes = 5;

    explicit CCdiPointer(int identification = 'S');

    // A pointer source was connected, or the pointer changed.
    void SourceConnected() override;
    void PointerChanged() override;
    // Puts the next packet into the ring when line 1 is up, the ring is empty and the pointer
    // changed since the last packet.
    void SendPointerPacket();

  protected:
    void ReadyHook() override;

  private:
    int32_t m_lastX = -1;
    int32_t m_lastY = -1;
    uint32_t m_lastButtons = 0;
    bool m_haveLast = false;
};
