#pragma once

// Waits with a deadline: runs an operation and, when the clock reaches the deadline first, aborts it (at its
// current wait) and answers nothing.

#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <optional>
#include <variant>

#include "async/clock.hpp"

namespace sluice::async {

template <typename T>
asio::awaitable<std::optional<T>> with_deadline(Clock& clock, Clock::time_point deadline, asio::awaitable<T> op) {
  using namespace asio::experimental::awaitable_operators;
  auto race = std::move(op) || clock.sleep_until(deadline);  // named: see VirtualClock::park_until
  auto result = co_await std::move(race);
  if (result.index() == 0) co_return std::optional<T>(std::move(std::get<0>(result)));
  co_return std::nullopt;
}

// The void form: true when the operation finished before the deadline.
inline asio::awaitable<bool> with_deadline(Clock& clock, Clock::time_point deadline, asio::awaitable<void> op) {
  using namespace asio::experimental::awaitable_operators;
  auto race = std::move(op) || clock.sleep_until(deadline);  // named: see VirtualClock::park_until
  auto result = co_await std::move(race);
  co_return result.index() == 0;
}

template <typename T>
asio::awaitable<std::optional<T>> with_timeout(Clock& clock, Clock::duration d, asio::awaitable<T> op) {
  co_return co_await with_deadline(clock, clock.now() + d, std::move(op));
}

}  // namespace sluice::async
