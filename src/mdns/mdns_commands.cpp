#include "mdns/mdns_commands.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include "mdns/full_type.hpp"
#include "mdns/mdns_browse_loop.hpp"

namespace sluice::mdns {
namespace {

commands::CommandError poisoned() { return {kPoisonedLock}; }

}  // namespace

commands::CommandResult mdns_start(MdnsState& state, EventSink& events, const std::string& service_type) {
  const std::string full_type = full_service_type(service_type);

  auto daemon_lock = state.mdns_daemon.lock();
  if (!daemon_lock) return poisoned();
  std::unique_ptr<MdnsDaemon>& daemon = **daemon_lock;

  // A daemon whose connection failed stays failed, and its browses have already ended: drop it with the
  // types it listed, so that a new one is made below.
  if (daemon && daemon->failed()) {
    daemon.reset();
    auto types = state.browsed_types.lock();
    if (!types) return poisoned();
    (*types)->clear();
  }

  if (!daemon) {
    DaemonCreation created = state.create_daemon();
    if (auto* error = std::get_if<MdnsError>(&created)) return commands::CommandError{error->text};
    daemon = std::move(std::get<std::unique_ptr<MdnsDaemon>>(created));
  }

  // A listed type whose browse failed by itself is browsed again, as if it had never been listed.
  const bool still_browsed = daemon->browsing(full_type);
  {
    auto types = state.browsed_types.lock();
    if (!types) return poisoned();
    auto& listed = **types;
    if (auto at = std::find(listed.begin(), listed.end(), full_type); at != listed.end()) {
      if (still_browsed) return nullptr;
      listed.erase(at);
    }
    listed.push_back(full_type);
  }

  // A type whose browse did not start leaves the list again, so that a later call tries once more.
  auto unlisted = [&](commands::CommandError error) -> commands::CommandResult {
    auto types = state.browsed_types.lock();
    if (!types) return poisoned();
    std::erase(**types, full_type);
    return error;
  };

  auto browse = daemon->browse(full_type);
  if (auto* error = std::get_if<MdnsError>(&browse)) return unlisted({error->text});

  try {
    state.browse_threads.start(
        [&events, full_type, receiver = std::move(std::get<BrowseReceiver>(browse))]() mutable {
          mdns_browse_loop(events, full_type, std::move(receiver));
        });
  } catch (const std::system_error& e) {
    (void)daemon->stop_browse(full_type);
    return unlisted({e.what()});
  }
  return nullptr;
}

commands::CommandResult mdns_stop(MdnsState& state) {
  auto daemon_lock = state.mdns_daemon.lock();
  if (!daemon_lock) return poisoned();
  std::unique_ptr<MdnsDaemon>& daemon = **daemon_lock;
  if (!daemon) return nullptr;

  auto types = state.browsed_types.lock();
  if (!types) return poisoned();
  // A type the daemon no longer browses is no error: each stop's result is ignored.
  for (const auto& full_type : **types) (void)daemon->stop_browse(full_type);
  (*types)->clear();
  return nullptr;
}

}  // namespace sluice::mdns
