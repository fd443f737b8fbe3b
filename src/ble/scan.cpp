#include <asio/this_coro.hpp>

#include "ble/ble_commands.hpp"
#include "ble/device_address.hpp"
#include "ble/lookup.hpp"

namespace sluice::ble {

namespace {

CommandResult failure(const pble::Error& e) { return commands::CommandError{e.text}; }

// Only ASCII A to Z are changed; other bytes pass through.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

bool passes(const std::vector<std::string>& filters, const std::vector<pble::Uuid>& advertised) {
  // No filters lets every device through; otherwise a device advertising no services never passes.
  if (filters.empty()) return true;
  for (const auto& a : advertised) {
    const auto text = a.to_string();
    for (const auto& f : filters)
      if (same_service_prefix(text, f)) return true;
  }
  return false;
}

// The report of one device. `services` (the advertised UUIDs as 36-character lower-case texts) lets the page
// tell the devices the six-character filter lets through apart: the instrument and the chamber share it.
nlohmann::ordered_json scan_payload(const std::string& id, const pble::PeripheralProperties& record) {
  auto services = nlohmann::ordered_json::array();
  for (const auto& uuid : record.services) services.push_back(uuid.to_string());
  return nlohmann::ordered_json{
      {"id", id},
      {"name", record.local_name ? nlohmann::ordered_json(*record.local_name) : nlohmann::ordered_json()},
      {"rssi", record.rssi ? nlohmann::ordered_json(*record.rssi) : nlohmann::ordered_json()},
      {"services", std::move(services)}};
}

asio::awaitable<void> scan_task(std::shared_ptr<pble::Adapter> adapter, std::shared_ptr<pble::EventStream> stream,
                                std::vector<std::string> filters, std::shared_ptr<BleState::KnownMap> known,
                                EventSink& events) {
  using Kind = pble::CentralEvent::Kind;
  // Loops until the stream yields nothing, or until the task is aborted.
  while (auto event = co_await stream->next()) {
    if (event->kind != Kind::DeviceDiscovered && event->kind != Kind::DeviceUpdated) continue;
    // The event carries only an id, so the peripheral and its properties are fetched again for
    // every update.
    auto peripheral = co_await adapter->peripheral(event->id);
    if (!peripheral) continue;
    auto props = co_await peripheral.value()->properties();
    if (!props || !props.value()) continue;
    const auto& record = *props.value();
    if (!passes(filters, record.services)) continue;
    const auto id = format_device_address(record.address);
    {
      // Recording the id here lets find_peripheral use its known-id path for a scanned device.
      auto map = co_await known->lock();
      (*map)[id] = event->id;
    }
    // Devices with and without a name or RSSI emit the same keys, with null for what is missing.
    events.emit("ble://scan", scan_payload(id, record));
  }
}

}  // namespace

asio::awaitable<CommandResult> ble_scan(BleState& state, EventSink& events, const std::vector<std::string>& services) {
  auto adapter = co_await acquire_adapter(state);
  if (!adapter) co_return failure(adapter.error());
  auto stream = co_await adapter.value()->events();
  if (!stream) co_return failure(stream.error());
  // Service filtering happens locally in passes(), by six-character prefix, not through
  // start_scan.
  const std::vector<pble::Uuid> every_advertisement;
  if (auto st = co_await adapter.value()->start_scan(every_advertisement); !st) co_return failure(st.error());

  std::vector<std::string> filters;
  // Lowercased because filters are compared with the lower-case UUID texts.
  for (const auto& s : services) filters.push_back(ascii_lower(s));

  auto task = async::spawn(co_await asio::this_coro::executor,
                           scan_task(adapter.value(), stream.value(), std::move(filters), state.known_peripherals, events));
  {
    auto slot = co_await state.scan_task_slot.lock();
    // Aborting the previous task keeps one task emitting; a second ble_scan restarts with the new
    // filters.
    if (slot->has_value()) (*slot)->abort();
    *slot = task;
  }
  co_return nlohmann::json();
}

asio::awaitable<CommandResult> ble_stop_scan(BleState& state) {
  {
    auto slot = co_await state.scan_task_slot.lock();
    if (slot->has_value()) (*slot)->abort();
    slot->reset();
  }
  auto adapter = co_await acquire_adapter(state);
  // A missing adapter still reports success; acquire_adapter may build a new adapter here just to
  // stop it.
  if (!adapter) co_return nlohmann::json();
  (void)co_await adapter.value()->stop_scan();  // a failing stop is not reported
  co_return nlohmann::json();
}

}  // namespace sluice::ble
