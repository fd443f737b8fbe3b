#include <asio/this_coro.hpp>
#include <chrono>
#include <iostream>

#include "ble/base64.hpp"
#include "ble/ble_commands.hpp"
#include "ble/device_address.hpp"
#include "ble/lookup.hpp"

namespace sluice::ble {

namespace {

constexpr auto kWatchInterval = std::chrono::seconds(2);

CommandResult failure(const pble::Error& e) { return commands::CommandError{e.text}; }

// Turns every notification of the peripheral into a ble://notify, until the stream ends or the task is aborted.
asio::awaitable<void> notification_forwarder(BleState::PeripheralPtr peripheral, std::string device_id, EventSink& events) {
  auto stream = co_await peripheral->notifications();
  if (!stream) co_return;
  while (auto n = co_await stream.value()->next()) {
    events.emit("ble://notify", nlohmann::ordered_json{{"deviceId", device_id},
                                               {"characteristic", n->characteristic.to_string()},
                                               {"value", encode_base64(n->value)}});
  }
}

// Looks at the link every 2 seconds; when it is gone, removes this connection's entries and reports the loss.
// Entries that carry another connection's number belong to a newer ble_connect and are left alone; a watcher
// whose device entry was replaced reports nothing.
asio::awaitable<void> disconnect_watcher(BleState::PeripheralPtr peripheral, std::string device_id, std::uint64_t connection,
                                         std::shared_ptr<async::Clock> clock,
                                         std::shared_ptr<BleState::ConnectedMap> connected,
                                         std::shared_ptr<BleState::TaskMap> notify_tasks,
                                         std::shared_ptr<BleState::TaskMap> watch_tasks, EventSink& events) {
  for (;;) {
    co_await clock->sleep_for(kWatchInterval);
    auto linked = co_await peripheral->is_connected();
    if (!linked || !linked.value()) break;  // a failing question counts as a lost link
  }
  bool was_current = false;
  {
    auto map = co_await connected->lock();
    if (auto it = map->find(device_id); it != map->end() && it->second.connection == connection) {
      map->erase(it);
      was_current = true;
    }
  }
  {
    auto map = co_await notify_tasks->lock();
    if (auto it = map->find(device_id); it != map->end() && it->second.connection == connection) {
      it->second.value.abort();
      map->erase(it);
    }
  }
  {
    auto map = co_await watch_tasks->lock();
    if (auto it = map->find(device_id); it != map->end() && it->second.connection == connection) map->erase(it);
  }
  if (was_current) events.emit("ble://disconnect", nlohmann::ordered_json{{"deviceId", device_id}});
}

asio::awaitable<void> force_os_disconnect(BleState& state, const std::string& device_id) {
  auto address = parse_device_address(device_id);
  if (!address || !state.backend.os_link) co_return;
  auto st = co_await state.backend.os_link->force_disconnect(*address);
  if (!st) std::cerr << "[ble] force_os_disconnect(" << device_id << ") failed: " << st.error().text << std::endl;
}

// Puts the task under the device's key and aborts the task it replaces; a newer connection's task is kept and
// this one aborted instead.
asio::awaitable<void> install_task(BleState::TaskMap& tasks, const std::string& device_id, const async::TaskHandle& task,
                                   std::uint64_t connection) {
  auto map = co_await tasks.lock();
  auto& entry = (*map)[device_id];
  if (entry.connection > connection) {
    task.abort();
    co_return;
  }
  if (entry.value.valid()) entry.value.abort();
  entry = {task, connection};
}

}  // namespace

asio::awaitable<CommandResult> ble_connect(BleState& state, EventSink& events, const std::string& device_id) {
  auto peripheral = co_await find_peripheral(state, device_id);
  if (!peripheral) co_return failure(peripheral.error());
  auto p = peripheral.value();
  auto linked = co_await p->is_connected();
  if (!linked) co_return failure(linked.error());
  if (!linked.value()) {
    if (auto st = co_await p->connect(); !st) co_return failure(st.error());
  }

  // Entries go to the newest connection: when two ble_connect calls for one device overlap, the later one's
  // entries and tasks stay and the earlier one's are stopped, so the three maps never mix two connections.
  const std::uint64_t connection = state.next_connection.fetch_add(1);
  {
    auto map = co_await state.connected_peripherals->lock();
    auto& entry = (*map)[device_id];
    if (entry.connection < connection) entry = {p, connection};
  }
  auto executor = co_await asio::this_coro::executor;
  auto forwarder = async::spawn(executor, notification_forwarder(p, device_id, events));
  auto watcher = async::spawn(executor, disconnect_watcher(p, device_id, connection, state.clock, state.connected_peripherals,
                                                          state.notify_tasks, state.watch_tasks, events));
  co_await install_task(*state.notify_tasks, device_id, forwarder, connection);
  co_await install_task(*state.watch_tasks, device_id, watcher, connection);
  co_return nlohmann::json();
}

asio::awaitable<CommandResult> ble_discover(BleState& state, const std::string& device_id) {
  auto guard = co_await state.gatt_lock->lock();
  auto peripheral = co_await find_peripheral(state, device_id);
  if (!peripheral) co_return failure(peripheral.error());
  if (auto st = co_await peripheral.value()->discover_services(); !st) co_return failure(st.error());
  co_return nlohmann::json();
}

asio::awaitable<CommandResult> ble_is_connected(BleState& state, const std::string& device_id) {
  auto peripheral = co_await find_peripheral(state, device_id);
  if (!peripheral) co_return failure(peripheral.error());
  auto linked = co_await peripheral.value()->is_connected();
  if (!linked) co_return failure(linked.error());
  co_return nlohmann::json(linked.value());
}

asio::awaitable<CommandResult> ble_disconnect(BleState& state, const std::string& device_id) {
  {
    auto map = co_await state.watch_tasks->lock();
    if (auto it = map->find(device_id); it != map->end()) {
      it->second.value.abort();
      map->erase(it);
    }
  }
  {
    auto map = co_await state.notify_tasks->lock();
    if (auto it = map->find(device_id); it != map->end()) {
      it->second.value.abort();
      map->erase(it);
    }
  }
  auto peripheral = co_await find_peripheral(state, device_id);
  if (!peripheral) co_return failure(peripheral.error());
  if (auto st = co_await peripheral.value()->disconnect(); !st) {
    std::cerr << "[ble] disconnect(" << device_id << ") error: " << st.error().text << std::endl;
  }
  {
    auto map = co_await state.connected_peripherals->lock();
    map->erase(device_id);
  }
  co_await force_os_disconnect(state, device_id);
  co_return nlohmann::json();
}

}  // namespace sluice::ble
