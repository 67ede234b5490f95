/*
 * Turns a text script into a list of timed input events and plays them into an emulated machine.
 * Parse or Load fills the list in time order, Attach connects the script's own pointer and
 * keyboard to free ports, and repeated Deliver calls with a rising clock send what has come due.
 * The cursor m_next separates sent events from waiting ones, and Parse sets it back to the start.
 * Attached ports hold the addresses of members of this object, so Detach must run while both the
 * script and the ports still exist.
 */
#include "InputScript.h"

#include "machine/cpu/M68kEmulator.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/ports/PointerPort.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Splits at any run of white space. A carriage return counts as such, so files with CR LF line
// ends parse the same although Load reads them as binary.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

// A decimal number, or a hexadecimal one after "0x"; a leading zero is no octal prefix.
bool ParseNumber(const std::string& text, uint64_t limit, uint64_t* value) {
    // strtoull would also take leading blanks and a sign, and turn "-1" into a huge number, so the
    // first character must be a digit.
    if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
        return false;
    const bool hex = text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    // Refuses a bare "0x" and a sign after the prefix.
    if (hex && !std::isxdigit(static_cast<unsigned char>(digits[0])))
        return false;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    const unsigned long long number = std::strtoull(digits, &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || number > limit)
        return false;
    *value = number;
    return true;
}

// A key: a number, or one letter or digit (a letter stands for its upper-case code).
bool ParseKey(const std::string& text, int* key) {
    // A single digit is a character here, not a number: "5" gives 0x35, while "05" and "0x5" give
    // 5.
    if (text.size() == 1 && std::isalnum(static_cast<unsigned char>(text[0]))) {
        *key = std::toupper(static_cast<unsigned char>(text[0]));
        return true;
    }
    uint64_t number = 0;
    if (!ParseNumber(text, 0x3FF, &number))
        return false;
    *key = static_cast<int>(number);
    return true;
}

int ModifierBit(const std::string& word) {
    if (word == "shift")
        return CKeyboardPort::kKeyShift;
    if (word == "caps")
        return CKeyboardPort::kKeyCapsLock;
    if (word == "alt")
        return CKeyboardPort::kKeyAlt;
    if (word == "ctrl")
        return CKeyboardPort::kKeyCtrl;
    // Zero means an unknown word, which Parse reports as an error.
    return 0;
}

} // namespace

bool CInputScript::Parse(const std::string& text, const std::string& name, std::string* error) {
    m_events.clear();
    m_next = 0;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    uint64_t last = 0;
    // One bad line empties the whole list, so a failed script is never played in part.
    auto fail = [&](const std::string& what) {
        if (error != nullptr)
            *error = name + "(" + std::to_string(number) + "): " + what;
        m_events.clear();
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        const std::vector<std::string> words = Words(line.substr(0, line.find('#')));
        if (words.empty())
            continue;
        if (words.size() < 3 || (words[0] != "clock" && words[0] != "frame"))
            return fail("an event starts with \"clock N\" or \"frame N\"");
        uint64_t when = 0;
        // The limit is set before the multiplication, so a large frame number is refused instead
        // of wrapping round to an early clock.
        const uint64_t limit = words[0] == "frame" ? UINT64_MAX / kClocksPerFrame : UINT64_MAX;
        if (!ParseNumber(words[1], limit, &when))
            return fail("bad time " + words[1]);
        if (words[0] == "frame")
            when *= kClocksPerFrame;
        // Times are compared as clocks, whichever unit the line used: "clock 299999" after "frame
        // 1" (300000) goes back. Equal times are allowed and keep their file order. Deliver stops
        // at the first event not yet due, so it depends on this order.
        if (when < last)
            return fail("the time goes back");
        last = when;
        Event event;
        event.clock = when;
        event.line = number;
        if (words[2] == "pointer") {
            // Without BUTTONS the state is 0, so such a line releases whatever was held. The size
            // is tested first, which keeps the word indexes in range.
            uint64_t x = 0, y = 0, buttons = 0;
            if (words.size() < 5 || words.size() > 6 || !ParseNumber(words[3], 0xFFFF, &x) ||
                !ParseNumber(words[4], 0xFFFF, &y) ||
                (words.size() == 6 && !ParseNumber(words[5], 0xFF, &buttons)))
                return fail("pointer wants X Y and optional BUTTONS");
            event.x = static_cast<int32_t>(x);
            event.y = static_cast<int32_t>(y);
            event.buttons = static_cast<uint32_t>(buttons);
        } else if (words[2] == "key") {
            int key = 0;
            if (words.size() < 5 || (words[3] != "down" && words[3] != "up") ||
                !ParseKey(words[4], &key))
                return fail("key wants down or up and a key");
            event.isKey = true;
            event.action =
                words[3] == "down" ? CKeyboardPort::kKeyPressed : CKeyboardPort::kKeyReleased;
            event.keyFlags = key;
            for (size_t i = 5; i < words.size(); ++i) {
                const int bit = ModifierBit(words[i]);
                if (bit == 0)
                    return fail("unknown modifier " + words[i]);
                event.keyFlags |= bit;
            }
        } else {
            return fail("unknown event " + words[2]);
        }
        m_events.push_back(event);
    }
    return true;
}

bool CInputScript::Load(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Events from an earlier script stay in place here, since Parse, which clears them, is not
        // reached.
        if (error != nullptr)
            *error = "cannot read " + path;
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Parse(text, path, error);
}

int CInputScript::Attach(CM68kEmulator& emulator) {
    // Letting go first makes a second call start afresh: the script's own ports count as free
    // again and are not listed twice.
    Detach();
    for (int n = 0; CPort* port = emulator.FindDataPortByType(&kPointerPortType, n); ++n) {
        auto* pointer = dynamic_cast<CPointerPort*>(port);
        // A port that already has a host pointer keeps it. The ports taken here share one
        // m_pointer and thus one state.
        if (pointer != nullptr && pointer->GetPointer() == nullptr) {
            pointer->SetPointer(&m_pointer);
            m_pointerPorts.push_back(pointer);
        }
    }
    for (int n = 0; CPort* port = emulator.FindDataPortByType(&kKeyboardPortType, n); ++n) {
        auto* keyboard = dynamic_cast<CKeyboardPort*>(port);
        if (keyboard != nullptr && keyboard->GetKeyboard() == nullptr) {
            keyboard->SetKeyboard(&m_keyboard);
            m_keyboardPorts.push_back(keyboard);
        }
    }
    return static_cast<int>(m_pointerPorts.size() + m_keyboardPorts.size());
}

void CInputScript::Detach() {
    for (CPointerPort* port : m_pointerPorts)
        port->SetPointer(nullptr);
    for (CKeyboardPort* port : m_keyboardPorts)
        port->SetKeyboard(nullptr);
    // With the lists emptied, calling this again does nothing.
    m_pointerPorts.clear();
    m_keyboardPorts.clear();
}

void CInputScript::Deliver(uint64_t clock) {
    // With events at 0, 300000 and 600000, Deliver(300000) sends the first two and leaves the
    // third pending. Events are used up even when no port is attached.
    while (HasPending() && m_events[m_next].clock <= clock) {
        const Event& event = m_events[m_next++];
        if (event.isKey) {
            for (CKeyboardPort* port : m_keyboardPorts)
                port->NotifyKey(event.keyFlags, event.action);
        } else {
            // The state must be set before the ports are told, because NotifyPointer carries no
            // position or buttons itself.
            m_pointer.SetState(event.x, event.y, event.buttons);
            for (CPointerPort* port : m_pointerPorts)
                port->NotifyPointer();
        }
    }
}
