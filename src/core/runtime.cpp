#include "core/runtime.hpp"

#include <pthread.h>

#include <atomic>
#include <string>
#include <system_error>

#include "core/fatal.hpp"

namespace sluice {

unsigned Runtime::default_workers() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

void Runtime::name_runtime_thread() { pthread_setname_np(pthread_self(), kThreadName); }

Runtime::Runtime(unsigned workers, StartHook start_hook) : work_(asio::make_work_guard(context_)) {
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) {
      threads_.emplace_back([this, start_hook] {
        // The hook runs before run(), so no task can be picked up by this thread before it.
        if (start_hook) start_hook();
        context_.run();
      });
    }
  } catch (...) {
    shutdown();
    throw;
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  work_.reset();
  context_.stop();
  for (auto& t : threads_) {
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  }
  // A worker that destroys its own runtime cannot join itself; it is left to finish on its own.
  for (auto& t : threads_) {
    if (t.joinable()) t.detach();
  }
  threads_.clear();
}

std::unique_ptr<Runtime> build_runtime() {
  try {
    return std::make_unique<Runtime>();
  } catch (const std::exception& e) {
    stop_program(std::string("failed to build async runtime: ") + e.what());
  }
}

Runtime& install_runtime(std::unique_ptr<Runtime> runtime) {
  static std::atomic<Runtime*> installed{nullptr};
  Runtime* expected = nullptr;
  if (!installed.compare_exchange_strong(expected, runtime.get())) stop_program("runtime already initialized");
  return *runtime.release();  // deliberately never destroyed: the process exits with its tasks running
}

}  // namespace sluice
