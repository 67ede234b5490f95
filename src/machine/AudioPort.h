#pragma once
// Port of an audio source (the CD-i audio decoder); its peer is the host sink.

#include "machine/Port.h"

class CAudio;

class CAudioPort : public CPort {
  public:
    const PortType* GetPortType() const override { return &kAudioPortType; }
    // Called after the output changed.
    virtual void ConnectionChanged() {}

    void SetAudio(CAudio* audio) {
        if (audio != m_audio) {
            m_audio = audio;
            ConnectionChanged();
        }
    }
    CAudio* GetAudio() const { return m_audio; }

  private:
    CAudio* m_audio = nullptr; // not owned
};
