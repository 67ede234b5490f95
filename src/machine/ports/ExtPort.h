#pragma once
// External data ports: the inputs through which a decoder outside the chip's own data path (the
// MPEG decoders) draws pictures or plays sound through a port of the machine. An external port is
// itself a host sink, made the output of the port it attaches to.

#include "machine/ports/Port.h"

class CExtPort : public CPort {
  public:
    explicit CExtPort(const PortType* attachType) : m_attachType(attachType) {}
    const PortType* GetPortType() const override { return &kExternalDataPortType; }
    // The type of the ports it attaches to.
    const PortType* GetAttachType() const { return m_attachType; }

  private:
    const PortType* m_attachType;
};

// An external port that is the sink (CVideo, CAudio) of the one-peer port it attaches to.
template <typename Sink, typename AttachedPort, const PortType* Type>
class CExtSinkPort : public CExtPort, public Sink {
  public:
    CExtSinkPort() : CExtPort(AttachedPort::kPortType) {}
    const PortType* GetPortType() const override { return Type; }
    // Called after the attached port changed.
    virtual void ConnectionChanged() {}

  protected:
    // Makes this sink the given port's output, stores the port and notifies. The previously
    // attached port is not told.
    void SetAttachedPort(AttachedPort* port) {
        if (port == m_attachedPort) {
            return;
        }
        if (port != nullptr) {
            port->SetPeer(this);
        }
        m_attachedPort = port;
        ConnectionChanged();
    }
    AttachedPort* GetAttachedPort() const { return m_attachedPort; }

  private:
    AttachedPort* m_attachedPort = nullptr; // not owned
};
