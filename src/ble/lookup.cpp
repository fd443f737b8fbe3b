/*
 * Resolves the names a BLE command carries into library objects. acquire_adapter keeps one adapter
 * in state.adapter_slot under its async lock and builds a new one through the backend's
 * create_central when the slot is empty or its adapter is lost. find_peripheral tries the
 * connected map, then an id remembered in known_peripherals, then walks the adapter's peripheral
 * list, remembering any match. The UUID helpers parse arguments and search the services a
 * peripheral reports, sorting first so the result does not depend on discovery order when a
 * characteristic UUID appears in several services.
 */
#include "ble/lookup.hpp"

#include <algorithm>

#include "ble/device_address.hpp"

namespace sluice::ble {

asio::awaitable<Result<std::shared_ptr<pble::Adapter>>> acquire_adapter(BleState& state) {
  // The slot lock stays held while the central is created and adapters are listed, so two
  // concurrent commands cannot both build a manager; the second waits and then finds the adapter
  // the first stored.
  auto slot = co_await state.adapter_slot.lock();  // held across the library calls
  // An adapter whose platform connection is gone is replaced: the next command builds a new manager.
  if (slot->has_value() && !(**slot)->lost()) co_return **slot;
  // An unset create_central reports the same error as an adapter list with no entries.
  if (!state.backend.create_central) co_return Error{"no BLE adapter found"};
  auto central = state.backend.create_central();
  if (!central) co_return central.error();
  auto adapters = co_await central.value()->adapters();
  if (!adapters) co_return adapters.error();
  if (adapters.value().empty()) co_return Error{"no BLE adapter found"};
  *slot = adapters.value().front();
  co_return **slot;
}

asio::awaitable<Result<BleState::PeripheralPtr>> find_peripheral(BleState& state, const std::string& device_id) {
  {
    // A connected device whose peripheral object is lost (the platform connection went) is looked up anew
    // through a new adapter; its entries stay until its watcher or a new ble_connect replaces them.
    auto connected = co_await state.connected_peripherals->lock();
    // This block releases the connected-map lock before acquire_adapter takes the adapter slot, so
    // the two locks are not held together here.
    if (auto it = connected->find(device_id); it != connected->end() && !it->second.value->lost()) {
      co_return it->second.value;
    }
  }
  auto adapter = co_await acquire_adapter(state);
  if (!adapter) co_return adapter.error();

  std::optional<pble::PeripheralId> known_id;
  {
    auto known = co_await state.known_peripherals->lock();
    if (auto it = known->find(device_id); it != known->end()) known_id = it->second;
  }
  if (known_id) {
    // A remembered id can be stale; its failure is not reported because the list search below can
    // still match the device by address.
    auto p = co_await adapter.value()->peripheral(*known_id);
    if (p) co_return p.value();  // a failure here falls through to the list search
  }

  auto list = co_await adapter.value()->peripherals();
  if (!list) co_return list.error();
  for (auto& p : list.value()) {
    auto props = co_await p->properties();
    // A peripheral whose properties fail or are empty is skipped, not treated as an error.
    if (!props || !props.value()) continue;
    // The match is on exact formatted address text, so device_id must be in the form
    // format_device_address produces.
    if (format_device_address(props.value()->address) != device_id) continue;
    {
      // Remembering the id lets the next lookup take the known_id path instead of walking the
      // list.
      auto known = co_await state.known_peripherals->lock();
      (*known)[device_id] = p->id();
    }
    co_return p;
  }
  co_return Error{"device " + device_id + " not found (not scanned or paired)"};
}

Result<pble::Uuid> parse_uuid(std::string_view text) {
  auto parsed = pble::Uuid::parse(text);
  // Uuid::parse yields either the Uuid or a message text, which goes into the error.
  if (auto* u = std::get_if<pble::Uuid>(&parsed)) return *u;
  return Error{"invalid uuid '" + std::string(text) + "': " + std::get<std::string>(parsed)};
}

std::vector<pble::Characteristic> sorted_characteristics(const pble::Peripheral& p) {
  std::vector<pble::Characteristic> all;
  for (auto& s : p.services())
    for (auto& c : s.characteristics) all.push_back(c);
  // `all` holds copies, so sorting their descriptors leaves the peripheral's own data as it was.
  for (auto& c : all) {
    std::stable_sort(c.descriptors.begin(), c.descriptors.end(),
                     [](const auto& a, const auto& b) { return a.uuid < b.uuid; });
  }
  // Stable sort on (characteristic, service): characteristic X found in services B then A comes
  // out as (X,A), (X,B); fully equal pairs keep discovery order.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return std::tie(a.uuid, a.service_uuid) < std::tie(b.uuid, b.service_uuid);
  });
  return all;
}

std::vector<pble::Uuid> sorted_services(const pble::Peripheral& p) {
  std::vector<pble::Uuid> out;
  for (auto& s : p.services()) out.push_back(s.uuid);
  std::sort(out.begin(), out.end());
  return out;
}

Result<pble::Characteristic> find_characteristic(const pble::Peripheral& p, const pble::Uuid& service,
                                                 const pble::Uuid& characteristic) {
  auto all = sorted_characteristics(p);
  for (auto& c : all)
    if (c.uuid == characteristic && c.service_uuid == service) return c;
  // Fallback ignoring the service: a wrong service argument still finds the characteristic, taking
  // the one with the lowest service UUID.
  for (auto& c : all)
    if (c.uuid == characteristic) return c;
  return Error{"characteristic " + characteristic.to_string() + " not found"};
}

Result<pble::Descriptor> find_descriptor(const pble::Peripheral& p, const pble::Uuid& service,
                                         const pble::Uuid& characteristic, const pble::Uuid& descriptor) {
  auto c = find_characteristic(p, service, characteristic);
  if (!c) return c.error();
  for (auto& d : c.value().descriptors)
    if (d.uuid == descriptor) return d;
  return Error{"descriptor " + descriptor.to_string() + " not found on characteristic " + characteristic.to_string()};
}

bool same_service_prefix(std::string_view a, std::string_view b) {
  // Texts shorter than six characters never match. Example: "0000180d-..." and "0000180f-..."
  // share "000018", so they count as the same service.
  return a.size() >= 6 && b.size() >= 6 && a.substr(0, 6) == b.substr(0, 6);
}

std::vector<pble::Characteristic> characteristics_of_service(const pble::Peripheral& p, const pble::Uuid& service) {
  const std::string prefix = service.to_string();
  std::vector<pble::Characteristic> out;
  // Filtering the sorted list keeps the result ordered by characteristic UUID.
  for (auto& c : sorted_characteristics(p))
    if (same_service_prefix(c.service_uuid.to_string(), prefix)) out.push_back(c);
  return out;
}

}  // namespace sluice::ble
