#pragma once
// Port of an MPEG stream source (the cartridge's system stream front end); its peer is the sink
// of one elementary stream.

#include "machine/Port.h"

class CMpeg;

class CMpegPort : public CPort {
  public:
    const PortType* GetPortType() const override { return &kMpegPortType; }
    // Called after the sink changed.
    virtual void ConnectionChanged() {}

    void SetMpeg(CMpeg* mpeg) {
        if (mpeg != m_mpeg) {
            m_mpeg = mpeg;
            ConnectionChanged();
        }
    }
    CMpeg* GetMpeg() const { return m_mpeg; }

  private:
    CMpeg* m_mpeg = nullptr; // not owned
};
