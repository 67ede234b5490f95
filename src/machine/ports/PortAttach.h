#pragma once
// Host side of the ports: a host sink or source (the main window, a capture writer) attaches to
// the first port of its kind in the machine's data-port table that has no peer yet, so that with
// several ports of one kind each host object gets its own.

#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/Port.h"

// PortClass is a one-peer port class (CVideoPort, CAudioPort, CLedsPort, CMpegPort, CPointerPort,
// CKeyboardPort, CSerialPort). Ports whose type derives from the class's type take part too (the
// renderer's "CdiVideo" port is a "Video" port), in table order. Returns the port now holding the
// peer, or null when the peer is null or every such port already has one.
template <typename PortClass>
PortClass* AttachToFreePort(const CM68kEmulator& emulator, typename PortClass::Peer* peer) {
    if (peer == nullptr) {
        return nullptr;
    }
    for (int n = 0;; ++n) {
        CPort* port = emulator.FindDataPortByType(PortClass::kPortType, n);
        if (port == nullptr) {
            return nullptr;
        }
        // A port may announce a type without being of the class; it is not one to attach to.
        auto* typed = dynamic_cast<PortClass*>(port);
        if (typed != nullptr && typed->GetPeer() == nullptr) {
            typed->SetPeer(peer);
            return typed;
        }
    }
}
