#pragma once
// Port of an emulated keyboard: its peer is the host keyboard, and host key events reach the
// device through NotifyKey. Key events are not recorded.

#include "machine/Input.h"

class CKeyboard;

class CKeyboardPort : public CInputPort {
  public:
    // Key flags: the host's virtual-key code plus these bits (pressed keys only).
    static constexpr int kKeyShift = 0x400;
    static constexpr int kKeyCapsLock = 0x800;
    static constexpr int kKeyAlt = 0x1000;
    static constexpr int kKeyCtrl = 0x2000;
    // Events.
    static constexpr int kKeyPressed = 1;
    static constexpr int kKeyReleased = 2;

    const PortType* GetPortType() const override { return &kKeyboardPortType; }
    // Called after the source changed.
    virtual void SourceConnected() {}
    // A host key event for the device.
    virtual void KeyEvent(int /*keyFlags*/, int /*down*/) {}
    // Key events are not recorded, so there is nothing to play.
    void PlayBack(int) override {}

    // Stores a different source, notifies and enables the channel while a source is attached.
    void SetKeyboard(CKeyboard* keyboard) {
        if (keyboard != m_keyboard) {
            m_keyboard = keyboard;
            SourceConnected();
        }
        SetEnabled(m_keyboard != nullptr);
    }
    CKeyboard* GetKeyboard() const { return m_keyboard; }
    // Passes the event to the device unless the stream plays back.
    void NotifyKey(int keyFlags, int down) {
        if (!IsPlaying()) {
            KeyEvent(keyFlags, down);
        }
    }

  private:
    CKeyboard* m_keyboard = nullptr; // not owned
};
