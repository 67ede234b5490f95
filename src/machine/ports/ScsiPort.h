#pragma once
// Port of a device on the emulated SCSI bus (a controller or a target), with its SCSI id. The bus
// announces every change to the ports concerned through their bus event.

#include <cstdint>

#include "machine/ports/PeerPort.h"

class CScsiPort;

// The SCSI bus model (CScsiBus) as its ports see it.
using CScsiBusBase = CBusAttach<CScsiPort>;

class CScsiPort : public CPort {
  public:
    static constexpr int32_t kNoId = -1;

    // Detaches from the bus first.
    ~CScsiPort() override;
    const PortType* GetPortType() const override { return &kScsiPortType; }
    // Called after the bus changed.
    virtual void ConnectionChanged() {}
    // Called by the bus for every change that concerns this port.
    virtual void BusEvent() {}

    void SetId(int32_t id) { m_id = id; }
    int32_t GetId() const { return m_id; }
    // Detaches from the old bus, stores, attaches to the new one, then notifies.
    void SetBus(CScsiBusBase* bus);
    CScsiBusBase* GetBus() const { return m_bus; }

  private:
    int32_t m_id = kNoId;
    CScsiBusBase* m_bus = nullptr; // not owned
};
