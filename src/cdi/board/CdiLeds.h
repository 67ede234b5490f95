#pragma once
// The front-panel LED display of the SLAVE and IKAT input controllers. The player's software sends
// display data bits; a LEDs description (a small text file named by the controller's "leds="
// attribute) says which data bit lights which cell of a grid, and the model draws the lit cells
// into the host's LED sink. It is the LED port ("CD-i LEDs") to which the host attaches that sink.

#include "machine/ports/LedsPort.h"

#include <cstdint>
#include <vector>

class CSerial;

class CCdiLeds : public CLedsPort {
  public:
    static constexpr int kBitCount = 128;
    // A grid cell that no data bit lights.
    static constexpr uint8_t kNeverLit = 0xC0;
    // The largest grid a description may build.
    static constexpr int kMaxWidth = 1024;
    static constexpr int kMaxHeight = 256;
    // Repeat entries a "!" line may hold.
    static constexpr int kMaxRepeats = 8;

    // Reads the description line by line up to the stream's end and builds the grid; false after
    // the first error, which is reported as an error message. The data bits exist from the first
    // call on, even when the description fails.
    bool ParseLedsDescription(CSerial& stream);
    // Takes n data bytes, bit 8i + k being bit 7 - k of byte i; a negative n takes |n| bytes from
    // the last to the first. Nothing before a description was read.
    void SetData(const uint8_t* bytes, int n);
    // Draws the grid into the host's LED sink; nothing without one or while it is disabled.
    void Update();

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    // The data bit shown at a cell (kNeverLit and above: none); kNeverLit outside the grid.
    uint8_t GetCell(int x, int y) const;
    // Whether a data bit is set; false for bits that do not exist.
    bool GetBit(int bit) const;
    int GetBitCount() const { return m_bitCount; }

  private:
    // Grows or shrinks the grid, keeping the cells that fit; new cells are never lit.
    void ResizeLedGrid(int width, int height);
    // Writes the bit's cell of every repeat at picture column and row; false when a cell would lie
    // outside the largest grid.
    bool PlaceBit(int bit, int column, int row);

    struct Repeat {
        int offset; // added to the letter's bit
        int x;      // column and row of the picture's origin
        int y;
    };

    int m_width = 0;
    int m_height = 0;
    std::vector<uint8_t> m_grid; // width * height, row by row: the data bit of each cell
    std::vector<uint8_t> m_bits; // one byte per data bit, 0 or 1; empty until a description
    int m_bitCount = 0;
    std::vector<Repeat> m_repeats; // of the description being read
};

// The LED segment that the OS-9 call trace last saw lit by a set-status call; -1 for none. The
// LED model warns when the player lights other bits than that segment.
void SetTracedLedSegment(int32_t segment);
int32_t GetTracedLedSegment();
