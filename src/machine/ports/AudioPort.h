#pragma once
// Port of an audio source (the CD-i audio decoder); its peer is the host sink.

#include "machine/ports/PeerPort.h"

class CAudio;

class CAudioPort : public CPeerPort<CAudio, &kAudioPortType> {
  public:
    void SetAudio(CAudio* audio) { SetPeer(audio); }
    CAudio* GetAudio() const { return GetPeer(); }
};
