/*
 * Builds the full type; an empty or all-underscore input leaves the bare name empty, giving
 * "_._tcp.local.".
 */
#include "mdns/full_type.hpp"

namespace sluice::mdns {

std::string full_service_type(std::string_view service_type) {
  const auto first = service_type.find_first_not_of('_');
  const std::string_view bare = first == std::string_view::npos ? std::string_view() : service_type.substr(first);
  return "_" + std::string(bare) + "._tcp.local.";
}

}  // namespace sluice::mdns
