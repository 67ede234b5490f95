#pragma once
// External data ports: the inputs through which a decoder outside the chip's own data path (the
// MPEG decoders) draws pictures or plays sound through a port of the machine. An external port is
// itself a host sink, made the output of the port it attaches to.

#include "machine/Port.h"

class CExtPort : public CPort {
  public:
    explicit CExtPort(const PortType* attachType) : m_attachType(attachType) {}
    const PortType* GetPortType() const override { return &kExternalDataPortType; }
    // The type of the ports it attaches to.
    const PortType* GetAttachType() const { return m_attachType; }

  private:
    const PortType* m_attachType;
};
