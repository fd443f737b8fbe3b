#include "core/runtime.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <asio/post.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace sluice {
namespace {

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Posts `count` jobs and waits (bounded) until all ran; each job records the result of `probe`.
template <class Probe>
std::multiset<std::string> run_jobs(Runtime& runtime, int count, Probe probe) {
  std::mutex m;
  std::condition_variable cv;
  std::multiset<std::string> seen;
  for (int i = 0; i < count; ++i) {
    asio::post(runtime.executor(), [&] {
      std::string value = probe();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // spread jobs over the workers
      std::lock_guard lock(m);
      seen.insert(value);
      cv.notify_all();
    });
  }
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return seen.size() == size_t(count); }));
  return seen;
}

TEST(Runtime, EveryWorkerIsNamedSluiceRt) {
  Runtime runtime(4);
  EXPECT_EQ(runtime.workers(), 4u);
  auto names = run_jobs(runtime, 64, thread_name);
  EXPECT_EQ(names.count("sluice-rt"), 64u);
}

TEST(Runtime, DefaultsToTheHardwareConcurrency) {
  Runtime runtime;
  const unsigned hw = std::thread::hardware_concurrency();
  EXPECT_EQ(runtime.workers(), hw == 0 ? 1u : hw);
}

thread_local bool hook_ran = false;

TEST(Runtime, StartHookRunsBeforeAnyTaskOnItsThread) {
  std::atomic<int> hooks{0};
  // Work is queued before the runtime exists only through the executor, so post right after start-up
  // while the hook of some workers may still be running: a job must never see a thread without the hook.
  Runtime runtime(3, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hook_ran = true;
    ++hooks;
  });
  auto seen = run_jobs(runtime, 30, [] { return std::string(hook_ran ? "hooked" : "bare"); });
  EXPECT_EQ(seen.count("hooked"), 30u);
  runtime.shutdown();
  EXPECT_EQ(hooks.load(), 3);
}

TEST(Runtime, ShutdownStopsAndJoinsTheWorkers) {
  Runtime runtime(2);
  runtime.shutdown();
  runtime.shutdown();  // idempotent
  EXPECT_EQ(runtime.workers(), 0u);
  EXPECT_TRUE(runtime.context().stopped());
}

TEST(RuntimeDeathTest, SecondInstallationStopsTheProgram) {
  EXPECT_DEATH(
      {
        install_runtime(std::make_unique<Runtime>(1));
        install_runtime(std::make_unique<Runtime>(1));
      },
      "runtime already initialized");
}

}  // namespace
}  // namespace sluice
