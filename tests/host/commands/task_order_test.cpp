/*
 * Checks that task commands run at the same time on the runtime's worker threads and answer in the
 * order they finish. The tests replace the ble_read task body in the table and call the dispatcher
 * directly. Answers are gathered through the harness recorder, and every wait is bounded by sleeps
 * or timeouts.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <map>
#include <set>

#include "harness.hpp"

namespace sluice::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A gate per device id that the test opens; the body waits for it on a timer, so no worker is blocked.
struct Gates {
  // Keys are inserted before any body runs, so the concurrent bodies only read the map through
  // at() and flip its atomics; they never insert.
  std::map<std::string, std::atomic<bool>> open;
  std::atomic<int> waiting{0};
};

// Polls every 5 ms at most 2000 times, so it returns after about 10 s even if the gate stays shut,
// and a stuck test ends instead of hanging.
asio::awaitable<void> wait_for_gate(std::atomic<bool>& gate) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (int i = 0; i < 2000 && !gate.load(); ++i) {  // bounded: 10 s
    timer.expires_after(5ms);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

json read_args(const std::string& device) {
  return json{{"deviceId", device}, {"service", "s"}, {"characteristic", "c"}};
}

TEST(TaskCommands, AnswerInTheOrderTheyFinish) {
  testing::Host host;
  Gates gates;
  gates.open["first"] = false;
  gates.open["second"] = false;
  host.table.set_task_body("ble_read", [&](CommandContext&, const Args& a) -> asio::awaitable<CommandResult> {
    ++gates.waiting;
    co_await wait_for_gate(gates.open.at(a.text("deviceId")));
    co_return json(a.text("deviceId"));
  });

  testing::Answers answers;
  Call first{"ble_read", read_args("first"), answers.resolver("first")};
  Call second{"ble_read", read_args("second"), answers.resolver("second")};
  // Both calls are handled at once; neither waits for the other.
  ASSERT_TRUE(host.dispatcher.invoke_handler(first));
  ASSERT_TRUE(host.dispatcher.invoke_handler(second));
  // Up to 1000 sleeps of 5 ms give both bodies 5 s to reach their gates. Seeing both counted while
  // no answer exists shows that neither call waited for the other.
  for (int i = 0; i < 1000 && gates.waiting < 2; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(gates.waiting.load(), 2) << "both tasks run at the same time";
  EXPECT_TRUE(answers.snapshot().empty());

  // Opening the later call's gate first makes "second" answer before "first", so the recorded
  // order follows completion rather than call order.
  gates.open["second"] = true;
  ASSERT_TRUE(answers.wait_for(1));
  gates.open["first"] = true;
  ASSERT_TRUE(answers.wait_for(2));
  auto all = answers.snapshot();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].first, "second");
  EXPECT_EQ(testing::show(all[0].second), R"(value: "second")");
  EXPECT_EQ(all[1].first, "first");
  EXPECT_EQ(testing::show(all[1].second), R"(value: "first")");
}

TEST(TaskCommands, RunOnlyOnThreadsNamedSluiceRt) {
  testing::Host host;
  std::mutex mutex;
  std::set<std::string> names;
  std::set<std::thread::id> threads;
  // Records the thread name and id. It is called before and after the timer wait, because a
  // resumed coroutine may continue on a different worker.
  auto record = [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    names.insert(name);
    threads.insert(std::this_thread::get_id());
  };
  host.table.set_task_body("ble_read", [&](CommandContext&, const Args&) -> asio::awaitable<CommandResult> {
    record();
    asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
    co_await timer.async_wait(asio::use_awaitable);
    record();  // after resuming, possibly on another worker
    co_return nullptr;
  });

  testing::Answers answers;
  constexpr int kCalls = 200;
  // 200 calls, each with a 1 ms wait, spread the bodies over the harness runtime's four workers.
  for (int i = 0; i < kCalls; ++i) {
    Call call{"ble_read", read_args("d" + std::to_string(i)), answers.resolver("")};
    ASSERT_TRUE(host.dispatcher.invoke_handler(call));
  }
  ASSERT_TRUE(answers.wait_for(kCalls));
  EXPECT_EQ(names, std::set<std::string>{"sluice-rt"});
  // The calling thread must not appear among the recorded ids, so no body may start inline inside
  // invoke_handler.
  EXPECT_FALSE(threads.count(std::this_thread::get_id())) << "no task ran on the calling thread";
}

}  // namespace
}  // namespace sluice::commands
