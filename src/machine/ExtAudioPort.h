#pragma once
// External audio input: an audio sink that becomes the output of an audio port, so that an MPEG
// decoder's sound reaches the host through the CD-i audio path.

#include "machine/Audio.h"
#include "machine/ExtPort.h"

class CAudioPort;

class CExtAudioPort : public CExtPort, public CAudio {
  public:
    CExtAudioPort() : CExtPort(&kAudioPortType) {}
    const PortType* GetPortType() const override { return &kExtAudioPortType; }
    // Called after the attached port changed.
    virtual void ConnectionChanged() {}

    // Makes this sink the given port's output, stores the port and notifies. The previously
    // attached port is not told.
    void SetAudioPort(CAudioPort* port);
    CAudioPort* GetAudioPort() const { return m_audioPort; }

  private:
    CAudioPort* m_audioPort = nullptr; // not owned
};
