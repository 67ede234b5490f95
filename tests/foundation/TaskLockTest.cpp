/*
 * Exercises the mutexes and conditions made by the shared task manager, with a second thread where
 * blocking matters. CTaskLock holds a mutex for the length of a block, and the plain variables
 * shared between threads are touched under it until the thread is joined.
 */
#include "foundation/TaskLock.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

TEST(TaskLockTest, ManagerIsCreatedOnceAndMakesLocks) {
    CTaskManager* manager = GetTaskManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(GetTaskManager(), manager);
    std::unique_ptr<CTaskMutex> mutex(manager->NewMutex());
    std::unique_ptr<CTaskCondition> condition(manager->NewCondition());
    ASSERT_NE(mutex, nullptr);
    ASSERT_NE(condition, nullptr);
    // Recursive: the owner locks again.
    EXPECT_TRUE(mutex->Lock());
    EXPECT_TRUE(mutex->Lock());
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_TRUE(mutex->Unlock());
    // Waking without a waiter is harmless.
    EXPECT_TRUE(condition->Wake());
}

TEST(TaskLockTest, ScopedLockHoldsTheMutexForItsBlock) {
    std::unique_ptr<CTaskMutex> mutex(GetTaskManager()->NewMutex());
    int counter = 0;
    // Declared outside the block so that it can be joined after the lock is released; joining
    // inside would deadlock, as the thread needs the same mutex.
    std::thread other;
    {
        CTaskLock lock(mutex.get());
        other = std::thread([&] {
            CTaskLock inner(mutex.get());
            counter += 10;
        });
        // The other thread cannot pass its lock while this block holds the mutex.
        for (int i = 0; i < 1000; ++i) {
            ++counter;
        }
        EXPECT_EQ(counter, 1000);
    }
    other.join();
    EXPECT_EQ(counter, 1010);
}

TEST(TaskLockTest, ConditionWakesAWaiter) {
    CTaskManager* manager = GetTaskManager();
    std::unique_ptr<CTaskMutex> mutex(manager->NewMutex());
    std::unique_ptr<CTaskCondition> condition(manager->NewCondition());
    bool ready = false;
    bool seen = false;
    std::thread waiter([&] {
        CTaskLock lock(mutex.get());
        // Rechecking ready under the mutex covers both a wake that comes too early and a flag set
        // before the waiter got here.
        while (!ready) {
            EXPECT_TRUE(condition->Wait(mutex.get()));
        }
        seen = true;
    });
    {
        CTaskLock lock(mutex.get());
        ready = true;
    }
    // Wake until the waiter has taken the mutex back and finished.
    for (;;) {
        condition->Wake();
        // Released at the end of each round, which gives the waiter its chance to retake the mutex
        // and set seen.
        CTaskLock lock(mutex.get());
        if (seen) {
            break;
        }
    }
    waiter.join();
    EXPECT_TRUE(seen);
}

} // namespace
