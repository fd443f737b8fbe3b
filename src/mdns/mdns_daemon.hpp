#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "mdns/browse_channel.hpp"

namespace sluice::mdns {

// A failure of the mDNS library, carrying the library's own text.
struct MdnsError {
  std::string text;
};

// The mDNS library's daemon: it owns the multicast sockets (or the connection to the system's daemon) and a
// background thread of its own that feeds the receivers of the running browses.
class MdnsDaemon {
 public:
  // Destroying the daemon ends every running browse: each receiver gets search-stopped, then closes.
  virtual ~MdnsDaemon() = default;

  // Starts browsing a full service type ("_tarn._tcp.local."); the receiver gets that browse's events.
  virtual std::variant<BrowseReceiver, MdnsError> browse(const std::string& full_type) = 0;

  // Stops browsing a full service type; its receiver then gets search-stopped.
  virtual std::optional<MdnsError> stop_browse(const std::string& full_type) = 0;

  // True while a browse of the full type runs: started, not stopped, and not failed by itself (a failed
  // browser has already sent search-stopped to its receiver).
  virtual bool browsing(const std::string& full_type) = 0;

  // True once the daemon has failed for good (its connection to the system's daemon is gone); a failed
  // daemon browses nothing more and has already stopped its browses.
  virtual bool failed() const = 0;
};

using DaemonCreation = std::variant<std::unique_ptr<MdnsDaemon>, MdnsError>;
using DaemonFactory = std::function<DaemonCreation()>;

}  // namespace sluice::mdns
