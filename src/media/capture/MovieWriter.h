#pragma once
// Sound and pictures in one file: a movie writer is both a sound and a picture capture sink,
// with switches for each; closing either side finishes the movie.

#include "media/capture/AudioWriter.h"
#include "media/capture/VideoWriter.h"

class CMovieWriter : public CAudioWriter, public CVideoWriter {
  public:
    CMovieWriter();
    ~CMovieWriter() override;

    // Both sides' Close finish the movie; the picture side keeps its frame counter.
    void Close() override;
    // Finishes the movie file; nothing here.
    virtual void CloseMovie();

    void SetWriteSound(bool on) { m_writeSound = on; }
    void SetWriteVideo(bool on) { m_writeVideo = on; }
    bool GetWriteSound() const { return m_writeSound; }
    bool GetWriteVideo() const { return m_writeVideo; }

  private:
    bool m_writeSound = true;
    bool m_writeVideo = true;
};
