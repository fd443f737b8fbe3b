#pragma once

// The backend's shared core: the D-Bus thread, a cache of BlueZ's objects kept from GetManagedObjects and the
// ObjectManager/Properties signals, the per-adapter and per-device state that several handles share, bounded
// waits on that cache, and the discovery sessions. Members marked "bus thread" are touched only there.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/ble_central.hpp"
#include "platform/bluez/bluez_backend.hpp"
#include "platform/bluez/bus.hpp"

namespace sluice::platform::bluez {

struct AdapterObj {
  std::string path;
};

struct DeviceObj {
  std::string path;
  std::string adapter;
  std::uint64_t address = 0;
  std::string address_type;
  std::optional<std::string> name;
  std::optional<std::int16_t> rssi;
  std::vector<ble::Uuid> uuids;
  bool connected = false;
  bool services_resolved = false;
  bool has_class = false;  // a Class of Device comes only from BR/EDR inquiry (or a BR/EDR pairing)
  bool heard_le = false;   // heard while our discovery ran over LE only

  // Seen over LE: heard by an LE-only discovery (a dual-mode device too, whose Class BlueZ may know), or a
  // random address, which is LE only, or no Class, so not found by BR/EDR inquiry.
  bool is_le() const { return heard_le || address_type == "random" || !has_class; }
};

struct GattObj {
  enum class Kind { Service, Characteristic, Descriptor };
  Kind kind = Kind::Service;
  std::string path;
  std::string parent;  // service: the device; characteristic: the service; descriptor: the characteristic
  ble::Uuid uuid;
  bool primary = true;
  std::uint8_t properties = 0;
};

// BlueZ's Flags names of the characteristic properties field, as its bits; other names (extended properties'
// reliable-write and writable-auxiliaries, the encrypt-* permissions) have no bit of their own.
std::uint8_t property_bits(const std::vector<std::string>& flags);

std::string address_text(std::uint64_t address);
std::optional<std::uint64_t> parse_address(const std::string& text);

struct DeviceState {
  DeviceState(std::string adapter_path, std::uint64_t address) : adapter(std::move(adapter_path)), address(address) {}
  const std::string adapter;
  const std::uint64_t address;
  ble::Broadcast<ble::Notification> notifications;

  std::mutex mutex;
  std::vector<ble::Service> services;  // guarded by mutex: what the last discovery found

  // bus thread
  struct Acquired {
    int fd = -1;
    ble::Uuid uuid;
  };
  std::map<std::string, Acquired> acquired;  // characteristic path -> AcquireNotify socket
  struct Indicating {
    ble::Uuid uuid;
    int reads_in_flight = 0;
    int echoes_dropped = 0;                                                      // Value changes seen during reads
    std::deque<std::pair<ble::Bytes, std::chrono::steady_clock::time_point>> echoes;  // read values still to come
  };
  std::map<std::string, Indicating> indicating;  // characteristic path -> StartNotify session
};

struct AdapterState {
  explicit AdapterState(std::string p) : path(std::move(p)) {}
  const std::string path;
  ble::Broadcast<ble::CentralEvent> events;
  ble::Broadcast<ble::CentralEvent> device_changes;  // every device report, of any transport (GLO discovery)

  // bus thread: the discovery session
  struct LeaseTerms {
    DiscoveryOwner::Transport transport;
    std::vector<ble::Uuid> uuids;
  };
  std::map<std::uint64_t, LeaseTerms> leases;
  std::uint64_t next_lease = 1;
  std::optional<std::string> applied_filter;  // a key of the filter BlueZ has from us
  bool running = false;
  bool busy = false;  // an operation is talking to BlueZ; the others queue
  std::deque<std::function<void()>> queue;
  std::size_t lease_count = 0;  // mirrors leases.size() for other threads (guarded by Core's mutex)
};

class Core : public std::enable_shared_from_this<Core> {
 public:
  // Connects to the bus and subscribes to BlueZ's signals; the error text when the bus cannot be reached.
  static ble::Result<std::shared_ptr<Core>> create(Options options);
  ~Core();

  const Options options;
  Bus& bus() { return *bus_; }
  // True once the bus connection failed: everything of this core answers kConnectionClosed from then on, and
  // reaching BlueZ again takes a new core.
  bool failed() const { return bus_->failed(); }
  // The unique bus name BlueZ answers from, empty while it is not on the bus (bus thread only): calls into
  // the objects we export are taken from it alone.
  const std::string& bluez_owner() const { return bluez_owner_; }

