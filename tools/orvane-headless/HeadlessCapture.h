// The capture writers of a run without a window, made from the write values as the desktop
// program makes them: "writeavi", "writewav", "writepng" and "writecdi" name the files, with
// "writesilent", "writeblank", "writerate" and "writescale" ("writeview" has nothing to choose
// from here: the picture is always the emulated one). The sound output hands every buffer to the
// sound writer and the video output every presented frame to the picture writer; a later writer
// replaces an earlier one on its output, as in the desktop program.
//
// The program sees only this class; the writers behind it are those of the media library when
// it has them, and none otherwise (every write value is then reported as not written, and the
// run goes on).
#pragma once

#include <memory>

class CAudio;
class CMemoryVideo;
class CPort;
class CValues;

class CHeadlessCapture {
  public:
    CHeadlessCapture();
    ~CHeadlessCapture();
    CHeadlessCapture(const CHeadlessCapture&) = delete;
    CHeadlessCapture& operator=(const CHeadlessCapture&) = delete;

    // Whether this build has the capture writers.
    static bool IsAvailable();

    // Makes the writers that the values name; the PNG and CD-i names expand the values.
    void Create(CValues& values);
    // Gives the CD-i capture tap the player's audio and video ports, as the sinks attached.
    void AttachPorts(CPort* audioPort, CPort* videoPort);

    void Sound(const CAudio& source, const void* data, int bytes);
    void Frame(const CMemoryVideo& video);
    // Finishes every file; the writers stay and would start new files.
    void Close();

    bool HasWriters() const;

  private:
    struct Writers;
    std::unique_ptr<Writers> m_writers;
};
