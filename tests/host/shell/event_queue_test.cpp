/*
 * Checks that EventQueue hands events emitted on any thread to its callback on the thread running
 * the default main context, keeping each emitter's own order, and that an emit on the main thread
 * is not delivered from inside emit. Each test first acquires the default context so this thread
 * owns it, then drives it with run_loop_until, and releases it at the end. The callbacks only
 * append to local vectors, which the assertions read once the loop has drained.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "shell/event_queue.hpp"

namespace sluice::shell {
namespace {

// One delivery as the callback saw it; thread records which thread ran the callback, so the test
// can check that it was this one.
struct Delivered {
  std::string event;
  nlohmann::ordered_json payload;
  std::thread::id thread;
};

// Runs the default main context on this thread until `done` holds or five seconds have passed.
template <class Done>
bool run_loop_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
  // Checked once more after the loop, so the result says whether the condition held rather than
  // why the loop stopped.
  return done();
}

TEST(EventQueue, EventsFromManyThreadsReachTheMainThreadInEmitOrder) {
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  std::vector<Delivered> delivered;
  EventQueue queue([&](const std::string& event, const nlohmann::ordered_json& payload) {
    delivered.push_back({event, payload, std::this_thread::get_id()});
  });

  // 4 threads × 2000 events gives 8000 deliveries. The first wait stops at 4000, so the loop is
  // already draining while the emitters still push.
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> emitters;
  for (int t = 0; t < kThreads; ++t) {
    emitters.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) queue.emit("ble://notify", {{"thread", t}, {"seq", i}});
    });
  }
  // The loop runs while the emitters are still at work.
  run_loop_until([&] { return delivered.size() >= kThreads * kEach / 2; });
  for (auto& e : emitters) e.join();
  ASSERT_TRUE(run_loop_until([&] { return delivered.size() == kThreads * kEach; }));

  // next[t] is the sequence number expected next from thread t. Threads may interleave freely, but
  // each thread's seq must arrive as 0, 1, 2 … with no gap and no reordering.
  std::vector<int> next(kThreads, 0);
  for (const auto& d : delivered) {
    EXPECT_EQ(d.thread, std::this_thread::get_id());
    EXPECT_EQ(d.event, "ble://notify");
    int t = d.payload["thread"];
    ASSERT_EQ(d.payload["seq"].get<int>(), next[t]) << "thread " << t;
    ++next[t];
  }
  g_main_context_release(g_main_context_default());
}

TEST(EventQueue, AnEventEmittedOnTheMainThreadWaitsForTheOnesQueuedBeforeIt) {
  ASSERT_TRUE(g_main_context_acquire(g_main_context_default()));
  std::vector<std::string> order;
  EventQueue queue([&](const std::string& event, const nlohmann::ordered_json&) { order.push_back(event); });

  // The worker is joined before the main thread emits, so "first" is queued strictly earlier than
  // "second".
  std::thread([&] { queue.emit("first", nullptr); }).join();
  queue.emit("second", nullptr);
  EXPECT_TRUE(order.empty()) << "nothing is delivered inside emit";
  ASSERT_TRUE(run_loop_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));

  // An event emitted while one is being delivered comes right after it.
  EventQueue nested([&](const std::string& event, const nlohmann::ordered_json&) {
    order.push_back(event);
    // Emits on the other queue, whose callback also appends to order; the expectation below puts
    // "inner" after "outer", not inside its delivery.
    if (event == "outer") queue.emit("inner", nullptr);
  });
  order.clear();
  nested.emit("outer", nullptr);
  ASSERT_TRUE(run_loop_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner"}));
  g_main_context_release(g_main_context_default());
}

}  // namespace
}  // namespace sluice::shell
