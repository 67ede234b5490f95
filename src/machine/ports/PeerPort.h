#pragma once
// What the typed ports share: one peer held without owning it, replaced only when it differs, and
// the owner told of each actual change. The port classes derive from these templates and keep
// their own setter names (SetVideo, SetPointer, ...); GetPeer and SetPeer let host-side code treat
// every one-peer port alike (AttachToFreePort).

#include "machine/input/Input.h"
#include "machine/ports/Port.h"

// A port whose peer is a host sink (video, audio, LEDs, MPEG stream).
template <typename PeerType, const PortType* Type> class CPeerPort : public CPort {
  public:
    using Peer = PeerType;
    static constexpr const PortType* kPortType = Type;

    const PortType* GetPortType() const override { return Type; }
    // Called after the peer changed.
    virtual void ConnectionChanged() {}

    void SetPeer(Peer* peer) {
        if (peer != m_peer) {
            m_peer = peer;
            ConnectionChanged();
        }
    }
    Peer* GetPeer() const { return m_peer; }

  private:
    Peer* m_peer = nullptr; // not owned
};

// A recordable input port whose peer is a host source (pointer, keyboard). The channel is enabled
// while a source is attached, since only enabled channels are listed in a recording.
template <typename SourceType, const PortType* Type> class CSourcePort : public CInputPort {
  public:
    using Peer = SourceType;
    static constexpr const PortType* kPortType = Type;

    const PortType* GetPortType() const override { return Type; }
    // Called after the source changed.
    virtual void SourceConnected() {}

    void SetPeer(Peer* source) {
        if (source != m_source) {
            m_source = source;
            SourceConnected();
        }
        SetEnabled(m_source != nullptr);
    }
    Peer* GetPeer() const { return m_source; }

  private:
    Peer* m_source = nullptr; // not owned
};

// The attach operations of an emulated bus model (the I2C and SCSI buses), so that ports and bus
// link each other without either owning the other.
template <typename Port> class CBusAttach {
  public:
    virtual ~CBusAttach() = default;
    // Puts the port into a free slot and makes this bus its bus; false when the bus is full.
    // The port's setter calls it too, so a port that is already attached takes no second slot.
    virtual bool Attach(Port* port) = 0;
    // Empties the port's slot and clears its bus when it is this bus; false when not attached.
    virtual bool Detach(Port* port) = 0;
};

// Moves a port of an emulated bus from its bus to another (or to none): detaches it from the old
// bus, then attaches it to the new one. The link is stored first, so that the bus's Attach and
// Detach, which set and clear the link through the port's setter, find it in place and do not
// recurse. False when the bus is the one already linked.
template <typename Port, typename Bus> bool RelinkBus(Port* port, Bus*& link, Bus* bus) {
    if (bus == link) {
        return false;
    }
    Bus* old = link;
    link = bus;
    if (old != nullptr) {
        old->Detach(port);
    }
    if (bus != nullptr) {
        bus->Attach(port);
    }
    return true;
}

// Detaches a port from its bus; for the port's destructor, so that no bus keeps a dangling port.
template <typename Port, typename Bus> void UnlinkBus(Port* port, Bus*& link) {
    if (Bus* bus = link) {
        link = nullptr;
        bus->Detach(port);
    }
}
