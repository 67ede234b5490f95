#pragma once
// The external input of the CD-i audio decoder ("CD-i External audio"): another audio source
// (the FMV cartridge's MPEG audio) writes into it as into a host sink, and it passes the buffers
// on through the decoder, which drops them while CD-i audio plays.

#include "machine/ports/ExtAudioPort.h"

class CCdiAudio;

class CCdiExtAudioPort : public CExtAudioPort {
  public:
    explicit CCdiExtAudioPort(CCdiAudio* audio) : m_audio(audio) {}
    // Leaves the audio port whose output it still is.
    ~CCdiExtAudioPort() override;

    // Null without a decoder.
    void* GetBuffer(int bytes) override;
    // Nothing without a decoder.
    void PutBuffer(void* buffer, int bytes) override;

    CCdiAudio* GetDecoder() const { return m_audio; }
    void SetDecoder(CCdiAudio* audio) { m_audio = audio; }

  private:
    CCdiAudio* m_audio; // not owned
};
