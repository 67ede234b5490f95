/*
 * Collects command bytes and their data on four channels, hands each complete command to the
 * derived class and gives the replies back byte by byte. Two counters drive a channel: the data
 * bytes still expected, which decide whether a written byte is a command or data, and the reply
 * bytes still unread. The derived class supplies command lengths, execution and interrupt state. A
 * "leds=" attribute has to be parsed before Finalize, which registers only an LED model that
 * exists by then.
 */
#include "cdi/board/CdiInputController.h"

#include "cdi/board/CdiLeds.h"
#include "cdi/cd/CdiDisc.h"
#include "foundation/Filer.h"
#include "foundation/Serial.h"
#include "foundation/Str.h"
#include "foundation/StringScanner.h"
#include "foundation/Trace.h"
#include "machine/build/CurrentSettings.h"
#include "machine/cpu/M68kEmulator.h"

#include <memory>

namespace {

// The low ten bits of the key flags are the key code. Shift is bit 10 and caps lock bit 11, so
// both also appear in the modifier field that MapKey takes from bit 10 upwards.
constexpr int kKeyMask = 0x3FF;
constexpr int kShiftBit = 0x400;
constexpr int kCapsBit = 0x800;

} // namespace

CCdiInputController::CCdiInputController() = default;

// Defined here because the unique_ptr needs the complete CCdiLeds to delete it, and the header
// only declares that class.
CCdiInputController::~CCdiInputController() = default;

// ---------------------------------------------------------------------------------------------
// Attributes and life cycle

bool CCdiInputController::ParseAttribute(CStringScanner& scanner) {
    // Remembered so that a failed "ver=" or "leds=" leaves the cursor at the start of the
    // attribute.
    const char* start = scanner.GetCursor();
    if (scanner.MatchKeyword("ver=", "")) {
        unsigned version = 0;
        if (!scanner.Scan("%x", &version)) {
            scanner.SetCursor(start);
            return false;
        }
        // Only the low 16 bits are kept: "ver=12345" gives 0x2345.
        m_version = uint16_t(version);
        return true;
    }
    if (scanner.MatchKeyword("leds=", "")) {
        CStr name;
        CFiler* filer = CFiler::GetCurrent();
        if (!scanner.ReadWord(name) || filer == nullptr) {
            scanner.SetCursor(start);
            return false;
        }
        std::unique_ptr<CFileSerial> file(filer->OpenFile(name.GetText(), "rb"));
        // The stream has reported a file it cannot open.
        if (!file || file->GetInput() == nullptr) {
            scanner.SetCursor(start);
            return false;
        }
        // A further "leds=" is read into the same model, whose grid keeps its cells until the new
        // description overwrites or crops them.
        if (!m_leds)
            m_leds = std::make_unique<CCdiLeds>();
        // A faulty description has been reported; the LEDs show what it built.
        m_leds->ParseLedsDescription(*file);
        return true;
    }
    return CM68kDevice::ParseAttribute(scanner);
}

bool CCdiInputController::Finalize() {
    m_pointerPort.SetDescription("CD-i Pointer");
    m_keyboardPort.SetDescription("CD-i Keyboard");
    // Stops at the first port that fails; the settings below are then not read.
    bool ok = RegisterPort(&m_pointerPort, nullptr) && RegisterPort(&m_keyboardPort, nullptr);
    if (ok && m_leds) {
        m_leds->SetDescription("CD-i LEDs");
        ok = RegisterPort(m_leds.get(), nullptr);
    }
    m_portsRegistered = ok;
    if (!ok)
        return false;
    if (GetCurrentSettings() != nullptr) {
        m_bootVerbose = HasCurrentSetting("bootverbose");
        m_testPlug = HasCurrentSetting("testplug") ? 1 : 0;
        if (HasCurrentSetting("ntsc"))
            m_videoStandard = 1;
        // Tested after "ntsc", so PAL wins when both are set. With neither, the standard keeps its
        // earlier value.
        if (HasCurrentSetting("pal"))
            m_videoStandard = 2;
    }
    return true;
}

bool CCdiInputController::Remove() {
    // The ports are members of this device registered by address, so they leave the emulator while
    // the device still exists.
    if (CM68kEmulator* emulator = GetEmulator(); emulator != nullptr) {
        emulator->RemoveDataPort(&m_pointerPort);
        emulator->RemoveDataPort(&m_keyboardPort);
        if (m_leds)
            emulator->RemoveDataPort(m_leds.get());
    }
    m_portsRegistered = false;
    return CM68kDevice::Remove();
}

void CCdiInputController::Reset() {
    // Drops a half-collected command as well as an unread reply: with `expected` back at 0, the
    // next byte written counts as a command. Version, settings and LED model stay.
    for (Channel& channel : m_channels)
        channel = Channel{};
    m_pointerReports = false;
    m_keyboardReports = false;
}

// ---------------------------------------------------------------------------------------------
// Channels

void CCdiInputController::WriteChannel(int channel, uint8_t value) {
    Channel& c = m_channels[channel & 3];
    // For a command of length 2 the first write sets `expected` to 2, the next two fill data[0]
    // and data[1], and the third write runs the command with a count of 2. A command of length 0
    // runs within its own write.
    if (c.expected == 0) {
        c.command = value;
        c.count = 0;
        c.expected = CommandLength(channel, value);
    } else {
        // Bytes beyond the store are dropped but still counted down, so the channel stays in step
        // with the sender and finds the next command byte.
        if (c.count < kMaxDataBytes)
            c.data[c.count++] = value;
        --c.expected;
    }
    if (c.expected == 0) {
        const int count = c.count;
        // The data index starts again for the bytes the command asks for next.
        c.count = 0;
        // The command byte stays stored, so a result above 0 makes the same command run again
        // after that many more bytes.
        c.expected = ExecuteCommand(channel, c.command, c.data, count);
    }
}

