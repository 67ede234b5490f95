#pragma once
// What the FMV video device uses of the CD-i renderer: the external video window in which the
// decoded picture is shown, and where the scan stands, so that a picture is presented once a
// field, when the active area ends.

#include <cstdint>

class CCdiVideo;
class CM68kEmulator;

class CFmvRenderer {
  public:
    virtual ~CFmvRenderer() = default;
    // The picture area (source x, y, width, height) shown at (x, y) on the screen, and the
    // colour around it (0xRRGGBB).
    virtual void SetExternalWindow(int sourceX, int sourceY, int width, int height, int x, int y,
                                   uint32_t border) = 0;
    // The line being scanned (negative while stopped), the first active line and the number of
    // active lines of the current mode.
    virtual int GetLine() const = 0;
    virtual int GetFirstActiveLine() const = 0;
    virtual int GetActiveLines() const = 0;
};

// The renderer of the machine's video device: that of the first "vsd" device, replaced by that
// of the first "vdsc" device when there is one.
class CCdiFmvRenderer : public CFmvRenderer {
  public:
    // Looks the renderer up; false when the machine has neither device.
    bool Find(CM68kEmulator& emulator);
    CCdiVideo* GetVideo() const { return m_video; }

    void SetExternalWindow(int sourceX, int sourceY, int width, int height, int x, int y,
                           uint32_t border) override;
    int GetLine() const override;
    int GetFirstActiveLine() const override;
    int GetActiveLines() const override;

  private:
    CCdiVideo* m_video = nullptr; // owned by its device
};
