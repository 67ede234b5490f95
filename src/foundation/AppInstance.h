// The application instance as the foundation library sees it: the one process-wide instance with
// its main window and message pump. The front end implements it; without an instance (tools,
// tests, the headless runner) the message-pumping waits do nothing.
#pragma once

class CAppInstance {
  public:
    CAppInstance() = default;
    CAppInstance(const CAppInstance&) = delete;
    CAppInstance& operator=(const CAppInstance&) = delete;
    virtual ~CAppInstance();

    // The current instance, null when there is none. An instance does not make itself current;
    // destroying the current instance clears the pointer.
    static CAppInstance* GetCurrent();
    static void SetCurrent(CAppInstance* instance);

    // The main window's handle as an opaque value; null until the main window exists.
    virtual void* GetMainWindow() const = 0;

    // With peek set: handles every waiting message without blocking and returns true once the
    // queue is empty; returns false when the quit message was met, then and on every later call.
    virtual bool PumpMessages(bool peek) = 0;

    // Sets a periodic timer with this id on the main window; the id, or 0 when none was set.
    virtual unsigned SetWindowTimer(unsigned id, unsigned periodMs) = 0;
    virtual void KillWindowTimer(unsigned id) = 0;
};
