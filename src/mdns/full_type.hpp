#pragma once

#include <string>
#include <string_view>

namespace sluice::mdns {

// The full service type browsed for a type given by the page: every leading "_" dropped, then
// "_{}._tcp.local." ("tarn", "_tarn" and "__tarn" all give "_tarn._tcp.local.").
std::string full_service_type(std::string_view service_type);

}  // namespace sluice::mdns
