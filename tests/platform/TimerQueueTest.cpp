// The one-shot timer queue on a clock the test moves by hand: when the callback runs, and what
// Delete waits for.
#include "platform/TimerQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "platform/Clock.h"
#include "platform/testing/ManualClock.h"

namespace {

// Waits (a hang guard, not a measure) until pred holds.
template <class Pred> bool Eventually(Pred pred) {
    for (int i = 0; i < 5000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

class TimerQueueTest : public ::testing::Test {
protected:
    void SetUp() override { qk::SetClock(&clock_); }
    void TearDown() override { qk::SetClock(nullptr); }
    qk::ManualClock clock_{1000, qk::ManualClock::Sleeps::RealTime};
};

TEST_F(TimerQueueTest, FiresOnceWhenItsTimeHasCome) {
    std::atomic<int> calls{0};
    qk::TimerQueue queue;
    ASSERT_TRUE(queue.AddTimer(10000, [&] { ++calls; }));
    clock_.Advance(9999);
    // Several polls of the timer's thread pass on the unchanged clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.load(), 0);
    EXPECT_FALSE(queue.Fired());
    clock_.Advance(1);
    ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
    clock_.Advance(100000);
    queue.Delete();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(queue.Fired());
}

TEST_F(TimerQueueTest, SecondTimerAndTimerAfterDeleteAreRefused) {
    qk::TimerQueue queue;
    ASSERT_TRUE(queue.AddTimer(10, [] {}));
    int error = 0;
    EXPECT_FALSE(queue.AddTimer(
        10, [] {}, &error));
    EXPECT_NE(error, 0);
    qk::TimerQueue deleted;
    deleted.Delete();
    EXPECT_FALSE(deleted.AddTimer(10, [] {}));
    EXPECT_FALSE(deleted.AddTimer(10, nullptr));
}

TEST_F(TimerQueueTest, DeleteBeforeTheTimeCallsNothing) {
    std::atomic<int> calls{0};
    {
        qk::TimerQueue queue;
        ASSERT_TRUE(queue.AddTimer(5000, [&] { ++calls; }));
        queue.Delete();
        clock_.Advance(10000);
        queue.Delete();  // again: nothing more to wait for
    }
    {
        qk::TimerQueue destroyedArmed;
        ASSERT_TRUE(destroyedArmed.AddTimer(5000, [&] { ++calls; }));
    }
    clock_.Advance(10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(TimerQueueTest, DeleteWaitsForTheRunningCallback) {
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    qk::TimerQueue queue;
    ASSERT_TRUE(queue.AddTimer(1, [&] {
        entered.set_value();
        released.wait();
        finished = true;
    }));
    clock_.Advance(1);
    entered.get_future().wait();
    // Two deletions at once: both return only after the callback.
    std::atomic<int> returned{0};
    std::thread a([&] {
        queue.Delete();
        EXPECT_TRUE(finished.load());
        ++returned;
    });
    std::thread b([&] {
        queue.Delete();
        EXPECT_TRUE(finished.load());
        ++returned;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), 0);
    release.set_value();
    a.join();
    b.join();
    EXPECT_EQ(returned.load(), 2);
}

TEST_F(TimerQueueTest, CallbackMayDeleteItsQueueAndStartTheNext) {
    // The callback deletes and destroys its own queue (as a stop from the callback does) and
    // arms a new one, which fires in its turn.
    std::unique_ptr<qk::TimerQueue> current = std::make_unique<qk::TimerQueue>();
    std::unique_ptr<qk::TimerQueue> next;
    std::atomic<int> firstCalls{0}, secondCalls{0};
    std::promise<void> armed, done;
    ASSERT_TRUE(current->AddTimer(100, [&] {
        ++firstCalls;
        current->Delete();  // returns at once from inside the callback
        current.reset();    // the queue goes; its thread finishes this callback
        next = std::make_unique<qk::TimerQueue>();
        EXPECT_TRUE(next->AddTimer(100, [&] {
            ++secondCalls;
            done.set_value();
        }));
        armed.set_value();
    }));
    clock_.Advance(100);
    armed.get_future().wait();
    clock_.Advance(100);
    done.get_future().wait();
    next.reset();
    EXPECT_EQ(firstCalls.load(), 1);
    EXPECT_EQ(secondCalls.load(), 1);
}

}  // namespace
