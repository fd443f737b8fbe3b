#pragma once

// The Bluetooth LE central layer that the host's Bluetooth commands are built on: BleCentral (the manager) ->
// Adapter -> Peripheral. Backends: platform/bluez (BlueZ over D-Bus) and platform/sim (scripted, for tests).
// Nothing here depends on D-Bus.
//
// Threading rules
// - Every asynchronous operation is an asio awaitable. The caller awaits it from its own coroutine (a task on the
//   runtime, on a strand of its own); the operation resumes the caller on the caller's executor.
// - A backend that learns of results on a thread of its own (the D-Bus thread) completes the awaiting coroutine
//   through async::OneShot (async/oneshot.hpp): create the pair, start the call, send() the result from the
//   callback, and `co_await receiver.receive()` (nothing received = the sender was dropped = report an error).
//   Events and notifications are published into a Broadcast (stream.hpp) from any thread.
// - Every awaitable honours an abort of the awaiting task (asio cancellation): it must leave its wait at once.
//   Waiting on async::OneShot, async::Queue, a Stream or the Clock does this by itself; the backend's call may
//   go on and its late result is dropped.
// - Synchronous members (id(), services()) never block on the device and are thread-safe.
// - Objects are shared through std::shared_ptr; copies of a pointer share one adapter or peripheral. A backend
//   may hand out several Peripheral objects for one device; they must share the device's state (link,
//   discovered services, notification broadcast).
// - Operations have no time-outs of their own at this level other than the backend's library limits; a backend
//   that bounds a call answers an Error with its own text.
//
// - Compiler note (g++ 12): a non-trivial temporary inside a co_await expression (a lambda with captures, a
//   std::string from to_string(), an initializer list) can be destroyed twice. Build async_initiate awaitables
//   in ordinary functions and pass named values to awaited calls.
//
// Errors are values: Result<T> holds the value or an Error with the library's text, which the host's commands
// hand on unchanged.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ble/stream.hpp"
#include "platform/ble/uuid.hpp"

namespace sluice::platform::ble {

struct Error {
  std::string text;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
  Result(Error e) : v_(std::move(e)) {}      // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

struct Ok {};
using Status = Result<Ok>;

using Bytes = std::vector<std::uint8_t>;

// The 48-bit Bluetooth address, the most significant octet in bits 47..40. On this platform it is also the
// peripheral's id.
using PeripheralId = std::uint64_t;

// Characteristic property bits, in the layout of the Bluetooth characteristic properties field.
namespace prop {
inline constexpr std::uint8_t kBroadcast = 0x01;
inline constexpr std::uint8_t kRead = 0x02;
inline constexpr std::uint8_t kWriteWithoutResponse = 0x04;
inline constexpr std::uint8_t kWrite = 0x08;
inline constexpr std::uint8_t kNotify = 0x10;
inline constexpr std::uint8_t kIndicate = 0x20;
inline constexpr std::uint8_t kAuthenticatedSignedWrites = 0x40;
inline constexpr std::uint8_t kExtendedProperties = 0x80;
}  // namespace prop

// `handle` fields are the backend's own key for the object (BlueZ: its D-Bus object path); callers never read
// them, they only hand the record back to the peripheral that produced it.
struct Descriptor {
  Uuid uuid;
  Uuid service_uuid;
  Uuid characteristic_uuid;
  std::string handle;
};

struct Characteristic {
  Uuid uuid;
  Uuid service_uuid;
  std::uint8_t properties = 0;
  std::vector<Descriptor> descriptors;  // any order; callers sort
  std::string handle;
};

struct Service {
  Uuid uuid;
  bool primary = true;
  std::vector<Characteristic> characteristics;  // any order; callers sort
  std::string handle;
};

struct PeripheralProperties {
  std::uint64_t address = 0;
  std::optional<std::string> local_name;  // the advertised name (BlueZ: Device1.Name, not Alias)
  std::optional<std::int16_t> rssi;       // dBm, when known
  std::vector<Uuid> services;             // advertised service UUIDs
};

struct Notification {
  Uuid characteristic;
  Bytes value;
};

struct CentralEvent {
  enum class Kind { DeviceDiscovered, DeviceUpdated, DeviceConnected, DeviceDisconnected, Other };
  Kind kind = Kind::Other;
  PeripheralId id = 0;
};

enum class WriteType { WithResponse, WithoutResponse };

using NotificationStream = Stream<Notification>;
using EventStream = Stream<CentralEvent>;

class Peripheral {
 public:
  virtual ~Peripheral() = default;

