#pragma once

// Runtimes for the GLO connection threads, reused and never destroyed. A platform thread (the D-Bus thread) that
// posts a completion into a connection's runtime is still signalling that runtime's wake-up when the completion
// may already have run, the connection thread finished with it and been joined; a runtime destroyed then would
// have its freed memory written by that signal. Kept for the life of the process, a runtime only ever sees such a
// late signal as a spurious wake-up. There are never more of them than connections that ran at the same time.

#include <asio/io_context.hpp>
#include <memory>

namespace sluice::spp {

struct GiveBackLinkRuntime {
  void operator()(asio::io_context* io) const;
};

// A runtime of its own for one connection thread, given back to be reused when the lease goes.
using LinkRuntime = std::unique_ptr<asio::io_context, GiveBackLinkRuntime>;

LinkRuntime take_link_runtime();

}  // namespace sluice::spp
