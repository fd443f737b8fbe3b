#pragma once

namespace sluice::mdns {

// mDNS browsing state: the browsed service types and the daemon handle. Filled by the mDNS subsystem.
struct MdnsState {
  static constexpr const char* kTypeName = "sluice_lib::MdnsState";
};

}  // namespace sluice::mdns
