#pragma once
// Observers of the renderer and of the CD-i audio decoder; the capture tap implements both.

class CCdiVideoMonitor {
  public:
    virtual ~CCdiVideoMonitor() = default;
    // Called at the start of every field, after each active line and at the end of the field.
    virtual void FrameStart() = 0;
    virtual void Line() = 0;
    virtual void FrameEnd() = 0;
};

class CCdiAudioMonitor {
  public:
    virtual ~CCdiAudioMonitor() = default;
    virtual void AudioData() = 0;
};
