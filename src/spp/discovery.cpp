// glo_start_discovery and glo_stop_discovery: one classic discovery at a time, its reports as glo://found.

#include <nlohmann/json.hpp>

#include "ble/device_address.hpp"
#include "spp/spp_commands.hpp"

namespace sluice::spp {

namespace {

// Forwards reports one at a time until next() yields an empty one, which ends the task. A device
// without a name is sent with an empty name.
asio::awaitable<void> report_found_devices(std::shared_ptr<platform::bt::ClassicDiscovery> discovery, EventSink& events) {
  for (;;) {
    auto next = discovery->next();
    auto report = co_await std::move(next);
    if (!report) co_return;
    nlohmann::ordered_json payload;
    payload["mac"] = ble::format_device_address(report->address);
    payload["name"] = report->name.value_or("");
    events.emit("glo://found", std::move(payload));
  }
}

// An empty optional means nothing to stop. Otherwise the reporter is aborted first, then the
// discovery is stopped.
asio::awaitable<void> stop(std::optional<SppState::Discovery> d) {
  if (!d) co_return;
  d->reporter.abort();
  auto stopped = d->discovery->stop();
  (void)co_await std::move(stopped);  // a failure to stop is not reported
}

asio::awaitable<void> stop_discovery(SppState& state) {
  // The guard lives until the stop finishes, so a concurrent start or stop waits until the old
  // discovery is stopped.
  auto watchers = co_await state.watchers.lock();
  auto old = std::exchange(*watchers, std::nullopt);
  auto stopping = stop(std::move(old));
  co_await std::move(stopping);
}

}  // namespace

asio::awaitable<CommandResult> glo_start_discovery(SppState& state, EventSink& events, asio::any_io_executor executor) {
  co_await stop_discovery(state);  // a second start replaces the first
  if (!state.classic) co_return commands::CommandError{"no BLE adapter found"};
  auto started = co_await state.classic->start_discovery();
  if (!started) co_return commands::CommandError{started.error().text};
  // The reporter is spawned on the caller's executor before the discovery is stored, so it can run
  // outside this command.
  SppState::Discovery d{started.value(), async::spawn(executor, report_found_devices(started.value(), events))};
  std::optional<SppState::Discovery> replaced;
  {
    auto watchers = co_await state.watchers.lock();
    replaced = std::exchange(*watchers, std::move(d));
  }
  // The stop runs after the lock is released. A discovery that another start stored between this
  // command's first stop and here is stopped here.
  auto stopping = stop(std::move(replaced));  // an overlapping start stored first: the later one wins
  co_await std::move(stopping);
  co_return nlohmann::json(nullptr);
}

asio::awaitable<CommandResult> glo_stop_discovery(SppState& state) {
  co_await stop_discovery(state);
  co_return nlohmann::json(nullptr);
}

}  // namespace sluice::spp
