#pragma once

// Detached tasks with abort handles. spawn() starts a coroutine on a strand of its own; the handle can abort it
// from any thread. An abort takes effect at the task's current or next wait: every wait of this folder, every
// asio operation awaited with use_awaitable and every co_await of another awaitable leaves at once with
// operation_aborted, which unwinds the task (guards it holds are released on the way). Dropping the handle
// without aborting leaves the task running.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <exception>
#include <memory>

namespace sluice::async {

class TaskHandle {
 public:
  TaskHandle() = default;

  // Thread-safe; aborting a finished task, or twice, does nothing.
  void abort() const;
  bool is_finished() const;
  bool was_aborted() const;
  // A failure other than an abort that ended the task (bodies are expected to handle their own errors).
  std::exception_ptr failure() const;
  bool valid() const { return state_ != nullptr; }
  // Two handles of one task compare equal.
  bool same_task(const TaskHandle& other) const { return state_ == other.state_; }

 private:
  friend TaskHandle spawn(const asio::any_io_executor&, asio::awaitable<void>);
  struct State;
  explicit TaskHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> body);

}  // namespace sluice::async
