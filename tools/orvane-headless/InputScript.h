// Timed pointer and key events for a run without a window, read from a text file. One event a
// line, at an emulated time in milliseconds from the start:
//   <ms> pointer <x> <y> [<buttons>]    the pointer moves (buttons: bit 0 first, bit 1 second)
//   <ms> key <code> down|up              a key, by its virtual-key code and modifier bits
// Blank lines and lines starting with '#' are skipped. Times must not go backwards.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CKeyboardPort;
class CPointer;
class CPointerPort;

struct InputEvent {
    enum class Kind { Pointer, Key };
    uint64_t timeMs = 0;
    Kind kind = Kind::Pointer;
    int32_t x = 0; // pointer position
    int32_t y = 0;
    uint32_t buttons = 0;
    int keyFlags = 0; // key code and modifier bits
    bool pressed = false;
};

class CInputScript {
  public:
    // Reads the script; false with a message "FILE(LINE): ..." in error.
    bool Load(const std::string& fileName, std::string& error);
    // Parses the text of a script named name (for messages).
    bool Parse(const std::string& text, const std::string& name, std::string& error);

    // Delivers every event due at the emulated time: pointer events through the host pointer
    // and its port, key events through the keyboard port. Ports may be null (the events are
    // dropped). Returns the number delivered.
    int Deliver(uint64_t nowMs, CPointer* pointer, CPointerPort* pointerPort,
                CKeyboardPort* keyboardPort);

    const std::vector<InputEvent>& GetEvents() const { return m_events; }
    bool IsDone() const { return m_next >= m_events.size(); }

  private:
    std::vector<InputEvent> m_events;
    size_t m_next = 0;
};
