#pragma once
// Port of an emulated serial line: its peer is a host byte stream, whose input notifications the
// port receives as the stream's listener. The UART devices implement the notification.

#include "foundation/Serial.h"
#include "machine/input/Input.h"

class CSerialPort : public CInputPort, public CSerialMonitor {
  public:
    const PortType* GetPortType() const override { return &kSerialPortType; }
    // Called after the host stream changed.
    virtual void HostStreamChanged() {}
    // Serial input is not recorded, so there is nothing to play.
    void PlayBack(int) override {}

    // Stops listening to the old stream (when this port is its listener), listens to the new one
    // and notifies.
    void SetSerial(CSerial* serial);
    CSerial* GetSerial() const { return m_serial; }

    // The host stream under the names the one-peer ports share, so that the host can give its
    // terminal streams to free serial ports as it gives its sinks to free ports (AttachToFreePort).
    using Peer = CSerial;
    static constexpr const PortType* kPortType = &kSerialPortType;
    void SetPeer(CSerial* serial) { SetSerial(serial); }
    CSerial* GetPeer() const { return m_serial; }

  private:
    CSerial* m_serial = nullptr; // not owned
};
