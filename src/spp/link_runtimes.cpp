/*
 * A process-wide pool of idle io_contexts behind a mutex. take_link_runtime reuses the most
 * recently returned one, or makes a new one. The lease's deleter restarts a runtime and returns it
 * to the pool.
 */
#include "spp/link_runtimes.hpp"

#include <mutex>
#include <vector>

namespace sluice::spp {

namespace {

struct Pool {
  std::mutex mutex;
  std::vector<asio::io_context*> idle;
};

Pool& pool() {
  static auto* p = new Pool;  // never destroyed, nor are the runtimes it holds
  return *p;
}

}  // namespace

void GiveBackLinkRuntime::operator()(asio::io_context* io) const {
  // restart clears the stopped state left when run() returned, so the next connection's run()
  // works.
  io->restart();
  auto& p = pool();
  std::lock_guard lock(p.mutex);
  p.idle.push_back(io);
}

LinkRuntime take_link_runtime() {
  auto& p = pool();
  {
    std::lock_guard lock(p.mutex);
    if (!p.idle.empty()) {
      auto* io = p.idle.back();
      p.idle.pop_back();
      return LinkRuntime(io);
    }
  }
  return LinkRuntime(new asio::io_context);
}

}  // namespace sluice::spp
