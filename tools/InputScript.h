// The timed input of "orvane-run --input FILE": a small script of pointer and key events, each
// at a clock count or a video frame from the start of the run, delivered through the machine's
// pointer and keyboard ports as a host's mouse and keyboard would deliver them (and so recorded
// when input is being recorded).
//
// One event a line; '#' starts a comment to the end of the line, blank lines are ignored:
//   clock N pointer X Y [BUTTONS]     X and Y in the 768 x 560 pointer area, BUTTONS the state
//   frame N pointer X Y [BUTTONS]       bits (1 first button, 2 second, ...); frame N is N/50 s
//   clock N key down KEY [MODIFIER...]  KEY a number or a letter or digit; modifiers shift, caps,
//   frame N key up KEY                   alt, ctrl
// Times never go back. Numbers are decimal or 0x hexadecimal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/sinks/Keyboard.h"
#include "machine/sinks/Pointer.h"

class CKeyboardPort;
class CM68kEmulator;
class CPointerPort;

class CInputScript {
  public:
    static constexpr uint64_t kClocksPerFrame = 300000; // 15 MHz at 50 frames a second

    struct Event {
        uint64_t clock = 0;
        bool isKey = false;
        int32_t x = 0; // pointer events
        int32_t y = 0;
        uint32_t buttons = 0;
        int keyFlags = 0; // key events: the key code with its modifier bits
        int action = 0;   // CKeyboardPort::kKeyPressed or kKeyReleased
        int line = 0;
    };

    // Reads the script; false with the first error ("FILE(LINE): text") in `error`.
    bool Parse(const std::string& text, const std::string& name, std::string* error);
    bool Load(const std::string& path, std::string* error);

    const std::vector<Event>& Events() const { return m_events; }
    bool HasPending() const { return m_next < m_events.size(); }
    // The clock of the next event; meaningless without one.
    uint64_t NextClock() const { return m_events[m_next].clock; }

    // Attaches the script's host pointer and keyboard to every pointer and keyboard port of the
    // machine that has none; the number of ports it reached.
    int Attach(CM68kEmulator& emulator);
    // Takes them off those ports again.
    void Detach();
    // Delivers every event due at `clock` (counted from the start of the run).
    void Deliver(uint64_t clock);

  private:
    class CScriptPointer : public CPointer {};
    class CScriptKeyboard : public CKeyboard {};

    std::vector<Event> m_events;
    size_t m_next = 0;
    CScriptPointer m_pointer;
    CScriptKeyboard m_keyboard;
    std::vector<CPointerPort*> m_pointerPorts;
    std::vector<CKeyboardPort*> m_keyboardPorts;
};