uint8_t CCdiInputController::ReadChannel(int channel, bool peek) {
    Channel& c = m_channels[channel & 3];
    if (c.replyCount <= 0) {
        // Every read brings the interrupt up to date, an empty one too.
        if (!peek)
            UpdateInterrupt();
        return 0xFF;
    }
    // The unread count also selects the byte: a 3-byte reply 0xA08061 gives 0xA0 with three left,
    // then 0x80, then 0x61.
    const int byte = c.replyCount - 1;
    if (peek)
        return uint8_t(c.reply >> (8 * byte));
    // Lowered before UpdateInterrupt, so that the derived class sees the count without the byte
    // just taken.
    c.replyCount = byte;
    const uint8_t value = uint8_t(c.reply >> (8 * byte));
    UpdateInterrupt();
    return value;
}

void CCdiInputController::SetReply(int channel, int count, uint32_t value) {
    // Leaves the interrupt alone; QueueReply follows this with UpdateInterrupt, and a direct
    // caller has to see to it itself.
    Channel& c = m_channels[channel & 3];
    c.reply = value;
    c.replyCount = count;
}

void CCdiInputController::QueueReply(int channel, int count, uint32_t value) {
    if (m_channels[channel & 3].replyCount != 0)
        TraceDeviceAccess("%s PORT %c => OVERWRITE", ControllerName(), Letter(channel));
    Trace("%s PORT %c => $%0*X", ControllerName(), Letter(channel), 2 * count, value);
    SetReply(channel, count, value);
    UpdateInterrupt();
}

void CCdiInputController::TraceCommand(int channel, uint8_t command, const uint8_t* data,
                                       int count) {
    if (!IsTraceOn())
        return;
    CStringFormatter bytes;
    if (count <= 4) {
        for (int i = 0; i < count; ++i)
            bytes.Printf("%02X", data[i]);
    } else {
        // Longer data as pairs, the second byte of each first.
        for (int i = 0; i < count; i += 2) {
            // An odd last byte stands alone: 11 22 33 44 55 is traced as ":2211:4433:55".
            if (i + 1 < count)
                bytes.Printf(":%02X%02X", data[i + 1], data[i]);
            else
                bytes.Printf(":%02X", data[i]);
        }
    }
    Trace("%s PORT %c <= $%02X%s", ControllerName(), Letter(channel), command,
          bytes.GetText().GetText());
}

void CCdiInputController::TraceUnknown(int channel, uint8_t command) {
    Trace("UNKNOWN %s PORT %c $%02X", ControllerName(), Letter(channel), command);
}

void CCdiInputController::StartDriveTransfer(uint32_t mode, const uint8_t* time) {
    CCdiDisc* drive = GetDisc();
    if (drive == nullptr)
        return;
    // The first byte goes to the top: 0x01, 0x23, 0x45 become 0x012345. A non-null `time` must
    // point to at least three bytes.
    const int32_t sector =
        time == nullptr
            ? -1
            : BcdMsfToSector(uint32_t(time[0]) << 16 | uint32_t(time[1]) << 8 | time[2]);
    drive->StartTransfer(mode, sector);
}

void CCdiInputController::ShowLeds(const uint8_t* data, int count) {
    if (!m_leds)
        return;
    // The minus sign makes SetData read from the last byte to the first. SetData only stores the
    // bits, so Update has to follow to show them.
    m_leds->SetData(data, -count);
    m_leds->Update();
}

// ---------------------------------------------------------------------------------------------
// Keys

int CCdiInputController::MapKey(int keyFlags, int action, uint32_t* value) {
    // A result of 0 leaves `*value` untouched, so callers must test the result first.
    const int key = keyFlags & kKeyMask;
    const bool released = action == CKeyboardPort::kKeyReleased;
    if (key >= '0' && key <= '9') {
        static const int kDigits[10] = {0x04, 0x02, 0x03, 0x10, 0x14, -1, 0x01, 0x17, 0x18, 0x19};
        const int digit = kDigits[key - '0'];
        if (digit < 0)
            return 0; // "5" has no key
        *value = 0xA200 | uint32_t(released ? 0 : digit);
        return 2;
    }
    if (key >= 'A' && key <= 'Z') {
        // Lower case unless exactly one of shift and caps lock is down.
        const bool shift = (keyFlags & kShiftBit) != 0;
        const bool caps = (keyFlags & kCapsBit) != 0;
        // A release replaces the character by 0x100, whose bit 8 lands in the low three bits of
        // the middle byte: without modifiers the result is 0xA08200.
        const int c = released ? 0x100 : key + (shift != caps ? 0 : 32);
        // Four modifier bits fill bits 3 to 6 of the middle byte, below the fixed 0x80. Plain "A"
        // gives 0xA08061; with shift down it gives 0xA08841.
        const uint32_t modifiers = uint32_t(keyFlags >> 10) & 0x0F;
        *value = 0xA0u << 16 | (0x80u | modifiers << 3 | ((uint32_t(c) >> 7) & 7)) << 8 |
                 (uint32_t(c) & 0x7F);
        return 3;
    }
    return 0;
}
