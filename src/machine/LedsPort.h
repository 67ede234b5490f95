#pragma once
// Port of the front-panel LED model; its peer is the host LED display.

#include "machine/Port.h"

class CLeds;

class CLedsPort : public CPort {
  public:
    const PortType* GetPortType() const override { return &kLedsPortType; }
    // Called after the display changed.
    virtual void ConnectionChanged() {}

    void SetLeds(CLeds* leds) {
        if (leds != m_leds) {
            m_leds = leds;
            ConnectionChanged();
        }
    }
    CLeds* GetLeds() const { return m_leds; }

  private:
    CLeds* m_leds = nullptr; // not owned
};
