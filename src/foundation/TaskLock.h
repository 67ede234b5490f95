// Task locks: a process-wide task manager creates mutexes and condition variables behind abstract
// interfaces, and a scoped lock holds a mutex for a block. The mutex is recursive: its owner may
// lock it again. On Windows they are critical sections and condition variables (CWinTaskManager,
// CWinTaskMutex, CWinTaskCondition), elsewhere the standard library's (CStdTaskManager, ...); both
// live in TaskLock.cpp so that no user of this header includes the host's headers.
#pragma once

class CTaskMutex {
  public:
    virtual ~CTaskMutex() = default;
    virtual bool Lock() = 0;
    virtual bool Unlock() = 0;
};

class CTaskCondition {
  public:
    virtual ~CTaskCondition() = default;
    // Waits without time-out, releasing the mutex (locked once by the caller) while waiting.
    virtual bool Wait(CTaskMutex* mutex) = 0;
    // Wakes one waiter.
    virtual bool Wake() = 0;
};

class CTaskManager {
  public:
    virtual ~CTaskManager() = default;
    // The caller owns the new object.
    virtual CTaskMutex* NewMutex() = 0;
    virtual CTaskCondition* NewCondition() = 0;
};

// Created on first use and kept for the rest of the run; null when it cannot be allocated.
CTaskManager* GetTaskManager();

// Locks the mutex for the lifetime of the object.
class CTaskLock {
  public:
    explicit CTaskLock(CTaskMutex* mutex) : m_mutex(mutex) { m_mutex->Lock(); }
    ~CTaskLock() { m_mutex->Unlock(); }
    CTaskLock(const CTaskLock&) = delete;
    CTaskLock& operator=(const CTaskLock&) = delete;

  private:
    CTaskMutex* m_mutex;
};
