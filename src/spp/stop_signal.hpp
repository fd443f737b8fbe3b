#pragma once

// A connection's stop flag that also wakes a reader waiting for data: raised once, never lowered; the reader
// polls its socket and fd() together, so a stop ends even a silent link at once.

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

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
  // Readable once raised (-1 when no eventfd could be made: the flag alone then, read between reads).
  int fd() const { return fd_; }

 private:
  std::atomic<bool> raised_{false};
  int fd_;
};

}  // namespace sluice::spp
