// ble_bond_state, ble_remove_bond, the passkey answers, and the device lookup they share with ble_pair.

#include <nlohmann/json.hpp>

#include "ble/device_address.hpp"
#include "bond/bond_commands.hpp"
#include "bond/lookup.hpp"

namespace sluice::bond {

namespace bt = platform::bt;

// The search flag is passed straight to the platform's find_device; ble_pair sets it, the other
// lookups do not.
asio::awaitable<std::variant<std::shared_ptr<bt::PairingDevice>, commands::CommandError>>
find_pairing_device(BondState& state, const std::string& device_id, bool search) {
  auto address = ble::parse_device_address(device_id);
  // The text must parse as a device address before the platform is asked.
  if (!address) co_return commands::CommandError{"invalid address '" + device_id + "'"};
  if (!state.pairing) co_return commands::CommandError{"no BLE adapter found"};
  auto found = co_await state.pairing->find_device(*address, search);
  if (!found) co_return commands::CommandError{found.error().text};
  co_return std::move(found).value();
}

asio::awaitable<CommandResult> ble_bond_state(BondState& state, const std::string& device_id) {
  auto found = co_await find_pairing_device(state, device_id, false);
  auto* device = std::get_if<std::shared_ptr<bt::PairingDevice>>(&found);
  // Lookup errors and devices the platform does not know both report false rather than an error.
  if (!device || !*device) co_return nlohmann::json(false);
  auto paired = co_await (*device)->is_paired();
  // A failing is_paired also reads as not paired.
  co_return nlohmann::json(paired.ok() && paired.value());
}

asio::awaitable<CommandResult> ble_remove_bond(BondState& state, const std::string& device_id) {
  auto found = co_await find_pairing_device(state, device_id, false);
  if (auto* e = std::get_if<commands::CommandError>(&found)) co_return *e;
  auto device = std::get<std::shared_ptr<bt::PairingDevice>>(std::move(found));
  // Forgetting a device the platform does not know succeeds with nothing done.
  if (!device) co_return nlohmann::json(nullptr);  // nothing to forget
  auto done = co_await device->unpair();
  if (!done) co_return commands::CommandError{done.error().text};
  co_return nlohmann::json(nullptr);
}

CommandResult ble_submit_passkey(BondState& state, const std::string& device_id, std::uint32_t passkey) {
  // take removes the entry whatever request stored it, so a second submit for the same device gets
  // "no pending passkey request".
  auto sender = state.pending_passkeys->take(device_id);
  if (!sender) return commands::CommandError{"no pending passkey request"};
  sender->send(passkey);  // a wait that already ended drops it
  return nlohmann::json(nullptr);
}

CommandResult ble_cancel_passkey(BondState& state, const std::string& device_id) {
  // Succeeds even with nothing pending; dropping the taken sender ends that request's wait
  // unanswered.
  state.pending_passkeys->take(device_id);
  return nlohmann::json(nullptr);
}

}  // namespace sluice::bond
