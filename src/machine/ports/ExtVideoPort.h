#pragma once
// External video input: a video sink that becomes the output of a video port, so that an MPEG
// decoder's pictures reach the renderer.

#include "machine/ports/ExtPort.h"
#include "machine/ports/VideoPort.h"
#include "machine/sinks/Video.h"

class CExtVideoPort : public CExtSinkPort<CVideo, CVideoPort, &kExtVideoPortType> {
  public:
    void SetVideoPort(CVideoPort* port) { SetAttachedPort(port); }
    CVideoPort* GetVideoPort() const { return GetAttachedPort(); }
};
