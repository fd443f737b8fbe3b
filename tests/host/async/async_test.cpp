/*
 * Single-threaded tests of the async primitives on one io_context driven by hand. Tasks are
 * spawned, the context is polled until idle, and time moves only when the VirtualClock is
 * advanced, so every step's result is exact. They cover the mutex's first-come order and its
 * release on abort, and abort honoured by each kind of wait. They also cover Notify's kept
 * wake-up, OneShot delivery and sender drop, the bounded Queue's waiting and close, the clock's
 * wake order, and with_timeout.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "async/async_mutex.hpp"
#include "async/clock.hpp"
#include "async/deadline.hpp"
#include "async/notify.hpp"
#include "async/oneshot.hpp"
#include "async/queue.hpp"
#include "async/task.hpp"

using namespace sluice::async;
using namespace std::chrono_literals;

namespace {

struct AsyncTest : ::testing::Test {
  asio::io_context io;
  VirtualClock clock;

  // Polls until a pass runs no handler. It restarts before each pass because poll leaves the
  // context stopped once work runs out. The 10000-pass cap turns a task that keeps rescheduling
  // itself into a failure instead of a hang.
  void settle() {
    for (int i = 0; i < 10000; ++i) {
      io.restart();
      if (io.poll() == 0) return;
    }
    FAIL() << "io_context never became idle";
  }
  // settle is handed to the clock so woken tasks can run during an advance; the wake-order test
  // relies on a sleep begun after a wake-up being reached within that same advance.
  void advance(Clock::duration d) { clock.advance(d, [this] { settle(); }); }
  // Settling right after spawning runs the body up to its first wait, so the caller can check the
  // state it left.
  TaskHandle start(asio::awaitable<void> body) {
    auto t = spawn(io.get_executor(), std::move(body));
    settle();
    return t;
  }
};

// Runs a coroutine lambda, keeping the lambda (and so its captures) alive in this frame while it runs.
template <typename F>
auto call(F f) -> decltype(f()) {
  co_return co_await f();
}

// The guard lives to the end of the coroutine, so with hold given the lock stays taken until that
// wait ends or the task is aborted.
asio::awaitable<void> take_lock(AsyncMutex& m, std::vector<int>& order, int id, Notify* hold = nullptr) {
  auto g = co_await m.lock();
  order.push_back(id);
  if (hold) co_await hold->wait();
}

TEST_F(AsyncTest, MutexServesWaitersInTheOrderTheyBeganToWait) {
  AsyncMutex m;
  auto held = m.try_lock();
  ASSERT_TRUE(held);
  std::vector<int> order;
  for (int id : {3, 1, 4, 2}) start(take_lock(m, order, id));
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(m.try_lock()) << "a waiting queue must not be overtaken by try_lock";
  // Releasing hands the lock to the first waiter, and each waiter's guard drops when its coroutine
  // ends, passing the lock on, so all four run in one settle.
  held->reset();
  settle();
  EXPECT_EQ(order, (std::vector<int>{3, 1, 4, 2}));
  EXPECT_FALSE(m.is_locked());
}

TEST_F(AsyncTest, AbortedWaiterLeavesTheQueueWithoutWedgingTheLock) {
  AsyncMutex m;
  auto held = m.try_lock();
  std::vector<int> order;
  auto a = start(take_lock(m, order, 1));
  auto b = start(take_lock(m, order, 2));
  // a is aborted while queued, so the release must go to b; an abort counts as a clean finish, not
  // a failure.
  a.abort();
  settle();
  EXPECT_TRUE(a.is_finished());
  EXPECT_FALSE(a.failure());
  held->reset();
  settle();
  EXPECT_EQ(order, (std::vector<int>{2}));
  EXPECT_FALSE(m.is_locked());
}

TEST_F(AsyncTest, GuardHandedToATaskAbortedOnItsWayIsReleased) {
  AsyncMutex m;
  auto held = m.try_lock();
  std::vector<int> order;
  auto a = start(take_lock(m, order, 1));
  held->reset();  // the grant to `a` is now posted but not run
  // The abort lands after the grant but before the task resumes; the guard meant for it must still
  // be released, as the closing try_lock shows.
  a.abort();
  settle();
  EXPECT_TRUE(a.is_finished());
  EXPECT_FALSE(m.is_locked());
  EXPECT_TRUE(m.try_lock());
}

TEST_F(AsyncTest, AbortedTaskReleasesTheLockItHolds) {
  AsyncMutex m;
  Notify never;
  std::vector<int> order;
  auto a = start(take_lock(m, order, 1, &never));
  EXPECT_TRUE(m.is_locked());
  a.abort();
  settle();
  EXPECT_TRUE(a.is_finished());
  EXPECT_FALSE(m.is_locked());
}

// Each wait is started, aborted while pending, and must end as aborted without running the line
// after it. The queue is filled first so that the send has to wait.
TEST_F(AsyncTest, AbortIsHonouredByEveryKindOfWait) {
  Notify notify;
  // Not a structured binding: clang 14 cannot capture one in the lambdas below.
  auto channel = OneShot<int>::make();
  auto& tx = channel.first;
  auto& rx = channel.second;
  Queue<int> queue(1);
  ASSERT_TRUE(queue.try_send(1));
  struct Case {
    std::string name;
    std::function<asio::awaitable<void>()> wait;
  };
  std::vector<Case> cases = {
      {"sleep", [&]() -> asio::awaitable<void> { co_await clock.sleep_for(1h); }},
      {"steady sleep", [&]() -> asio::awaitable<void> { co_await SteadyClock().sleep_for(1h); }},
      {"notify", [&]() -> asio::awaitable<void> { co_await notify.wait(); }},
      {"oneshot", [&]() -> asio::awaitable<void> { (void)co_await rx.receive(); }},
      {"queue send when full", [&]() -> asio::awaitable<void> { (void)co_await queue.send(2); }},
  };
  for (auto& c : cases) {
    bool after = false;
    auto t = start(call([&]() -> asio::awaitable<void> {
      co_await c.wait();
      after = true;
    }));
    EXPECT_FALSE(t.is_finished()) << c.name;
    t.abort();
    settle();
    if (!t.is_finished()) {  // the steady timer's cancellation completes through the reactor
      io.restart();
      io.run_for(50ms);
    }
    EXPECT_TRUE(t.is_finished()) << c.name;
    EXPECT_TRUE(t.was_aborted()) << c.name;
    EXPECT_FALSE(t.failure()) << c.name;
    EXPECT_FALSE(after) << c.name;
  }
  tx.send(5);
}

// Spawned without settling, so the abort is given before the body runs; the body still runs to its
// first wait, which is why steps ends at 1.
TEST_F(AsyncTest, AbortBeforeTheFirstWaitStopsTheTaskThere) {
  int steps = 0;
  auto t = spawn(io.get_executor(), call([&]() -> asio::awaitable<void> {
    ++steps;
    co_await clock.sleep_for(1s);
    ++steps;
  }));
  t.abort();
  settle();
  EXPECT_TRUE(t.is_finished());
  EXPECT_EQ(steps, 1);
}

TEST_F(AsyncTest, NotifyKeepsOneWakeUpGivenWhileNobodyWaits) {
  Notify n;
  n.notify();
  n.notify();
  int woken = 0;
  auto waiter = [&]() -> asio::awaitable<void> {
    co_await n.wait();
    ++woken;
  };
  start(waiter());
  start(waiter());
  EXPECT_EQ(woken, 1) << "two wake-ups with nobody waiting leave one permit";
  n.notify();
  settle();
  EXPECT_EQ(woken, 2);
}

// The sender is moved into another thread, so the delivery crosses threads; the second sender is
// dropped unsent, which ends the receive with an empty optional.
TEST_F(AsyncTest, OneShotDeliversAcrossThreadsAndEndsWhenTheSenderIsDropped) {
  auto [tx, rx] = OneShot<std::string>::make();
  std::optional<std::string> got;
  bool done = false;
  start(call([&, r = rx]() mutable -> asio::awaitable<void> {
    got = co_await r.receive();
    done = true;
  }));
  std::thread([s = std::move(tx)]() mutable { s.send("from another thread"); }).join();
  settle();
  ASSERT_TRUE(done);
  EXPECT_EQ(got, "from another thread");

  auto [tx2, rx2] = OneShot<std::string>::make();
  done = false;
  start(call([&, r = rx2]() mutable -> asio::awaitable<void> {
    got = co_await r.receive();
    done = true;
  }));
  { auto drop = std::move(tx2); }
  settle();
  ASSERT_TRUE(done);
  EXPECT_FALSE(got.has_value());
}

// Capacity 2: the third send waits until the receiver takes an item, and after close the items
// already queued are still handed out before receive returns empty.
TEST_F(AsyncTest, BoundedQueueWaitsForRoomKeepsOrderAndDrainsAfterClose) {
  Queue<int> q(2);
  EXPECT_TRUE(q.try_send(1));
  EXPECT_TRUE(q.try_send(2));
  EXPECT_FALSE(q.try_send(99)) << "full";
  bool sent = false;
  start(call([&]() -> asio::awaitable<void> { sent = co_await q.send(3); }));
  EXPECT_FALSE(sent);
  std::vector<int> got;
  start(call([&]() -> asio::awaitable<void> {
    while (auto v = co_await q.receive()) got.push_back(*v);
  }));
  EXPECT_TRUE(sent);
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
  std::thread([&] {
    for (int i = 4; i < 8; ++i) q.try_send(i);
  }).join();
  q.close();
  settle();
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5, 6}));  // 4 went to the waiting receiver, 5 and 6 filled the room, 7 was refused
  // After close, try_send refuses even though the queue has room.
  EXPECT_FALSE(q.try_send(8));
}

TEST_F(AsyncTest, VirtualClockWakesSleepersInDeadlineOrderAndRepeatsWithinOneAdvance) {
  std::vector<std::string> log;
  start(call([&]() -> asio::awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      co_await clock.sleep_for(2s);
      log.push_back("tick");
    }
  }));
  start(call([&]() -> asio::awaitable<void> {
    co_await clock.sleep_for(3s);
    log.push_back("three");
  }));
  // 1999 ms stops 1 ms short of the first deadline. The next 5 s reach t = 6999 ms: the ticker
  // wakes at 2, 4 and 6 s and the other task at 3 s, giving tick, three, tick, tick.
  advance(1999ms);
  EXPECT_TRUE(log.empty());
  advance(5s);
  EXPECT_EQ(log, (std::vector<std::string>{"tick", "three", "tick", "tick"}));
}

TEST_F(AsyncTest, DeadlineAbortsTheSlowOperationAndKeepsTheFastOne) {
  std::optional<std::optional<int>> slow, fast;
  Notify never;
  start(call([&]() -> asio::awaitable<void> {
    slow = co_await with_timeout(clock, 5s, [&]() -> asio::awaitable<int> {
      co_await never.wait();
      co_return 1;
    }());
  }));
  start(call([&]() -> asio::awaitable<void> {
    fast = co_await with_timeout(clock, 5s, [&]() -> asio::awaitable<int> {
      co_await clock.sleep_for(1s);
      co_return 2;
    }());
  }));
  // At t = 4 s the fast operation, done at 1 s, has given 2 while the slow one still waits. At t =
  // 6 s the 5 s deadline has passed, so slow holds an empty inner optional. The outer optional
  // says the call returned; the inner one says whether the operation finished in time.
  advance(4s);
  ASSERT_TRUE(fast.has_value());
  EXPECT_EQ(*fast, 2);
  EXPECT_FALSE(slow.has_value());
  advance(2s);
  ASSERT_TRUE(slow.has_value());
  EXPECT_FALSE(slow->has_value());
  EXPECT_FALSE(clock.has_sleepers()) << "the losing sleep is cancelled";
}

}  // namespace
