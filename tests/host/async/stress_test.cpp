// Every primitive on a pool of four threads, many rounds in which the waiter drops the primitive as soon as its wait
// completes: with the value already there, and with it arriving from another thread. A primitive that touches its
// lock (or anything else of its own) after handing the completion to an executor shows here as a use after free
// under ThreadSanitizer, and as heap damage or an abort without it.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "async/async_mutex.hpp"
#include "async/clock.hpp"
#include "async/notify.hpp"
#include "async/oneshot.hpp"
#include "async/queue.hpp"

using namespace sluice::async;
using namespace std::chrono_literals;

namespace {

using Executor = asio::thread_pool::executor_type;

// What a round saw that it should not have; the first such answer is kept for the failure message.
struct Faults {
  std::atomic<int> count{0};
  std::mutex mutex;
  std::string first;
  void add(std::string what) {
    if (count.fetch_add(1) == 0) {
      std::lock_guard lock(mutex);
      first = std::move(what);
    }
  }
};

using Round = std::function<asio::awaitable<void>(Executor, Faults&)>;

// --- one-shot -----------------------------------------------------------------------------------------------

asio::awaitable<void> oneshot_sent_before_the_wait(Executor, Faults& faults) {
  auto [tx, rx] = OneShot<int>::make();
  tx.send(7);
  auto v = co_await rx.receive();
  if (v != 7) faults.add("the value sent before the wait was not received");
}

asio::awaitable<void> oneshot_sent_from_another_thread(Executor ex, Faults& faults) {
  auto channel = OneShot<int>::make();
  asio::post(ex, [tx = std::move(channel.first)]() mutable { tx.send(7); });
  auto v = co_await channel.second.receive();
  if (v != 7) faults.add("the value sent from another thread was not received");
}

asio::awaitable<void> oneshot_sender_dropped_on_another_thread(Executor ex, Faults& faults) {
  auto channel = OneShot<int>::make();
  asio::post(ex, [tx = std::move(channel.first)] {});
  auto v = co_await channel.second.receive();
  if (v) faults.add("a dropped sender delivered a value");
}

// --- queue --------------------------------------------------------------------------------------------------

asio::awaitable<void> queue_item_there_before_the_wait(Executor, Faults& faults) {
  auto q = std::make_unique<Queue<int>>(1);
  q->try_send(7);
  auto v = co_await q->receive();
  if (v != 7) faults.add("the queued item was not received");
}

asio::awaitable<void> queue_item_from_another_thread(Executor ex, Faults& faults) {
  auto q = std::make_unique<Queue<int>>(1);
  asio::post(ex, [q = q.get(), &faults] {
    if (!q->try_send(7)) faults.add("an empty queue refused an item");
  });
  auto v = co_await q->receive();
  if (v != 7) faults.add("the item sent from another thread was not received");
}

asio::awaitable<void> queue_closed_from_another_thread(Executor ex, Faults& faults) {
  auto q = std::make_unique<Queue<int>>(1);
  asio::post(ex, [q = q.get()] { q->close(); });
  auto v = co_await q->receive();
  if (v) faults.add("a closed empty queue delivered an item");
}

// Takes one item off the queue; touches nothing of it afterwards (its owner may have dropped it by then).
asio::awaitable<void> take_one(Queue<int>* q, Faults& faults) {
  auto v = co_await q->receive();
  if (v != 1) faults.add("the first item was not received first");
}

asio::awaitable<void> queue_room_made_by_another_thread(Executor ex, Faults& faults) {
  auto q = std::make_unique<Queue<int>>(1);
  q->try_send(1);
  asio::co_spawn(ex, take_one(q.get(), faults), asio::detached);
  if (!co_await q->send(2)) faults.add("a send waiting for room was refused");
}

// --- notify -------------------------------------------------------------------------------------------------

asio::awaitable<void> notify_given_before_the_wait(Executor, Faults&) {
  auto n = std::make_unique<Notify>();
  n->notify();
  co_await n->wait();
}

asio::awaitable<void> notify_given_from_another_thread(Executor ex, Faults&) {
  auto n = std::make_unique<Notify>();
  asio::post(ex, [n = n.get()] { n->notify(); });
  co_await n->wait();
}

// Two waits raced: the one woken first cancels the other, which may be woken at the same moment from another
// thread; the cancellation's completion and the wake-up's must not both come, nor either come under the lock. (The
// race runs on a strand of its own, as every task does: asio's operators cancel the loser from the winner's
// completion.)
asio::awaitable<void> first_of(Notify& a, Notify& b) {
  using namespace asio::experimental::awaitable_operators;
  auto race = a.wait() || b.wait();  // named: g++ 12 destroys temporaries of a co_await expression twice
  co_await std::move(race);
}

asio::awaitable<void> notify_wait_cancelled_as_it_is_woken(Executor ex, Faults&) {
  auto a = std::make_unique<Notify>();
  auto b = std::make_unique<Notify>();
  auto a_done = OneShot<int>::make();
  auto b_done = OneShot<int>::make();
  asio::post(ex, [a = a.get(), done = std::move(a_done.first)]() mutable {
    a->notify();
    done.send(0);
  });
  asio::post(ex, [b = b.get(), done = std::move(b_done.first)]() mutable {
    b->notify();
    done.send(0);
  });
  co_await asio::co_spawn(asio::make_strand(ex), first_of(*a, *b), asio::use_awaitable);
  // The loser's wake-up may still be on its way: both are given before the two are dropped.
  co_await a_done.second.receive();
  co_await b_done.second.receive();
}

// --- async mutex --------------------------------------------------------------------------------------------

asio::awaitable<void> mutex_free_at_the_wait(Executor, Faults& faults) {
  auto m = std::make_unique<AsyncMutex>();
  auto g = co_await m->lock();
  if (!g.owns_lock()) faults.add("a free mutex handed out an empty guard");
}

asio::awaitable<void> mutex_released_on_another_thread(Executor ex, Faults& faults) {
  auto m = std::make_unique<AsyncMutex>();
  auto held = m->try_lock();
  if (!held) {
    faults.add("a new mutex could not be taken");
    co_return;
  }
  asio::post(ex, [g = std::move(*held)]() mutable { g.reset(); });
  auto g = co_await m->lock();
  if (!g.owns_lock()) faults.add("a released mutex handed out an empty guard");
}

// --- virtual clock ------------------------------------------------------------------------------------------

asio::awaitable<void> clock_deadline_already_passed(Executor, Faults&) {
  auto c = std::make_unique<VirtualClock>();
  co_await c->sleep_until(c->now());
}

asio::awaitable<void> clock_advanced_from_another_thread(Executor ex, Faults&) {
  auto c = std::make_unique<VirtualClock>();
  auto deadline = c->now() + 1s;
  asio::post(ex, [c = c.get()] { c->advance(1s, [] {}); });
  co_await c->sleep_until(deadline);
}

// -----------------------------------------------------------------------------------------------------------

struct Case {
  const char* name;
  Round round;
};

class PrimitiveStress : public ::testing::TestWithParam<Case> {};

asio::awaitable<void> run_rounds(Round round, Executor ex, Faults& faults, int rounds) {
  for (int i = 0; i < rounds; ++i) co_await round(ex, faults);
}

TEST_P(PrimitiveStress, WaiterDropsThePrimitiveAsSoonAsItsWaitCompletes) {
  constexpr int kThreads = 4;
  constexpr int kDrivers = 4;
  constexpr int kRoundsPerDriver = 5000;

  asio::thread_pool pool(kThreads);
  Faults faults;
  std::mutex mutex;
  std::condition_variable ended;
  int finished = 0;
  for (int d = 0; d < kDrivers; ++d) {
    asio::co_spawn(pool.get_executor(), run_rounds(GetParam().round, pool.get_executor(), faults, kRoundsPerDriver),
                   [&](std::exception_ptr e) {
                     if (e) faults.add("a round failed with an exception");
                     std::lock_guard lock(mutex);
                     ++finished;
                     ended.notify_all();
                   });
  }
  bool all_ended;
  {
    std::unique_lock lock(mutex);
    all_ended = ended.wait_for(lock, 120s, [&] { return finished == kDrivers; });
  }
  if (!all_ended) pool.stop();
  pool.join();
  EXPECT_TRUE(all_ended) << "a wait never completed: " << finished << " of " << kDrivers << " drivers ended";
  EXPECT_EQ(faults.count.load(), 0) << faults.first;
}

const Case kCases[] = {
    {"OneShotSentBeforeTheWait", oneshot_sent_before_the_wait},
    {"OneShotSentFromAnotherThread", oneshot_sent_from_another_thread},
    {"OneShotSenderDroppedOnAnotherThread", oneshot_sender_dropped_on_another_thread},
    {"QueueItemThereBeforeTheWait", queue_item_there_before_the_wait},
    {"QueueItemFromAnotherThread", queue_item_from_another_thread},
    {"QueueClosedFromAnotherThread", queue_closed_from_another_thread},
    {"QueueRoomMadeByAnotherThread", queue_room_made_by_another_thread},
    {"NotifyGivenBeforeTheWait", notify_given_before_the_wait},
    {"NotifyGivenFromAnotherThread", notify_given_from_another_thread},
    {"NotifyWaitCancelledAsItIsWoken", notify_wait_cancelled_as_it_is_woken},
    {"MutexFreeAtTheWait", mutex_free_at_the_wait},
    {"MutexReleasedOnAnotherThread", mutex_released_on_another_thread},
    {"ClockDeadlineAlreadyPassed", clock_deadline_already_passed},
    {"ClockAdvancedFromAnotherThread", clock_advanced_from_another_thread},
};

INSTANTIATE_TEST_SUITE_P(Async, PrimitiveStress, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
