/*
 * Tracks the links each instance full name was seen on. appear and vanish answer true only for an
 * instance's first and last link, and resolve merges the addresses given per link.
 */
#include "platform/avahi/service_presence.hpp"

#include <algorithm>

namespace sluice::platform::avahi {

bool ServicePresence::appear(const std::string& fullname, ServiceLink link) {
  auto& links = instances_[fullname];
  const bool first = links.empty();
  // try_emplace keeps an address already resolved when the same link appears again.
  links.try_emplace(link);
  return first;
}

bool ServicePresence::vanish(const std::string& fullname, ServiceLink link) {
  auto it = instances_.find(fullname);
  if (it == instances_.end() || it->second.erase(link) == 0) return false;
  if (!it->second.empty()) return false;
  instances_.erase(it);
  return true;
}

std::vector<std::string> ServicePresence::resolve(const std::string& fullname, ServiceLink link,
                                                  const std::string& address) {
  // A link resolved before any appear is added here, so a later vanish can still drop it.
  auto& links = instances_[fullname];
  links[link] = address;
  std::vector<std::string> addresses;
  // Addresses follow link order, and an address given on several links is listed once.
  for (const auto& [_, known] : links) {
    if (known && std::find(addresses.begin(), addresses.end(), *known) == addresses.end()) {
      addresses.push_back(*known);
    }
  }
  return addresses;
}

}  // namespace sluice::platform::avahi
