#pragma once
// External video input: a video sink that becomes the output of a video port, so that an MPEG
// decoder's pictures reach the renderer.

#include "machine/ExtPort.h"
#include "machine/Video.h"

class CVideoPort;

class CExtVideoPort : public CExtPort, public CVideo {
  public:
    CExtVideoPort() : CExtPort(&kVideoPortType) {}
    const PortType* GetPortType() const override { return &kExtVideoPortType; }
    // Called after the attached port changed.
    virtual void ConnectionChanged() {}

    // Makes this sink the given port's output, stores the port and notifies. The previously
    // attached port is not told.
    void SetVideoPort(CVideoPort* port);
    CVideoPort* GetVideoPort() const { return m_videoPort; }

  private:
    CVideoPort* m_videoPort = nullptr; // not owned
};
