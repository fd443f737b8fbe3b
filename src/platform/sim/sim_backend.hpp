#pragma once

// A simulated Bluetooth LE central for host tests: scripted peripherals with a GATT database, link loss,
// failing, slow or held operations, and a record of every operation, all timed by the given clock (a
// VirtualClock in tests).
//
// One SimWorld holds one adapter (or none, or a failing adapter list) and its devices. Tests script the world
// directly (add a device, advertise, drop its link, notify) and hand world.backend() to the code under test.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "async/oneshot.hpp"
#include "platform/ble/ble_central.hpp"

namespace sluice::platform::sim {

namespace ble = sluice::platform::ble;

enum class Op {
  CreateCentral,
  Adapters,
  Events,
  StartScan,
  StopScan,
  Peripherals,
  Peripheral,
  Properties,
  IsConnected,
  Connect,
  Disconnect,
  Discover,
  Read,
  Write,
  Subscribe,
  Unsubscribe,
  Notifications,
  ReadDescriptor,
  WriteDescriptor,
  ForceDisconnect,
};

const char* op_name(Op op);

// One operation as the backend received it.
struct OpRecord {
  Op op;
  ble::PeripheralId device = 0;  // 0 for adapter-level operations
  std::string target;            // characteristic or descriptor UUID text, when there is one
  ble::Bytes value;              // written bytes
  std::optional<ble::WriteType> write_type;
};

struct SimDescriptorSpec {
  ble::Uuid uuid;
  ble::Bytes value;
};

struct SimCharacteristicSpec {
  ble::Uuid uuid;
  std::uint8_t properties = 0;
  ble::Bytes value;
  std::vector<SimDescriptorSpec> descriptors;
};

struct SimServiceSpec {
  ble::Uuid uuid;
  std::vector<SimCharacteristicSpec> characteristics;
};

struct SimDeviceSpec {
  std::uint64_t address = 0;
  std::optional<std::string> name;
  std::optional<std::int16_t> rssi;
  std::vector<ble::Uuid> advertised;
  std::vector<SimServiceSpec> services;
  bool connected = false;             // already linked (e.g. by the OS) when added
  bool has_properties = true;         // false: properties() answers no record
};

class SimWorld : public std::enable_shared_from_this<SimWorld> {
 public:
  static std::shared_ptr<SimWorld> create(async::Clock& clock);

  // What the host is given: a manager factory and the OS link layer of this world.
  ble::Backend backend();

  // --- the adapter ---
  void set_adapter_present(bool present);  // false: the manager lists no adapter
  // The platform connection goes for good: every adapter and peripheral handed out so far reports lost();
  // managers created later hand out working ones.
  void lose_adapters();
  std::uint64_t adapter_generation() const;
  bool scanning() const;

  // --- devices ---
  void add_device(SimDeviceSpec schema);
  void remove_device(std::uint64_t address);  // gone from the adapter's list
  // Publishes a device-discovered (first time) or device-updated event while the adapter scans.
  void advertise(std::uint64_t address);
  void set_rssi(std::uint64_t address, std::optional<std::int16_t> rssi);
  // The link drops (the device went away); connect() fails while it is unreachable.
  void drop_link(std::uint64_t address, bool unreachable = true);
  void set_reachable(std::uint64_t address, bool reachable);
  bool is_linked(std::uint64_t address) const;
  // The device notifies; delivered to the peripheral's notification subscribers while linked and subscribed.
  void notify(std::uint64_t address, const ble::Uuid& characteristic, ble::Bytes value);
  bool is_subscribed(std::uint64_t address, const ble::Uuid& characteristic) const;
  ble::Bytes value_of(std::uint64_t address, const ble::Uuid& characteristic) const;
  void set_value(std::uint64_t address, const ble::Uuid& characteristic, ble::Bytes value);

  // --- fault knobs, per operation kind ---
  void fail(Op op, std::string text);       // every later call fails with `text`
  void fail_next(Op op, std::string text);  // the next call fails
  void clear_failures();
  void set_latency(Op op, async::Clock::duration d);
  void hold(Op op);     // later calls wait (after being recorded) until release()
  void release(Op op);  // lets held and later calls through
  std::size_t held_count(Op op) const;

  // --- the record ---
  std::vector<OpRecord> record() const;
  std::vector<OpRecord> record_of(Op op) const;
  void clear_record();

  // Internal, used by the backend's objects.
  struct Device;
  // Records the operation, then applies its latency, hold and failure. (Callers pass a named record: g++ 12
  // destroys non-trivial temporaries of a co_await expression twice.)
  asio::awaitable<ble::Status> begin(const OpRecord& rec);
  std::shared_ptr<Device> device(std::uint64_t address) const;
  std::vector<std::shared_ptr<Device>> devices() const;
  std::shared_ptr<ble::Broadcast<ble::CentralEvent>> adapter_events() const { return adapter_events_; }
  void set_scanning(bool on);
  bool adapter_present() const;
  mutable std::mutex mutex;

 private:
  explicit SimWorld(async::Clock& clock);

  async::Clock& clock_;
  bool adapter_present_ = true;
  std::uint64_t adapter_generation_ = 0;
  bool scanning_ = false;
  std::vector<std::shared_ptr<Device>> devices_;
  std::shared_ptr<ble::Broadcast<ble::CentralEvent>> adapter_events_ = std::make_shared<ble::Broadcast<ble::CentralEvent>>();
  std::map<Op, std::string> failures_;
  std::map<Op, std::string> next_failures_;
  std::map<Op, async::Clock::duration> latencies_;
  std::map<Op, std::vector<async::OneShot<int>::Sender>> holds_;  // present = held
  std::vector<OpRecord> record_;
  std::shared_ptr<ble::OsLink> os_link_;
};

}  // namespace sluice::platform::sim
