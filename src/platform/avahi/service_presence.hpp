#pragma once

#include <compare>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sluice::platform::avahi {

// Where a service instance was seen: Avahi reports each instance once per interface and protocol.
struct ServiceLink {
  int interface = 0;
  int protocol = 0;
  auto operator<=>(const ServiceLink&) const = default;
};

// The service instances of one browse by full name: the links on which each is present and the address
// each link's resolver gave. An instance is found with its first link and gone with its last.
class ServicePresence {
 public:
  // Records the instance on a link; true when it was not present on any link before.
  bool appear(const std::string& fullname, ServiceLink link);

  // Forgets the instance on a link; true when that was its last link.
  bool vanish(const std::string& fullname, ServiceLink link);

  // Records the address a link's resolver gave and answers every known address of the instance, each once.
  std::vector<std::string> resolve(const std::string& fullname, ServiceLink link, const std::string& address);

 private:
  std::map<std::string, std::map<ServiceLink, std::optional<std::string>>> instances_;
};

}  // namespace sluice::platform::avahi
