#pragma once
// What the SLAVE and IKAT input controllers share: four byte channels A to D on which a command
// byte and its data bytes are collected and replies of 1 to 4 bytes are read most significant
// first, the pointer and keyboard ports, the front-panel LED model of the "leds=" attribute,
// the identification settings read at finalisation and the mapping of host keys to key codes.
// Both are disc links without a drive of their own: the CD interface beside them attaches them
// to its drive at reset, and they report its status and start its transfers.

#include "cdi/cd/CdiDiscController.h"
#include "machine/bus/M68kDevice.h"
#include "machine/ports/KeyboardPort.h"
#include "machine/ports/PointerPort.h"

#include <cstdint>
#include <memory>

class CCdiLeds;

class CCdiInputController : public CM68kDevice, public CCdiDiscController {
  public:
    static constexpr int kChannels = 4;
    static constexpr int kMaxDataBytes = 16;
    static constexpr int kInterruptSlot = 11;

    CCdiInputController();
    ~CCdiInputController() override;

    // "ver=" (hexadecimal) and "leds=" (a LEDs description file found through the current file
    // locator), else the device attributes.
    bool ParseAttribute(CStringScanner& scanner) override;
    // Registers the pointer port ("CD-i Pointer"), the keyboard port ("CD-i Keyboard") and the
    // LED model ("CD-i LEDs"), then reads "bootverbose", "testplug", "ntsc" and "pal".
    bool Finalize() override;
    bool Remove() override;
    // Channels empty; pointer and keyboard reports off.
    void Reset() override;

    // The "ver=" attribute, which the CD interface reads.
    uint16_t GetControllerVersion() const override { return m_version; }

    // A byte written to a channel: a command byte, or the next data byte of the current command,
    // which runs once its last data byte has come. The data bytes of a command that asks for
    // more (the echo) start again from the first, so the command store never overflows.
    void WriteChannel(int channel, uint8_t value);
    // The next reply byte of a channel, or 0xFF when none waits; a peek takes nothing.
    uint8_t ReadChannel(int channel, bool peek);
    // Stores a reply of `count` bytes (1 to 4) for reading; one that replaces an unread reply is
    // traced as an overwrite.
    void QueueReply(int channel, int count, uint32_t value);

    // A host key as the controllers report it: 2 and a key byte for the digit keys, 3 and a
    // letter with its modifiers, 0 for any other key. Modifier bits 10-13 of `keyFlags`; action
    // 2 is a release.
    static int MapKey(int keyFlags, int action, uint32_t* value);

    uint16_t GetVersion() const { return m_version; }
    int GetReplyCount(int channel) const { return m_channels[channel & 3].replyCount; }
    uint32_t GetReply(int channel) const { return m_channels[channel & 3].reply; }
    int GetExpected(int channel) const { return m_channels[channel & 3].expected; }
    bool IsPointerReporting() const { return m_pointerReports; }
    bool IsKeyboardReporting() const { return m_keyboardReports; }
    bool IsBootVerbose() const { return m_bootVerbose; }
    uint8_t GetTestPlug() const { return m_testPlug; }
    uint8_t GetVideoStandard() const { return m_videoStandard; }
    CPointerPort& GetPointerPort() { return m_pointerPort; }
    CKeyboardPort& GetKeyboardPort() { return m_keyboardPort; }
    CCdiLeds* GetLeds() const { return m_leds.get(); }

  protected:
    // The device's own parts, given by SLAVE and IKAT.
    virtual const char* ControllerName() const = 0;                    // "SLAVE", "IKAT"
    virtual int CommandLength(int channel, uint8_t command) const = 0; // data bytes that follow
    // Runs a complete command; the result is the number of data bytes still expected.
    virtual int ExecuteCommand(int channel, uint8_t command, const uint8_t* data, int count) = 0;
    virtual void UpdateInterrupt() = 0;
    virtual void SendPointer() = 0;
    virtual void KeyEvent(int keyFlags, int action) = 0;

    // Traces "<NAME> PORT %c <= $..." with the command and its data bytes.
    void TraceCommand(int channel, uint8_t command, const uint8_t* data, int count);
    void TraceUnknown(int channel, uint8_t command);
    // The LED data bytes in reverse arrival order, drawn at once.
    void ShowLeds(const uint8_t* data, int count);
    // Stores a reply without the overwrite trace (pointer packets replace what waits).
    void SetReply(int channel, int count, uint32_t value);
    // The drive's transfer in a mode from the packed BCD time of three data bytes (or from the
    // last request sector for -1); nothing while the link has no drive.
    void StartDriveTransfer(uint32_t mode, const uint8_t* time);
    static char Letter(int channel) { return char('A' + channel); }

    bool m_pointerReports = false;
    bool m_keyboardReports = false;
    uint16_t m_version = 0; // "ver="
    bool m_bootVerbose = false;
    uint8_t m_testPlug = 0;
    uint8_t m_videoStandard = 2; // 1 NTSC, 2 PAL

  private:
    class CControllerPointerPort : public CPointerPort {
      public:
        explicit CControllerPointerPort(CCdiInputController* owner) : m_owner(owner) {}
        void SourceConnected() override { m_owner->SendPointer(); }
        void PointerChanged() override { m_owner->SendPointer(); }

      private:
        CCdiInputController* m_owner;
    };
    class CControllerKeyboardPort : public CKeyboardPort {
      public:
        explicit CControllerKeyboardPort(CCdiInputController* owner) : m_owner(owner) {}
        void KeyEvent(int keyFlags, int down) override { m_owner->KeyEvent(keyFlags, down); }

      private:
        CCdiInputController* m_owner;
    };

    struct Channel {
        int expected = 0;                 // data bytes still to come
        uint8_t command = 0;              // the command byte
        uint8_t data[kMaxDataBytes] = {}; // data bytes so far, in arrival order
        int count = 0;
        int replyCount = 0; // reply bytes still to be read
        uint32_t reply = 0xFFFFFFFF;
    };
    Channel m_channels[kChannels];
    CControllerPointerPort m_pointerPort{this};
    CControllerKeyboardPort m_keyboardPort{this};
    std::unique_ptr<CCdiLeds> m_leds;
    bool m_portsRegistered = false;
};
