#pragma once
// Port of a peer on the emulated I2C bus. The bus tells every attached port of each change
// through the port's bus event; the port holds its bus without owning it.

#include "machine/ports/PeerPort.h"

class CI2cPort;

// The I2C bus model (CI2cBus) as its ports see it.
using CI2cBusBase = CBusAttach<CI2cPort>;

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
