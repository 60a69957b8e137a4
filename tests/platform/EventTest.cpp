/*
 * Exercises waiting on several events at once, the hand-over between threads, and the start and
 * join rules of the thread wrapper. WaitAny returns the lowest signalled index, resets that event
 * only if it is auto-reset, and answers -1 for arguments it refuses. The threaded tests use events
 * as gates, so the order of their steps does not hang on timing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"

using qk::Event;
using qk::WaitAny;

namespace {

TEST(Event, WaitAnyGivesTheLowestSignalledAndConsumesOnlyAutoReset) {
    Event autoA(Event::Mode::AutoReset), manual(Event::Mode::ManualReset),
        autoB(Event::Mode::AutoReset);
    Event *events[] = {&autoA, &manual, &autoB};
    autoB.Set();
    manual.Set();
    EXPECT_EQ(WaitAny(events, 3), 1);
    EXPECT_EQ(WaitAny(events, 3), 1);  // manual reset: still signalled
    manual.Reset();
    EXPECT_EQ(WaitAny(events, 3), 2);
    EXPECT_FALSE(autoB.IsSignalled());
    autoA.Set();
    autoB.Set();
    // Both auto-reset events are set, but only the one returned is consumed; the other answers the
    // next wait.
    EXPECT_EQ(WaitAny(events, 3), 0);
    EXPECT_EQ(WaitAny(events, 3), 2);
    Event initially(Event::Mode::AutoReset, true);
    initially.Wait();
    EXPECT_FALSE(initially.IsSignalled());
}

TEST(Event, WaitAnyRefusesNoneTooManyAndNull) {
    std::vector<Event *> events;
    for (int i = 0; i < 65; ++i)
        events.push_back(new Event(Event::Mode::ManualReset, true));
    EXPECT_EQ(WaitAny(events.data(), 0), -1);
    EXPECT_EQ(WaitAny(events.data(), 65), -1);
    EXPECT_EQ(WaitAny(events.data(), 64), 0);
    EXPECT_EQ(WaitAny(nullptr, 1), -1);
    Event *withNull[] = {events[0], nullptr};
    EXPECT_EQ(WaitAny(withNull, 2), -1);
    for (Event *e : events)
        delete e;
}

TEST(Event, ASetFromAnotherThreadWakesTheWaiterOnce) {
    Event a(Event::Mode::AutoReset), b(Event::Mode::AutoReset), stop(Event::Mode::ManualReset);
    std::vector<int> seen;
    qk::Thread waiter;
    ASSERT_TRUE(waiter.Start([&] {
        Event *events[] = {&stop, &a, &b};
        // The stop event sits at index 0, so it wins over the others and ends the loop.
        for (int i; (i = WaitAny(events, 3)) != 0;)
            seen.push_back(i);
    }));
    for (int round = 0; round < 100; ++round) {
        (round % 2 ? a : b).Set();
        // Each Set must be consumed before the next, or the waiter could take a before an earlier
        // b.
        ASSERT_TRUE(qk::WaitUntilConsumed(round % 2 ? a : b, 5000));
    }
    stop.Set();
    ASSERT_TRUE(waiter.Join());
    ASSERT_EQ(seen.size(), 100u);
    for (int round = 0; round < 100; ++round)
        EXPECT_EQ(seen[round], round % 2 ? 1 : 2);
}

TEST(Thread, RefusesASecondStartAndJoiningItself) {
    qk::Thread thread;
    EXPECT_FALSE(thread.Join());
    std::atomic<int> selfJoin{-1};
    Event go(Event::Mode::ManualReset), release(Event::Mode::ManualReset);
    ASSERT_TRUE(thread.Start([&] {
        go.Wait();
        selfJoin = thread.Join() ? 1 : 0;
        // Keeps the thread running while the second Start is refused.
        release.Wait();
    }));
    go.Set();
    EXPECT_FALSE(thread.Start([] {}));
    release.Set();
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(selfJoin, 0);
    EXPECT_FALSE(thread.Joinable());
}

}  // namespace
