#pragma once
// Port of an emulated keyboard: its peer is the host keyboard, and host key events reach the
// device through NotifyKey. Key events are not recorded.

#include "machine/ports/PeerPort.h"

class CKeyboard;

class CKeyboardPort : public CSourcePort<CKeyboard, &kKeyboardPortType> {
  public:
    // Key flags: the host's virtual-key code plus these bits (pressed keys only).
    static constexpr int kKeyShift = 0x400;
    static constexpr int kKeyCapsLock = 0x800;
    static constexpr int kKeyAlt = 0x1000;
    static constexpr int kKeyCtrl = 0x2000;
    // Events.
    static constexpr int kKeyPressed = 1;
    static constexpr int kKeyReleased = 2;

    // A host key event for the device.
    virtual void KeyEvent(int /*keyFlags*/, int /*down*/) {}
    // Key events are not recorded, so there is nothing to play.
    void PlayBack(int) override {}

    // Stores a different source, notifies and enables the channel while a source is attached.
    void SetKeyboard(CKeyboard* keyboard) { SetPeer(keyboard); }
    CKeyboard* GetKeyboard() const { return GetPeer(); }
    // Passes the event to the device unless the stream plays back.
    void NotifyKey(int keyFlags, int down) {
        if (!IsPlaying()) {
            KeyEvent(keyFlags, down);
        }
    }
};
