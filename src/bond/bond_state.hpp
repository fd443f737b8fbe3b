#pragma once

namespace sluice::bond {

// Pairing state: the pairing lock and the pending passkey requests.
struct BondState {
  static constexpr const char* kTypeName = "sluice_lib::bond::windows_impl::BondState";
};

}  // namespace sluice::bond
