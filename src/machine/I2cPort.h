#pragma once
// Port of a peer on the emulated I2C bus. The bus tells every attached port of each change
// through the port's bus event; the port holds its bus without owning it.

#include "machine/Port.h"

class CI2cPort;

// The attach operations of the I2C bus model (CI2cBus derives from it), so that ports and bus
// link each other without either owning the other.
class CI2cBusBase {
  public:
    virtual ~CI2cBusBase() = default;
    // Puts the port into a free slot and makes this bus its bus; false when the bus is full.
    // SetBus calls it too, so a port that is already attached takes no second slot.
    virtual bool Attach(CI2cPort* port) = 0;
    // Empties the port's slot and clears its bus when it is this bus; false when not attached.
    virtual bool Detach(CI2cPort* port) = 0;
};

class CI2cPort : public CPort {
  public:
    // Detaches from the bus first.
    ~CI2cPort() override;
    const PortType* GetPortType() const override { return &kI2cPortType; }
    // Called after the bus changed.
    virtual void ConnectionChanged() {}
    // Called by the bus for every change that another port causes.
    virtual void BusEvent() {}

    // Detaches from the old bus, stores, attaches to the new one, then notifies.
    void SetBus(CI2cBusBase* bus);
    CI2cBusBase* GetBus() const { return m_bus; }

  private:
    CI2cBusBase* m_bus = nullptr; // not owned
};
