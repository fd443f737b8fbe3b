#pragma once

// The GLO connections' threads, owned: each posts its outcome into the caller's executor and its lines into the
// event sink, so whoever ends those first stops and joins the threads here.
//
// Each thread runs a single-threaded runtime of its own (see link_runtimes.hpp), leased for as long as its body runs.

#include <chrono>
#include <cstddef>
#include <memory>

#include "core/owned_threads.hpp"
#include "spp/link_runtimes.hpp"
#include "spp/stop_signal.hpp"

namespace sluice::spp {

class ConnectionThreads {
 public:
  // How long stop_all in the destructor waits for a thread that was told to stop.
  static constexpr std::chrono::seconds kStopBound{5};

  ConnectionThreads() = default;
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;
  ~ConnectionThreads() { (void)stop_all(kStopBound); }

  // Runs `body(io)` on a thread of its own, `io` being that thread's own runtime, stopped through `stop`. Throws
  // std::system_error when no thread can be made.
  template <class Body>
  void start(std::shared_ptr<StopSignal> stop, Body body) {
    threads_.start(
        [body = std::move(body), io = take_link_runtime()]() mutable {
          body(*io);
          io.reset();  // given back for a later connection, also by a thread that outlasted stop_all's bound
        },
        [stop = std::move(stop)] { stop->raise(); });
  }

  // Raises every thread's stop signal and joins each one that ends within `bound`. Returns how many did not: those
  // are let go, still running, and each is reported on stderr.
  std::size_t stop_all(std::chrono::milliseconds bound) { return threads_.stop_all(bound); }

  // Threads started and not yet joined.
  std::size_t count() const { return threads_.held(); }

 private:
  core::OwnedThreads threads_{"a GLO connection thread"};
};

}  // namespace sluice::spp
