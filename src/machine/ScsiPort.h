#pragma once
// Port of a device on the emulated SCSI bus (a controller or a target), with its SCSI id. The bus
// announces every change to the ports concerned through their bus event.

#include <cstdint>

#include "machine/Port.h"

class CScsiPort;

// The attach operations of the SCSI bus model (CScsiBus derives from it).
class CScsiBusBase {
  public:
    virtual ~CScsiBusBase() = default;
    // Puts the port into a free slot and makes this bus its bus; false when the bus is full.
    // SetBus calls it too, so a port that is already attached takes no second slot.
    virtual bool Attach(CScsiPort* port) = 0;
    // Empties the port's slot and clears its bus when it is this bus; false when not attached.
    virtual bool Detach(CScsiPort* port) = 0;
};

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
