#pragma once
// The input controller that shares a CD interface's drive (the SLAVE beside a CDIC or DSP, the
// IKAT beside a CIAP). It is itself a disc link: the CD interface finds it on the bus at reset,
// attaches it to its own drive and reads its version; the CDIC hands it the TRANS value and the
// CIAP asks it for the disc-type report when its transfer stops at a sector time.

#include "cdi/cd/CdiDiscLink.h"

#include <cstdint>

class CM68kEmulator;

class CCdiDiscController : public CCdiDiscLink {
  public:
    // The controller's "ver=" attribute.
    virtual uint16_t GetControllerVersion() const = 0;
    // SLAVE: queues the value as a port D reply (SlaveTransmit). The base does nothing.
    virtual void SlaveTransmit(uint32_t value);
    // IKAT: queues the disc-type report on channel D (IkatReportDiscType). The base does nothing.
    virtual void IkatReportDiscType();
};

// The first installed device, in device-table order, whose class keyword is the given one
// ("slave", "ikat") and that is a disc controller; null when there is none.
CCdiDiscController* FindDiscController(const CM68kEmulator& emulator, const char* keyword);
