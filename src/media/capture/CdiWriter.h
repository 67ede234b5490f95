#pragma once
// CD-i IFF capture: every due frame as a FORM "IMAG" file holding what the player's video
// decoder did rather than host pixels: the display control instructions each plane executed
// ("IDCP") and the plane bytes it decoded on each line ("IDAT"), taken from a capture tap. Sound
// buffers become FORM "AIFF" groups of the next frame's file, so that a file with sound is one
// "CAT " group of them and the picture.

#include "media/capture/MovieWriter.h"

#include <cstdint>
#include <vector>

class CCdiCapture;
class CFileSerial;
class CIffWriter;
class CSerialArchive;

class CCdiWriter : public CMovieWriter {
  public:
    // Display control slots a line can have in "IDCP": its header holds four times the count
    // in one byte.
    static constexpr int kMaxLineSlots = 63;

    CCdiWriter();
    ~CCdiWriter() override;

    void CloseMovie() override;
    void WriteSamples(const void* data, int bytes) override;
    void WriteFrame(const uint8_t* pixels) override;

    // The tap whose frame record is written; not owned.
    void SetCapture(CCdiCapture* capture) { m_capture = capture; }
    CCdiCapture* GetCapture() const { return m_capture; }
    const CStr& GetCurrentName() const { return m_fileName; }

  private:
    // Opens the next file when none is open; false without a name or on failure.
    bool Open();
    // Ends what is open and closes the file; throws the archive's exception.
    void Finish();
    void Abandon();
    void WriteSoundGroups();

    CCdiCapture* m_capture = nullptr;
    CStr m_fileName;
    CFileSerial* m_stream = nullptr;     // owned
    CSerialArchive* m_archive = nullptr; // owned
    CIffWriter* m_iff = nullptr;         // owned
    // Sample frames of the sound buffers waiting for the file's picture.
    std::vector<uint32_t> m_soundGroups;
};
