#pragma once

// The five pairing commands. Each function is the body of one command, with its arguments extracted.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "bond/bond_state.hpp"
#include "commands/command.hpp"
#include "core/event_sink.hpp"

namespace sluice::commands {
class CommandTable;
}

namespace sluice::bond {

using commands::CommandResult;

// `executor` runs the passkey waits that the pairing's requests start.
asio::awaitable<CommandResult> ble_pair(BondState& state, EventSink& events, asio::any_io_executor executor,
                                        const std::string& device_id);
asio::awaitable<CommandResult> ble_bond_state(BondState& state, const std::string& device_id);
asio::awaitable<CommandResult> ble_remove_bond(BondState& state, const std::string& device_id);
CommandResult ble_submit_passkey(BondState& state, const std::string& device_id, std::uint32_t passkey);
CommandResult ble_cancel_passkey(BondState& state, const std::string& device_id);

void register_bond_commands(commands::CommandTable& table);

}  // namespace sluice::bond
