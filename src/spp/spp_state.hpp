#pragma once

namespace sluice::spp {

// GLO serial state: the discovery watchers and the current connection's stop flag.
struct SppState {
  static constexpr const char* kTypeName = "sluice_lib::spp::windows_impl::SppState";
};

}  // namespace sluice::spp
