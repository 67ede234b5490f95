#pragma once
// External audio input: an audio sink that becomes the output of an audio port, so that an MPEG
// decoder's sound reaches the host through the CD-i audio path.

#include "machine/ports/AudioPort.h"
#include "machine/ports/ExtPort.h"
#include "machine/sinks/Audio.h"

class CExtAudioPort : public CExtSinkPort<CAudio, CAudioPort, &kExtAudioPortType> {
  public:
    void SetAudioPort(CAudioPort* port) { SetAttachedPort(port); }
    CAudioPort* GetAudioPort() const { return GetAttachedPort(); }
};