  // Loads BlueZ's objects (the first time) and lists the adapters; BlueZ's error text when it does not answer.
  asio::awaitable<ble::Result<std::vector<AdapterObj>>> load();

  // Snapshots of the cache, any thread.
  std::optional<DeviceObj> device(const std::string& adapter, std::uint64_t address) const;
  std::vector<DeviceObj> devices(const std::string& adapter) const;
  std::vector<ble::Service> gatt_tree(const std::string& device_path) const;

  std::shared_ptr<AdapterState> adapter_state(const std::string& path);
  std::shared_ptr<DeviceState> device_state(const std::string& adapter, std::uint64_t address);
  std::size_t lease_count(const AdapterState& a) const;

  // Waits until `pred` (run on the bus thread after every change of the cache) holds: true, or false when
  // `timeout` passed first, or kConnectionClosed when the bus went away meanwhile.
  asio::awaitable<ble::Result<bool>> wait_until(std::function<bool()> pred, std::chrono::milliseconds timeout);

  // --- discovery (the DiscoveryOwner's engine)
  asio::awaitable<ble::Result<std::uint64_t>> acquire_discovery(std::shared_ptr<AdapterState> a,
                                                                AdapterState::LeaseTerms terms);
  asio::awaitable<ble::Status> release_discovery(std::shared_ptr<AdapterState> a, std::uint64_t lease);
  void release_discovery_later(std::shared_ptr<AdapterState> a, std::uint64_t lease);

  // --- notifications (bus thread)
  void watch_notify_socket(const std::shared_ptr<DeviceState>& d, const std::string& path, int fd, ble::Uuid uuid);
  void close_notify_socket(DeviceState& d, const std::string& path);
  void read_started(const std::shared_ptr<DeviceState>& d, const std::string& path);
  void read_finished(const std::shared_ptr<DeviceState>& d, const std::string& path, const ble::Bytes* value);

 private:
  explicit Core(Options options);
  void subscribe();  // bus thread
  void on_interfaces_added(sdbus::Message& m);
  void on_interfaces_removed(sdbus::Message& m);
  void on_properties_changed(sdbus::Message& m);
  void on_owner_changed(sdbus::Message& m);
  void connection_lost();  // bus thread, once
  void forget_bluez();     // every object of BlueZ is gone (it left the bus, or the bus went away)
  void fetch_objects(std::function<void(ble::Result<std::vector<AdapterObj>>)> done);
  bool le_only_discovery(const std::string& adapter) const;  // with mutex_ held
  void add_object(const std::string& path, std::map<std::string, std::map<std::string, sdbus::Variant>>& ifaces,
                  bool announce);
  void remove_device_object(const std::string& path);
  void link_ended(const std::string& device_path);
  void check_waiters();
  void publish(const DeviceObj& d, ble::CentralEvent::Kind kind);
  std::shared_ptr<DeviceState> state_for_path(const std::string& device_path);
  void run_discovery_op(const std::shared_ptr<AdapterState>& a, std::function<void(std::function<void()>)> op);
  void count_leases(AdapterState& a);  // before answering the lease's holder
  void reconcile(const std::shared_ptr<AdapterState>& a, std::function<void(std::optional<std::string>)> done);

  std::unique_ptr<Bus> bus_;
  std::string bluez_owner_;  // bus thread
  mutable std::mutex mutex_;  // guards the cache and the state registries
  bool loaded_ = false;
  std::map<std::string, AdapterObj> adapters_;
  std::map<std::string, DeviceObj> devices_;
  std::map<std::string, GattObj> gatt_;
  std::map<std::string, std::shared_ptr<AdapterState>> adapter_states_;
  std::map<std::string, std::weak_ptr<DeviceState>> device_states_;  // by device path

  struct Waiter {
    std::function<bool()> pred;
    std::shared_ptr<async::OneShot<ble::Result<bool>>::Sender> tx;
    std::uint64_t timer = 0;
  };
  std::map<std::uint64_t, Waiter> waiters_;  // bus thread
  std::uint64_t next_waiter_ = 1;
};

}  // namespace sluice::platform::bluez
