#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/owned_threads.hpp"
#include "mdns/guarded.hpp"
#include "mdns/mdns_daemon.hpp"

namespace sluice::mdns {

// mDNS browsing state: the browsed full service types and the daemon, each behind its own lock (lock order:
// daemon, then types). The daemon is created by the first mdns_start and kept.
struct MdnsState {
  static constexpr const char* kTypeName = "sluice_lib::MdnsState";

  // Browses with the system's Avahi daemon.
  MdnsState();
  // Browses with the daemons that `create_daemon` makes (tests use a scripted one).
  explicit MdnsState(DaemonFactory create_daemon);
  MdnsState(const MdnsState&) = delete;
  MdnsState& operator=(const MdnsState&) = delete;
  ~MdnsState();

  DaemonFactory create_daemon;
  // One thread per browse; it ends by itself when its browse stops or its daemon goes. Declared before the daemon,
  // so that they are joined after the daemon has ended their browses.
  core::OwnedThreads browse_threads{"an mDNS browse thread"};
  // Full service types being browsed, in the order they were added, without duplicates.
  Guarded<std::vector<std::string>> browsed_types;
  Guarded<std::unique_ptr<MdnsDaemon>> mdns_daemon;
};

}  // namespace sluice::mdns
