#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "mdns/browse_channel.hpp"

namespace sluice::mdns {

inline constexpr const char* kFoundEvent = "mdns://found";
inline constexpr const char* kLostEvent = "mdns://lost";

// The payload of "mdns://found", keys in the page's order: name, serviceType, fullname, hostName,
// addresses, port. `service_type` is the full type being browsed.
nlohmann::ordered_json found_payload(const std::string& service_type, const ResolvedService& service);

// The payload of "mdns://lost": the full name only.
nlohmann::ordered_json lost_payload(const std::string& fullname);

}  // namespace sluice::mdns
