/*
 * Turns a text script into a list of timed events and plays them back against a clock supplied by
 * the caller. Load() reads the file and leaves the work to Parse(), which checks each line and
 * resets the playback position. Deliver() then moves that position forward through the list. This
 * works without searching because Parse() refuses times that go backwards.
 */
#include "InputScript.h"

#include "machine/ports/KeyboardPort.h"
#include "machine/ports/PointerPort.h"
#include "machine/sinks/Pointer.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// A whole decimal number in [0, limit].
bool ReadNumber(const std::string& word, uint64_t limit, uint64_t& value) {
    // Only digits pass, because strtoull itself would accept leading spaces and signs, and would
    // wrap "-1" to a huge value.
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos)
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    const unsigned long long n = std::strtoull(word.c_str(), nullptr, 10);
    if (errno != 0 || n > limit)
        return false;
    value = n;
    return true;
}

// The sign is removed and the rest read as a magnitude up to 2147483647, so negating it cannot
// overflow. "-12" gives -12, while "-" and "--5" fail.
bool ReadSigned(const std::string& word, int32_t& value) {
    uint64_t magnitude = 0;
    const bool negative = !word.empty() && word[0] == '-';
    if (!ReadNumber(negative ? word.substr(1) : word, 0x7FFFFFFF, magnitude))
        return false;
    value = negative ? -int32_t(magnitude) : int32_t(magnitude);
    return true;
}

} // namespace

bool CInputScript::Load(const std::string& fileName, std::string& error) {
    std::ifstream in(fileName, std::ios::binary);
    // A file that does not open leaves the events loaded earlier untouched, since Parse() is not
    // reached.
    if (!in) {
        error = "Cannot open input script " + fileName;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return Parse(text.str(), fileName, error);
}

bool CInputScript::Parse(const std::string& text, const std::string& name, std::string& error) {
    m_events.clear();
    m_next = 0;
    std::istringstream lines(text);
    std::string line;
    uint64_t previous = 0;
    for (int number = 1; std::getline(lines, line); number++) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;)
            w.push_back(word);
        if (w.empty() || w[0][0] == '#')
            continue;
        // Builds messages such as "demo.txt(3): bad time" and returns false, so callers can return
        // its result directly. Skipped lines count in the number.
        auto fail = [&](const char* what) {
            error = name + "(" + std::to_string(number) + "): " + what;
            return false;
        };
        InputEvent event;
        if (!ReadNumber(w[0], uint64_t(1) << 52, event.timeMs))
            return fail("bad time");
        // Equal times are allowed and keep their file order: 100, 100 passes, but a following 90
        // fails.
        if (event.timeMs < previous)
            return fail("time goes backwards");
        previous = event.timeMs;
        if (w.size() >= 2 && w[1] == "pointer") {
            uint64_t buttons = 0;
            // Without a fourth value, buttons stays 0, so the event releases both buttons.
            if ((w.size() != 4 && w.size() != 5) || !ReadSigned(w[2], event.x) ||
                !ReadSigned(w[3], event.y) || (w.size() == 5 && !ReadNumber(w[4], 3, buttons)))
                return fail("bad pointer event (pointer X Y [BUTTONS])");
            event.kind = InputEvent::Kind::Pointer;
            event.buttons = uint32_t(buttons);
        } else if (w.size() >= 2 && w[1] == "key") {
            uint64_t code = 0;
            if (w.size() != 4 || !ReadNumber(w[2], 0xFFFF, code) ||
                (w[3] != "down" && w[3] != "up"))
                return fail("bad key event (key CODE down|up)");
            event.kind = InputEvent::Kind::Key;
            event.keyFlags = int(code);
            event.pressed = w[3] == "down";
        } else {
            return fail("unknown event (pointer or key)");
        }
        m_events.push_back(event);
    }
    return true;
}

int CInputScript::Deliver(uint64_t nowMs, CPointer* pointer, CPointerPort* pointerPort,
                          CKeyboardPort* keyboardPort) {
    int delivered = 0;
    // Stops at the first event that is not yet due. With events at 0, 40, 40 and 100, a call at 50
    // delivers three and leaves the position on the last.
    while (m_next < m_events.size() && m_events[m_next].timeMs <= nowMs) {
        const InputEvent& event = m_events[m_next++];
        if (event.kind == InputEvent::Kind::Pointer) {
            // The port is notified only when SetState() returns true. The event counts as
            // delivered either way, even if a null port drops it.
            if (pointer != nullptr && pointerPort != nullptr &&
                pointer->SetState(event.x, event.y, event.buttons | CPointer::kHostInput))
                pointerPort->NotifyPointer();
        } else if (keyboardPort != nullptr) {
            keyboardPort->NotifyKey(event.keyFlags, event.pressed ? CKeyboardPort::kKeyPressed
                                                                  : CKeyboardPort::kKeyReleased);
        }
        delivered++;
    }
    return delivered;
}
