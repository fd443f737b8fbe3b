#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>
#include <variant>

#include "bond/bond_state.hpp"
#include "commands/command.hpp"

namespace sluice::bond {

// The pairing device of a DeviceAddress text: "invalid address '{}'" for a text that does not parse, the
// platform's error text, or the device (nullptr when the platform does not know it).
asio::awaitable<std::variant<std::shared_ptr<platform::bt::PairingDevice>, commands::CommandError>>
find_pairing_device(BondState& state, const std::string& device_id, bool search);

}  // namespace sluice::bond
