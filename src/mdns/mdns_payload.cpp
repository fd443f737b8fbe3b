/*
 * Builds the JSON bodies of the found and lost events. The found body shortens the full name to
 * its instance label and trims trailing dots from the host name.
 */
#include "mdns/mdns_payload.hpp"

#include <string_view>

namespace sluice::mdns {
namespace {

// The instance's full name up to its first "." (all of it when it has none).
std::string instance_name(std::string_view fullname) { return std::string(fullname.substr(0, fullname.find('.'))); }

// "tarn.local." gives "tarn.local", and a name of only dots gives an empty string.
std::string without_trailing_dots(std::string_view host_name) {
  const auto last = host_name.find_last_not_of('.');
  return last == std::string_view::npos ? std::string() : std::string(host_name.substr(0, last + 1));
}

}  // namespace

nlohmann::ordered_json found_payload(const std::string& service_type, const ResolvedService& service) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  // The name stops at the first dot, so "Desk._tarn._tcp.local." gives "Desk".
  payload["name"] = instance_name(service.fullname);
  payload["serviceType"] = service_type;
  payload["fullname"] = service.fullname;
  payload["hostName"] = without_trailing_dots(service.host_name);
  payload["addresses"] = service.addresses;
  payload["port"] = service.port;
  return payload;
}

nlohmann::ordered_json lost_payload(const std::string& fullname) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["fullname"] = fullname;
  return payload;
}

}  // namespace sluice::mdns
