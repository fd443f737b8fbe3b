/*
 * Runs a coroutine detached on a strand of its own, and shares one State between every copy of its
 * handle and the completion handler. abort() records the request and posts the signal emission
 * onto that strand, where the coroutine and its cancellation slots run. When the body ends, the
 * handler stores its exception as a failure, unless it is the operation_aborted that an abort
 * produced, and then marks the task finished.
 */
#include "async/task.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <mutex>
#include <system_error>

namespace sluice::async {

struct TaskHandle::State {
  explicit State(asio::strand<asio::any_io_executor> s) : strand(std::move(s)) {}
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // emitted only on `strand`
  std::atomic<bool> finished{false};
  std::atomic<bool> abort_requested{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;
};

void TaskHandle::abort() const {
  // A default handle has no state and returns at once. exchange lets only the first abort post, so
  // later calls do nothing.
  if (!state_ || state_->finished.load() || state_->abort_requested.exchange(true)) return;
  asio::post(state_->strand, [s = state_] {
    // This is checked again on the strand because the task may have finished while the post was
    // queued.
    if (!s->finished.load()) s->signal.emit(asio::cancellation_type::all);
  });
}

bool TaskHandle::is_finished() const { return state_ && state_->finished.load(); }

bool TaskHandle::was_aborted() const { return state_ && state_->abort_requested.load(); }

std::exception_ptr TaskHandle::failure() const {
  if (!state_) return nullptr;
  std::lock_guard lock(state_->failure_mutex);
  return state_->failure;
}

TaskHandle spawn(const asio::any_io_executor& executor, asio::awaitable<void> body) {
  auto state = std::make_shared<TaskHandle::State>(asio::make_strand(executor));
  asio::co_spawn(state->strand, std::move(body),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
                   if (e) {
                     bool aborted = false;
                     try {
                       std::rethrow_exception(e);
                     } catch (const std::system_error& err) {
                       // An operation_aborted counts as an abort only when abort() was called;
                       // otherwise it is stored like any other failure.
                       aborted = err.code() == asio::error::operation_aborted && state->abort_requested.load();
                     } catch (...) {
                     }
                     if (!aborted) {
                       std::lock_guard lock(state->failure_mutex);
                       state->failure = e;
                     }
                   }
                   // This is set after the failure is stored, so a caller that sees is_finished()
                   // true then reads the final failure().
                   state->finished.store(true);
                 }));
  return TaskHandle(state);
}

}  // namespace sluice::async
