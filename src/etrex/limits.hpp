#pragma once

// Millisecond limits from the page as deadlines that never wrap: a limit near 2^64 is a wait without end, not a
// short one.

#include <chrono>
#include <cstdint>
#include <limits>

#include "async/clock.hpp"

namespace sluice::etrex {

inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// `from` + `ms`, or the clock's last instant when that lies beyond it.
inline async::Clock::time_point saturating_deadline(const async::Clock&, async::Clock::time_point from, std::uint64_t ms) {
  using ms_t = std::chrono::milliseconds;
  const auto room = std::chrono::duration_cast<ms_t>(async::Clock::time_point::max() - from).count();
  if (room <= 0 || ms >= static_cast<std::uint64_t>(room)) return async::Clock::time_point::max();
  return from + ms_t(static_cast<ms_t::rep>(ms));
}

}  // namespace sluice::etrex
