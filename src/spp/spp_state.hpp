#pragma once

#include <memory>
#include <optional>

#include "async/async_mutex.hpp"
#include "async/task.hpp"
#include "platform/bt/classic.hpp"
#include "spp/connection_threads.hpp"
#include "spp/stop_signal.hpp"

namespace sluice::spp {

// GLO serial state: the discovery and the current connection's stop signal.
struct SppState {
  static constexpr const char* kTypeName = "sluice_lib::spp::windows_impl::SppState";

  struct Discovery {
    std::shared_ptr<platform::bt::ClassicDiscovery> discovery;
    async::TaskHandle reporter;  // turns its reports into glo://found
  };
  async::Locked<std::optional<Discovery>> watchers;
  // The stop signal of the connection that glo_connect last reported as established.
  async::Locked<std::shared_ptr<StopSignal>> current_connection;
  // The signal of the last connection established, kept after it was stopped: a new connection waits, bounded,
  // for its thread to have closed the link first.
  async::Locked<std::shared_ptr<StopSignal>> last_connection;

  // Wiring, set once at start-up: BlueZ in the app, the simulated platform in host tests. Without it every
  // command that needs Bluetooth fails with "no BLE adapter found".
  std::shared_ptr<platform::bt::Classic> classic;

  // The connections' threads. Declared last, so they are stopped and joined before anything above goes.
  ConnectionThreads connections;
};

}  // namespace sluice::spp
