#pragma once
// Port of a video source (the renderer, the MPEG picture output); its peer is the host sink.

#include "machine/Port.h"

class CVideo;

class CVideoPort : public CPort {
  public:
    const PortType* GetPortType() const override { return &kVideoPortType; }
    // Called after the output changed.
    virtual void ConnectionChanged() {}

    void SetVideo(CVideo* video) {
        if (video != m_video) {
            m_video = video;
            ConnectionChanged();
        }
    }
    CVideo* GetVideo() const { return m_video; }

  private:
    CVideo* m_video = nullptr; // not owned
};
