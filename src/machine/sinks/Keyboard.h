#pragma once
// Host keyboard source: an empty interface that gives keyboard ports a typed peer. Key events
// reach the ports through CKeyboardPort::NotifyKey.

class CKeyboard {
  public:
    CKeyboard() = default;
    CKeyboard(const CKeyboard&) = delete;
    CKeyboard& operator=(const CKeyboard&) = delete;
    virtual ~CKeyboard() = default;
};
