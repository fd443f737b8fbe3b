#pragma once

// The host's Bluetooth LE commands and their long-lived tasks. Each function is the body of one command, with
// its arguments already extracted; it answers the JSON result or the command's one error text.

#include <asio/awaitable.hpp>
#include <string>
#include <vector>

#include "ble/ble_state.hpp"
#include "commands/command.hpp"
#include "core/event_sink.hpp"

namespace sluice::commands {
class CommandTable;
}

namespace sluice::ble {

using commands::CommandResult;

// Scanning.
asio::awaitable<CommandResult> ble_scan(BleState& state, EventSink& events, const std::vector<std::string>& services);
asio::awaitable<CommandResult> ble_stop_scan(BleState& state);

// Connection lifecycle.
asio::awaitable<CommandResult> ble_connect(BleState& state, EventSink& events, const std::string& device_id);
asio::awaitable<CommandResult> ble_discover(BleState& state, const std::string& device_id);
asio::awaitable<CommandResult> ble_is_connected(BleState& state, const std::string& device_id);
asio::awaitable<CommandResult> ble_disconnect(BleState& state, const std::string& device_id);

// GATT: the list commands take no lock; the six operations hold gatt_lock from before parsing to the end.
asio::awaitable<CommandResult> ble_services(BleState& state, const std::string& device_id);
asio::awaitable<CommandResult> ble_characteristics(BleState& state, const std::string& device_id, const std::string& service);
asio::awaitable<CommandResult> ble_descriptors(BleState& state, const std::string& device_id, const std::string& service,
                                               const std::string& characteristic);
asio::awaitable<CommandResult> ble_read(BleState& state, const std::string& device_id, const std::string& service,
                                        const std::string& characteristic);
asio::awaitable<CommandResult> ble_write(BleState& state, const std::string& device_id, const std::string& service,
                                         const std::string& characteristic, const std::string& value, bool with_response);
asio::awaitable<CommandResult> ble_subscribe(BleState& state, const std::string& device_id, const std::string& service,
                                             const std::string& characteristic);
asio::awaitable<CommandResult> ble_unsubscribe(BleState& state, const std::string& device_id, const std::string& service,
                                               const std::string& characteristic);
asio::awaitable<CommandResult> ble_read_descriptor(BleState& state, const std::string& device_id, const std::string& service,
                                                   const std::string& characteristic, const std::string& descriptor);
asio::awaitable<CommandResult> ble_write_descriptor(BleState& state, const std::string& device_id, const std::string& service,
                                                    const std::string& characteristic, const std::string& descriptor,
                                                    const std::string& value);

// Sets the bodies of the 15 commands above.
void register_ble_commands(commands::CommandTable& table);

}  // namespace sluice::ble
