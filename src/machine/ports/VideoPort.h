#pragma once
// Port of a video source (the renderer, the MPEG picture output); its peer is the host sink.

#include "machine/ports/PeerPort.h"

class CVideo;

class CVideoPort : public CPeerPort<CVideo, &kVideoPortType> {
  public:
    void SetVideo(CVideo* video) { SetPeer(video); }
    CVideo* GetVideo() const { return GetPeer(); }
};
