#pragma once
// Host pointer source: the position and buttons that the host reports for the mouse or a
// joystick, and the cursor that follows the position the emulated machine sets. Pointer states
// are recorded into and played back from input recordings.

#include <cstdint>

class CInput;

class CPointer {
  public:
    // Message type and format of a recorded pointer state.
    static constexpr int kMessageType = 0;
    static constexpr const char* kMessageFormat = "xpos=%wd ypos=%wd state=%bx";
    // State bits as the host reports them.
    static constexpr uint32_t kButton1 = 0x1;
    static constexpr uint32_t kButton2 = 0x2;
    static constexpr uint32_t kHostInput = 0x4; // set by every host input source

    CPointer() = default;
    CPointer(const CPointer&) = delete;
    CPointer& operator=(const CPointer&) = delete;
    virtual ~CPointer() = default;

    // Makes the host's cursor follow a position the emulated machine set; the base does nothing.
    virtual void MoveCursor(int32_t x, int32_t y);

    // Stores the position and moves the cursor there.
    void MoveTo(int32_t x, int32_t y);
    // Stores new host input; false when nothing changed.
    bool SetState(int32_t x, int32_t y, uint32_t state);
    // Writes the state into the recording: x and y as words, the state as a byte.
    void RecordState(CInput* input);
    // Takes the state of the pending recorded message; false without an input stream.
    bool PlayState(CInput* input);

    int32_t GetX() const { return m_x; }
    int32_t GetY() const { return m_y; }
    // The state bits above.
    uint32_t GetState() const { return m_state; }

  protected:
    int32_t m_x = 0;
    int32_t m_y = 0;
    uint32_t m_state = 0;
};
