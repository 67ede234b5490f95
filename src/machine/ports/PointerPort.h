#pragma once
// Port of an emulated pointing device: its peer is the host pointer source, and it is a
// recordable channel, so pointer states are recorded and replayed at the same clock counts.

#include "machine/ports/PeerPort.h"

class CPointer;

class CPointerPort : public CSourcePort<CPointer, &kPointerPortType> {
  public:
    // Called after the pointer state changed.
    virtual void PointerChanged() {}
    // Takes the recorded state into the source and reports it; nothing without a source.
    void PlayBack(int type) override;

    // Stores a different source, notifies and enables the channel while a source is attached.
    void SetPointer(CPointer* pointer) { SetPeer(pointer); }
    CPointer* GetPointer() const { return GetPeer(); }
    // The host's state changed: recorded when the stream records, passed to the device unless
    // the stream plays back (then the device sees only recorded states).
    void NotifyPointer();
};
