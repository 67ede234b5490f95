#pragma once
// Port of the front-panel LED model; its peer is the host LED display.

#include "machine/ports/PeerPort.h"

class CLeds;

class CLedsPort : public CPeerPort<CLeds, &kLedsPortType> {
  public:
    void SetLeds(CLeds* leds) { SetPeer(leds); }
    CLeds* GetLeds() const { return GetPeer(); }
};
