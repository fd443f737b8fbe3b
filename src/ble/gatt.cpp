/*
 * Implements the GATT commands against a peripheral found by device id. The three list commands
 * parse their UUID arguments, look up the peripheral and answer JSON arrays without taking
 * gatt_lock. The six operations go through characteristic_operation or descriptor_operation, which
 * hold gatt_lock, parse the UUIDs, decode a base64 value where one is given, and find the
 * peripheral and its characteristic or descriptor. They then hand these to a lambda that makes the
 * platform call. Results become null JSON, a base64 string or the error text.
 */
#include "ble/base64.hpp"
#include "ble/ble_commands.hpp"
#include "ble/lookup.hpp"

namespace sluice::ble {

namespace {

// Every error, whether from parsing, decoding, lookup or the device, is answered with its text
// only.
CommandResult failure(const pble::Error& e) { return commands::CommandError{e.text}; }

// The parsed UUID arguments of one GATT command, in argument order.
struct Target {
  pble::Uuid service;
  pble::Uuid characteristic;
  // This stays default-constructed when the command names no descriptor.
  pble::Uuid descriptor;
};

// Parses the service, then the characteristic, then the descriptor, and returns the first error
// met; a null descriptor pointer skips the third.
Result<Target> parse_target(const std::string& service, const std::string& characteristic, const std::string* descriptor) {
  Target t;
  auto s = parse_uuid(service);
  if (!s) return s.error();
  t.service = s.value();
  auto c = parse_uuid(characteristic);
  if (!c) return c.error();
  t.characteristic = c.value();
  if (descriptor) {
    auto d = parse_uuid(*descriptor);
    if (!d) return d.error();
    t.descriptor = d.value();
  }
  return t;
}

// Turns the decoder's variant into a Result and passes the decoder's message on as the error.
Result<pble::Bytes> decode_value(const std::string& value) {
  auto decoded = decode_base64(value);
  if (auto* err = std::get_if<std::string>(&decoded)) return Error{*err};
  return std::get<pble::Bytes>(std::move(decoded));
}

// Writes each UUID as its text, in the order given.
nlohmann::json uuid_texts(const std::vector<pble::Uuid>& uuids) {
  auto out = nlohmann::json::array();
  for (auto& u : uuids) out.push_back(u.to_string());
  return out;
}

// One of the six GATT operations on a characteristic: gatt_lock is taken first and held to the end (the guard
// is released on every return, and when the task is aborted).
template <typename Op>
asio::awaitable<CommandResult> characteristic_operation(BleState& state, const std::string& device_id,
                                                        const std::string& service, const std::string& characteristic,
                                                        const std::string* value, Op op) {
  // The lock is taken before parsing, so even a malformed request queues behind a GATT operation
  // in progress and fails only when its turn comes.
  auto guard = co_await state.gatt_lock->lock();
  auto target = parse_target(service, characteristic, nullptr);
  if (!target) co_return failure(target.error());
  // This stays empty for read, subscribe and unsubscribe, whose lambdas ignore it.
  pble::Bytes bytes;
  if (value) {
    auto decoded = decode_value(*value);
    if (!decoded) co_return failure(decoded.error());
    bytes = std::move(decoded.value());
  }
  // Argument errors are answered before the peripheral is looked up.
  auto peripheral = co_await find_peripheral(state, device_id);
  if (!peripheral) co_return failure(peripheral.error());
  // The characteristic is found by its service and characteristic UUIDs together.
  auto c = find_characteristic(*peripheral.value(), target.value().service, target.value().characteristic);
  if (!c) co_return failure(c.error());
  // The guard is still held while op awaits the device.
  co_return co_await op(*peripheral.value(), c.value(), bytes);
}

template <typename Op>
asio::awaitable<CommandResult> descriptor_operation(BleState& state, const std::string& device_id, const std::string& service,
                                                    const std::string& characteristic, const std::string& descriptor,
                                                    const std::string* value, Op op) {
  // The order matches characteristic_operation: lock, UUIDs, value, peripheral, then the
  // descriptor under its service and characteristic.
  auto guard = co_await state.gatt_lock->lock();
  auto target = parse_target(service, characteristic, &descriptor);
  if (!target) co_return failure(target.error());
  pble::Bytes bytes;
  if (value) {
    auto decoded = decode_value(*value);
    if (!decoded) co_return failure(decoded.error());
    bytes = std::move(decoded.value());
  }
  auto peripheral = co_await find_peripheral(state, device_id);
  if (!peripheral) co_return failure(peripheral.error());
  const auto& t = target.value();
  auto d = find_descriptor(*peripheral.value(), t.service, t.characteristic, t.descriptor);
  if (!d) co_return failure(d.error());
  co_return co_await op(*peripheral.value(), d.value(), bytes);
}

// A status-only operation answers null JSON on success and the error text otherwise.
CommandResult done(const pble::Status& st) { return st ? CommandResult(nlohmann::json()) : failure(st.error()); }
// Read bytes are answered as one base64 string, e.g. {0x4D} as "TQ==".
CommandResult bytes_or_error(const Result<pble::Bytes>& r) {
  return r ? CommandResult(nlohmann::json(encode_base64(r.value()))) : failure(r.error());
}

}  // namespace

// Lists service UUIDs without gatt_lock, in the order that sorted_services gives.
asio::awaitable<CommandResult> ble_services(BleState& state, const std::string& device_id) {
  auto peripheral = co_await find_peripheral(state, device_id);
  if (!peripheral) co_return failure(peripheral.error());
  co_return uuid_texts(sorted_services(*peripheral.value()));
}

asio::awaitable<CommandResult> ble_characteristics(BleState& state, const std::string& device_id, const std::string& service) {
  // An invalid service UUID fails before the peripheral is looked up.
  auto s = parse_uuid(service);
  if (!s) co_return failure(s.error());
  auto peripheral = co_await find_peripheral(state, device_id);
  if (!peripheral) co_return failure(peripheral.error());
  auto out = nlohmann::ordered_json::array();  // each item's keys in this order: uuid, properties
  for (auto& c : characteristics_of_service(*peripheral.value(), s.value())) {
    out.push_back(nlohmann::ordered_json{{"uuid", c.uuid.to_string()}, {"properties", c.properties}});
  }
  co_return out;
}

// The command needs both UUIDs but no descriptor, so parse_target gets a null pointer.
asio::awaitable<CommandResult> ble_descriptors(BleState& state, const std::string& device_id, const std::string& service,
                                               const std::string& characteristic) {
  auto target = parse_target(service, characteristic, nullptr);
  if (!target) co_return failure(target.error());
  auto peripheral = co_await find_peripheral(state, device_id);
  if (!peripheral) co_return failure(peripheral.error());
  auto c = find_characteristic(*peripheral.value(), target.value().service, target.value().characteristic);
  if (!c) co_return failure(c.error());
  std::vector<pble::Uuid> uuids;
  // Descriptor UUIDs are answered in the characteristic's own order.
  for (auto& d : c.value().descriptors) uuids.push_back(d.uuid);
  co_return uuid_texts(uuids);
}

asio::awaitable<CommandResult> ble_read(BleState& state, const std::string& device_id, const std::string& service,
                                        const std::string& characteristic) {
  // The value argument is null, so nothing is decoded.
  co_return co_await characteristic_operation(
      state, device_id, service, characteristic, nullptr,
      [](pble::Peripheral& p, const pble::Characteristic& c, const pble::Bytes&) -> asio::awaitable<CommandResult> {
        // A failed read answers the device's error text instead of a value.
        co_return bytes_or_error(co_await p.read(c));
      });
}

asio::awaitable<CommandResult> ble_write(BleState& state, const std::string& device_id, const std::string& service,
                                         const std::string& characteristic, const std::string& value, bool with_response) {
  // The flag picks the write type before the lock is taken, and the lambda captures it by value.
  const auto type = with_response ? pble::WriteType::WithResponse : pble::WriteType::WithoutResponse;
  co_return co_await characteristic_operation(
      state, device_id, service, characteristic, &value,
      [type](pble::Peripheral& p, const pble::Characteristic& c, const pble::Bytes& bytes) -> asio::awaitable<CommandResult> {
        // An empty value text decodes to zero bytes, and those are passed on unchanged.
        co_return done(co_await p.write(c, bytes, type));
      });
}

asio::awaitable<CommandResult> ble_subscribe(BleState& state, const std::string& device_id, const std::string& service,
                                             const std::string& characteristic) {
  co_return co_await characteristic_operation(
      state, device_id, service, characteristic, nullptr,
      [](pble::Peripheral& p, const pble::Characteristic& c, const pble::Bytes&) -> asio::awaitable<CommandResult> {
        co_return done(co_await p.subscribe(c));
      });
}

asio::awaitable<CommandResult> ble_unsubscribe(BleState& state, const std::string& device_id, const std::string& service,
                                               const std::string& characteristic) {
  co_return co_await characteristic_operation(
      state, device_id, service, characteristic, nullptr,
      [](pble::Peripheral& p, const pble::Characteristic& c, const pble::Bytes&) -> asio::awaitable<CommandResult> {
        co_return done(co_await p.unsubscribe(c));
      });
}

asio::awaitable<CommandResult> ble_read_descriptor(BleState& state, const std::string& device_id, const std::string& service,
                                                   const std::string& characteristic, const std::string& descriptor) {
  co_return co_await descriptor_operation(
      state, device_id, service, characteristic, descriptor, nullptr,
      [](pble::Peripheral& p, const pble::Descriptor& d, const pble::Bytes&) -> asio::awaitable<CommandResult> {
        // Descriptor reads answer base64 in the same way as characteristic reads.
        co_return bytes_or_error(co_await p.read_descriptor(d));
      });
}

asio::awaitable<CommandResult> ble_write_descriptor(BleState& state, const std::string& device_id, const std::string& service,
                                                    const std::string& characteristic, const std::string& descriptor,
                                                    const std::string& value) {
  // The value is decoded only after all three UUIDs have parsed.
  co_return co_await descriptor_operation(
      state, device_id, service, characteristic, descriptor, &value,
      [](pble::Peripheral& p, const pble::Descriptor& d, const pble::Bytes& bytes) -> asio::awaitable<CommandResult> {
        co_return done(co_await p.write_descriptor(d, bytes));
      });
}

}  // namespace sluice::ble
