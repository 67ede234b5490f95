#pragma once
// Port of an MPEG stream source (the cartridge's system stream front end); its peer is the sink
// of one elementary stream.

#include "machine/ports/PeerPort.h"

class CMpeg;

class CMpegPort : public CPeerPort<CMpeg, &kMpegPortType> {
  public:
    void SetMpeg(CMpeg* mpeg) { SetPeer(mpeg); }
    CMpeg* GetMpeg() const { return GetPeer(); }
};
