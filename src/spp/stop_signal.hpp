#pragma once

// A connection's stop flag that also wakes a reader waiting for data: raised once, never lowered; the reader
// polls its socket and fd() together, so a stop ends even a silent link at once. It also tells when the
// connection's thread has let go of its link, so that a new link to the receiver is not refused as already
// connected.

#include <sys/eventfd.h>
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "async/clock.hpp"
#include "async/deadline.hpp"
#include "async/notify.hpp"

namespace sluice::spp {

class StopSignal {
 public:
  StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~StopSignal() {
    if (fd_ >= 0) ::close(fd_);
  }
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void raise() {
    raised_ = true;
    std::uint64_t one = 1;
    if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
  }
  bool raised() const { return raised_; }

  // Called by the connection's thread once its link is closed (or was never opened).
  void mark_ended() {
    ended_ = true;
    link_gone_.notify();
  }
  // True when the thread ended within `bound`.
  asio::awaitable<bool> ended_within(async::Clock& clock, async::Clock::duration bound) {
    if (ended_) co_return true;
    co_return co_await async::with_deadline(clock, clock.now() + bound, wait_ended());
  }
  // Readable once raised (-1 when no eventfd could be made: the flag alone then, read between reads).
  int fd() const { return fd_; }

 private:
  // Every waiter passes the wake-up on, so all of them see the end.
  asio::awaitable<void> wait_ended() {
    if (!ended_) co_await link_gone_.wait();
    link_gone_.notify();
  }

  std::atomic<bool> raised_{false};
  std::atomic<bool> ended_{false};
  async::Notify link_gone_;
  int fd_;
};

}  // namespace sluice::spp
