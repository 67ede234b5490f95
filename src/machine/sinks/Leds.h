#pragma once
// Host sink of the front-panel LED image: one byte a pixel, laid out by bytes per line. The LED
// model draws into it; the window shows the image in its status bar.

#include <cstdint>

class CLeds {
  public:
    CLeds() = default;
    CLeds(const CLeds&) = delete;
    CLeds& operator=(const CLeds&) = delete;
    virtual ~CLeds() = default;

    // Takes the current size; sets bytes per line for it.
    virtual void Prepare() = 0;
    // Shows an image of width x height bytes laid out by bytes per line.
    virtual void Show(const uint8_t* image) = 0;

    // Stores the size and prepares when either differs.
    void Resize(int width, int height) {
        if (width != m_width || height != m_height) {
            m_width = width;
            m_height = height;
            Prepare();
        }
    }

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBytesPerLine() const { return m_bytesPerLine; }
    void SetBytesPerLine(int bytes) { m_bytesPerLine = bytes; }
    // The LED model draws only while set.
    bool IsEnabled() const { return m_enabled; }
    void SetEnabled(bool on) { m_enabled = on; }

  protected:
    int m_width = -1;
    int m_height = -1;
    int m_bytesPerLine = 0; // negative for a bottom-up image
    bool m_enabled = true;
};