  virtual PeripheralId id() const = 0;

  // The properties record; nothing when the backend has none for the device (yet).
  virtual asio::awaitable<Result<std::optional<PeripheralProperties>>> properties() = 0;

  virtual asio::awaitable<Result<bool>> is_connected() = 0;
  // Opens the link; does no service discovery.
  virtual asio::awaitable<Status> connect() = 0;
  virtual asio::awaitable<Status> disconnect() = 0;

  // Discovers services, characteristics and descriptors; afterwards services() reports them.
  virtual asio::awaitable<Status> discover_services() = 0;
  // What the last discovery left (empty before any). No device traffic.
  virtual std::vector<Service> services() const = 0;

  virtual asio::awaitable<Result<Bytes>> read(const Characteristic& c) = 0;
  virtual asio::awaitable<Status> write(const Characteristic& c, const Bytes& value, WriteType type) = 0;
  // Switches notifications (or, for indicate-only characteristics, indications) on or off at the device.
  virtual asio::awaitable<Status> subscribe(const Characteristic& c) = 0;
  virtual asio::awaitable<Status> unsubscribe(const Characteristic& c) = 0;

  // A new subscriber to the peripheral's notifications, of every subscribed characteristic, in order of arrival.
  // Several subscribers each receive every notification. A read's value is never delivered here. The stream
  // may end when the link ends or the peripheral object goes away.
  virtual asio::awaitable<Result<std::shared_ptr<NotificationStream>>> notifications() = 0;

  virtual asio::awaitable<Result<Bytes>> read_descriptor(const Descriptor& d) = 0;
  virtual asio::awaitable<Status> write_descriptor(const Descriptor& d, const Bytes& value) = 0;

  // True once the peripheral object can never answer again (the adapter it came from is lost()); a new
  // adapter gives a working object for the same device.
  virtual bool lost() const { return false; }
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  // A new subscriber to the adapter's events (discovered / updated devices carry the peripheral id).
  virtual asio::awaitable<Result<std::shared_ptr<EventStream>>> events() = 0;
  // An empty list of services means: every advertisement.
  virtual asio::awaitable<Status> start_scan(const std::vector<Uuid>& services) = 0;
  virtual asio::awaitable<Status> stop_scan() = 0;

  // Every peripheral the adapter knows, in the backend's order.
  virtual asio::awaitable<Result<std::vector<std::shared_ptr<Peripheral>>>> peripherals() = 0;
  // The peripheral of an id; an Error when the backend does not know it.
  virtual asio::awaitable<Result<std::shared_ptr<Peripheral>>> peripheral(PeripheralId id) = 0;

  // True once the adapter can never answer again (its connection to the platform is gone for good): its
  // operations fail, and a new manager gives a working adapter.
  virtual bool lost() const { return false; }
};

// The manager.
class BleCentral {
 public:
  virtual ~BleCentral() = default;
  virtual asio::awaitable<Result<std::vector<std::shared_ptr<Adapter>>>> adapters() = 0;
};

// The operating system's own hold on a link, dropped by the forced disconnect after a library disconnect.
// Steps (each can fail with the platform's text): find the OS device object for the address, read its device
// id, open its GATT session, stop maintaining the connection, close the session, close the device object.
// Where the platform has no such hold (BlueZ), the backend answers success without doing anything.
class OsLink {
 public:
  virtual ~OsLink() = default;
  virtual asio::awaitable<Status> force_disconnect(std::uint64_t address) = 0;
};

// What the host's start-up hands to the Bluetooth state: how to create the manager, and the OS link layer.
// The app uses the BlueZ backend's factory; tests use the simulated backend.
struct Backend {
  std::function<Result<std::shared_ptr<BleCentral>>()> create_central;
  std::shared_ptr<OsLink> os_link;
};

}  // namespace sluice::platform::ble
