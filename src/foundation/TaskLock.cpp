/*
 * Implements the lock interfaces twice, on Win32 primitives or on the standard library, and _WIN32
 * picks the half that compiles. Control starts at GetTaskManager, whose manager allocates mutexes
 * and conditions that the caller then owns. A condition works together with a mutex of the same
 * half: Wait casts the abstract mutex back to the host class to reach the native lock inside.
 */
#include "foundation/TaskLock.h"

#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#endif

namespace {
CTaskManager* s_taskManager = nullptr; // never destroyed
} // namespace

#ifdef _WIN32

class CWinTaskMutex : public CTaskMutex {
  public:
    CWinTaskMutex() { InitializeCriticalSection(&m_section); }
    ~CWinTaskMutex() override { DeleteCriticalSection(&m_section); }
    bool Lock() override;
    bool Unlock() override;
    CRITICAL_SECTION* GetSection() { return &m_section; }

  private:
    CRITICAL_SECTION m_section;
};

class CWinTaskCondition : public CTaskCondition {
  public:
    // Windows condition variables need no clean-up call, so there is no destructor to match.
    CWinTaskCondition() { InitializeConditionVariable(&m_condition); }
    // The mutex must be a CWinTaskMutex.
    bool Wait(CTaskMutex* mutex) override;
    bool Wake() override;

  private:
    CONDITION_VARIABLE m_condition;
};

class CWinTaskManager : public CTaskManager {
  public:
    CTaskMutex* NewMutex() override;
    CTaskCondition* NewCondition() override;
};

bool CWinTaskMutex::Lock() {
    // Blocks until the section is free. The owning thread may enter again, but must then leave as
    // many times.
    EnterCriticalSection(&m_section);
    return true;
}

bool CWinTaskMutex::Unlock() {
    LeaveCriticalSection(&m_section);
    return true;
}

bool CWinTaskCondition::Wait(CTaskMutex* mutex) {
    auto* winMutex = dynamic_cast<CWinTaskMutex*>(mutex);
    // The cast gives null for a null pointer as well as for a foreign mutex, so both fail here
    // without sleeping.
    if (winMutex == nullptr) {
        return false;
    }
    // Releases the section and sleeps in one step, then owns it again on return. Wake-ups may be
    // spurious, so callers must test their condition in a loop.
    return SleepConditionVariableCS(&m_condition, winMutex->GetSection(), INFINITE) != 0;
}

bool CWinTaskCondition::Wake() {
    WakeConditionVariable(&m_condition);
    return true;
}

CTaskMutex* CWinTaskManager::NewMutex() { return new (std::nothrow) CWinTaskMutex(); }

CTaskCondition* CWinTaskManager::NewCondition() { return new (std::nothrow) CWinTaskCondition(); }

CTaskManager* GetTaskManager() {
    // A failed allocation leaves the pointer null, so the next call tries again.
    if (s_taskManager == nullptr) {
        s_taskManager = new (std::nothrow) CWinTaskManager();
    }
    return s_taskManager;
}

#else

class CStdTaskMutex : public CTaskMutex {
  public:
    bool Lock() override;
    bool Unlock() override;
    std::recursive_mutex& GetMutex() { return m_mutex; }

  private:
    std::recursive_mutex m_mutex;
};

class CStdTaskCondition : public CTaskCondition {
  public:
    // The mutex must be a CStdTaskMutex.
    bool Wait(CTaskMutex* mutex) override;
    bool Wake() override;

  private:
    // The plain std::condition_variable accepts just a unique_lock on std::mutex; this one can
    // wait on the recursive mutex directly.
    std::condition_variable_any m_condition;
};

class CStdTaskManager : public CTaskManager {
  public:
    CTaskMutex* NewMutex() override;
    CTaskCondition* NewCondition() override;
};

bool CStdTaskMutex::Lock() {
    m_mutex.lock();
    return true;
}

bool CStdTaskMutex::Unlock() {
    m_mutex.unlock();
    return true;
}

bool CStdTaskCondition::Wait(CTaskMutex* mutex) {
    auto* stdMutex = dynamic_cast<CStdTaskMutex*>(mutex);
    if (stdMutex == nullptr) {
        return false;
    }
    // Unlocks one level only: a thread that had locked twice would sleep while still owning the
    // mutex, and no other thread could lock it to change the awaited state.
    m_condition.wait(stdMutex->GetMutex());
    return true;
}

bool CStdTaskCondition::Wake() {
    // A wake-up with no waiter is not remembered, so the state waited for must be kept elsewhere,
    // under the mutex.
    m_condition.notify_one();
    return true;
}

CTaskMutex* CStdTaskManager::NewMutex() { return new (std::nothrow) CStdTaskMutex(); }

CTaskCondition* CStdTaskManager::NewCondition() { return new (std::nothrow) CStdTaskCondition(); }

CTaskManager* GetTaskManager() {
    if (s_taskManager == nullptr) {
        s_taskManager = new (std::nothrow) CStdTaskManager();
    }
    return s_taskManager;
}

#endif
