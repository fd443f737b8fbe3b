#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace sluice {

// The async runtime: one asio io_context run by a fixed set of worker threads. Every command task and every
// long-lived device task runs on it. Each worker thread runs the start hook once, before it runs any task.
class Runtime {
 public:
  using StartHook = std::function<void()>;

  // The number of workers when none is given: the machine's hardware concurrency (at least 1).
  static unsigned default_workers();

  // Starts the workers. Throws std::system_error when a thread cannot be created (the already started
  // workers are stopped and joined first).
  explicit Runtime(unsigned workers = default_workers(), StartHook start_hook = name_runtime_thread);
  ~Runtime();  // stops the context and joins the workers

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor() { return context_.get_executor(); }
  asio::io_context& context() { return context_; }
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Stops running tasks and joins the workers; idempotent. The program itself never calls it (the process
  // exits with its tasks running); tests and the destructor do.
  void shutdown();

  // The default start hook: names the calling thread "sluice-rt".
  static void name_runtime_thread();

  static constexpr const char* kThreadName = "sluice-rt";

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// Builds the runtime with its default settings, or stops the program with "failed to build async runtime"
// followed by the error.
std::unique_ptr<Runtime> build_runtime();

// Installs the process's one runtime and answers it. A second installation stops the program with
// "runtime already initialized". The installed runtime lives until the process exits.
Runtime& install_runtime(std::unique_ptr<Runtime> runtime);

}  // namespace sluice
