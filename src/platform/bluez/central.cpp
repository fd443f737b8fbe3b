// BleCentral -> Adapter -> Peripheral on BlueZ.

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include "platform/bluez/adapter_core.hpp"
#include "platform/bluez/bluez_backend.hpp"
#include "platform/bluez/core.hpp"

namespace sluice::platform::bluez {

namespace {

// D-Bus interfaces the calls below go to. A characteristic's or descriptor's handle is its BlueZ
// object path, so calls go straight to c.handle or d.handle.
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kChrc = "org.bluez.GattCharacteristic1";
constexpr const char* kDesc = "org.bluez.GattDescriptor1";

using Dict = std::map<std::string, sdbus::Variant>;

// ---------------------------------------------------------------- discovery owner

class BluezLease final : public DiscoveryOwner::Lease {
 public:
  // Holds one discovery lease of one adapter by the id Core gave it. The lease goes back to Core
  // at most once, through release() or through the destructor.
  BluezLease(std::shared_ptr<Core> core, std::shared_ptr<AdapterState> a, std::uint64_t id)
      : core_(std::move(core)), adapter_(std::move(a)), id_(id) {}
  ~BluezLease() override {
    // Only whichever of release() and the destructor flips released_ first gives the id back. The
    // destructor cannot co_await, so it asks Core to release later.
    if (!released_.exchange(true)) core_->release_discovery_later(adapter_, id_);
  }
  asio::awaitable<ble::Status> release() override {
    // A second release answers Ok without reaching Core, so releasing twice is harmless.
    if (released_.exchange(true)) co_return ble::Ok{};
    auto pending1 = core_->release_discovery(adapter_, id_);
    co_return co_await std::move(pending1);
  }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<AdapterState> adapter_;
  std::uint64_t id_;
  std::atomic<bool> released_{false};
};

class BluezDiscoveryOwner final : public DiscoveryOwner {
 public:
  BluezDiscoveryOwner(std::shared_ptr<Core> core, std::shared_ptr<AdapterState> a)
      : core_(std::move(core)), adapter_(std::move(a)) {}

  // The transport and UUID filter go to Core with each request. Core answers the id of the new
  // lease.
  asio::awaitable<ble::Result<std::shared_ptr<Lease>>> acquire(Transport t, std::vector<ble::Uuid> uuids) override {
    AdapterState::LeaseTerms terms{t, std::move(uuids)};
    auto pending2 = core_->acquire_discovery(adapter_, std::move(terms));
    auto r = co_await std::move(pending2);
    if (!r) co_return r.error();
    // Dropping the last reference to this lease returns its id through ~BluezLease.
    co_return std::shared_ptr<Lease>(std::make_shared<BluezLease>(core_, adapter_, r.value()));
  }
  // The count is Core's, kept per AdapterState, not counted by this object.
  std::size_t leases() const override { return core_->lease_count(*adapter_); }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<AdapterState> adapter_;
};

// Looks for a device whose BlueZ object is gone with an LE discovery of bounded length. Only connect() runs it:
// a lookup by id, the scan and the GATT operations (which hold the host's GATT lock across their lookup) never
// wait for a discovery.
asio::awaitable<ble::Result<DeviceObj>> relookup(const std::shared_ptr<Core>& core, DiscoveryOwner& owner,
                                                 const std::string& adapter, std::uint64_t address) {
  // Restricted to LE transport. How long it runs and what it answers belong to
  // find_device_by_discovery.
  return find_device_by_discovery(core, owner, adapter, address, DiscoveryOwner::Transport::Le);
}

// A method call that answers nothing but success or the error text.
asio::awaitable<ble::Status> call_status(std::shared_ptr<Core> core, std::string path, const char* iface, const char* method,
                                         std::function<void(sdbus::MethodCall&)> fill, std::chrono::milliseconds t,
                                         std::function<bool(const std::string&)> success_error = {}) {
  // The job runs on the D-Bus thread, so it captures copies of everything it uses.
  auto pending6 = core->bus().submit<bool>([core, path, iface, method, fill, t, success_error](auto tx) {
    core->bus().call(path, iface, method, fill, t,
                    [tx, success_error](sdbus::MethodReply*, const std::optional<std::string>& err) {
                      // An error that success_error accepts counts as success. The bool sent
                      // carries nothing; only success or error reaches the caller.
                      if (err && !(success_error && success_error(*err))) tx->send(ble::Error{*err});
                      else tx->send(true);
                    });
  });
  auto r = co_await std::move(pending6);
  if (!r) co_return r.error();
  co_return ble::Ok{};
}

// rfind from position 0 matches only at the start, so "org.bluez.Error.InProgress: busy" matches
// the prefix "org.bluez.Error.InProgress".
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// ---------------------------------------------------------------- peripheral

class BluezPeripheral final : public ble::Peripheral {
 public:
  // state_ holds what this class keeps per device: the services, the acquired and indicating
  // subscriptions, the notification stream and the mutex that guards services.
  BluezPeripheral(std::shared_ptr<Core> core, std::shared_ptr<AdapterState> adapter,
                  std::shared_ptr<DiscoveryOwner> owner, std::uint64_t address)
      : core_(std::move(core)),
        adapter_(std::move(adapter)),
        owner_(std::move(owner)),
        state_(core_->device_state(adapter_->path, address)) {}

  ble::PeripheralId id() const override { return state_->address; }
  // Lost only when the whole bus connection failed. BlueZ dropping the device object does not
  // count.
  bool lost() const override { return core_->failed(); }

  asio::awaitable<ble::Result<std::optional<ble::PeripheralProperties>>> properties() override {
    // Read from Core's cached view of the device, without a bus call. No object gives an empty
    // optional, not an error.
    auto d = core_->device(adapter_->path, state_->address);
    if (!d) co_return std::optional<ble::PeripheralProperties>{};
    co_return std::optional<ble::PeripheralProperties>(ble::PeripheralProperties{d->address, d->name, d->rssi, d->uuids});
  }

  asio::awaitable<ble::Result<bool>> is_connected() override {
    auto d = core_->device(adapter_->path, state_->address);
    co_return d && d->connected;  // no object: BlueZ dropped the device, so no link
  }

  // Unlike the other operations, connect may find the device again through a discovery, since
  // BlueZ can remove its object after the handle was made.
  asio::awaitable<ble::Status> connect() override {
    auto pending7 = relookup(core_, *owner_, adapter_->path, state_->address);
    auto d = co_await std::move(pending7);
    if (!d) co_return d.error();
    // AlreadyConnected is answered as success, so connecting a linked device answers Ok.
    auto pending8 = call_status(core_, d.value().path, kDevice, "Connect", nullptr, core_->options.connect_timeout,
                                   [](const std::string& e) { return starts_with(e, "org.bluez.Error.AlreadyConnected"); });
    co_return co_await std::move(pending8);
  }

  asio::awaitable<ble::Status> disconnect() override {
    auto d = core_->device(adapter_->path, state_->address);
    if (!d) co_return ble::Ok{};  // BlueZ dropped the device: there is no link to close
    auto pending9 = call_status(core_, d->path, kDevice, "Disconnect", nullptr, core_->options.call_timeout);
    co_return co_await std::move(pending9);
  }

  asio::awaitable<ble::Status> discover_services() override {
    // Copies, so the wait predicate captures values and does not depend on `this`.
    auto addr = state_->address;
    auto adapter = adapter_->path;
    auto core = core_;
    auto d = core->device(adapter, addr);
    if (!d || !d->connected) co_return ble::Error{"device " + address_text(addr) + " is not connected"};
    // The predicate holds when the services are resolved, the link drops or the object goes away,
    // so a disconnect ends the wait early. The three cases are told apart below.
    auto pending10 = core->wait_until(
        [core, adapter, addr] {
          auto d = core->device(adapter, addr);
          return !d || !d->connected || d->services_resolved;
        },
        core->options.resolve_timeout);
    auto settled = co_await std::move(pending10);
    if (!settled) co_return settled.error();
    // Read again after the wait: a met predicate may mean a disconnect rather than resolved
    // services.
    d = core->device(adapter, addr);
    // False means resolve_timeout ran out before the predicate held.
    if (!settled.value()) {
      co_return ble::Error{"services of " + address_text(addr) + " were not resolved within " +
                           std::to_string(core->options.resolve_timeout.count()) + " ms"};
    }
    if (!d || !d->connected) co_return ble::Error{"device " + address_text(addr) + " disconnected during discovery"};
    // The tree replaces the cached services under state's mutex, which services() also takes.
    auto tree = core->gatt_tree(d->path);
    std::lock_guard lock(state_->mutex);
    state_->services = std::move(tree);
    co_return ble::Ok{};
  }

  std::vector<ble::Service> services() const override {
    std::lock_guard lock(state_->mutex);
    return state_->services;
  }

  asio::awaitable<ble::Result<ble::Bytes>> read(const ble::Characteristic& c) override {
    auto pending11 = read_value(c.handle, kChrc);
    co_return co_await std::move(pending11);
  }

  asio::awaitable<ble::Status> write(const ble::Characteristic& c, const ble::Bytes& value, ble::WriteType type) override {
    // BlueZ's WriteValue option "type": "request" writes with a response, "command" without one.
    std::string t = type == ble::WriteType::WithResponse ? "request" : "command";
    auto pending12 = call_status(
        core_, c.handle, kChrc, "WriteValue",
        [value, t](sdbus::MethodCall& m) { m << value << Dict{{"type", sdbus::Variant(t)}}; },
        core_->options.gatt_timeout);
    co_return co_await std::move(pending12);
  }

  asio::awaitable<ble::Status> subscribe(const ble::Characteristic& c) override {
    // A characteristic with both notify and indicate goes through AcquireNotify. Only
    // indicate-only ones use StartNotify.
    if (c.properties & ble::prop::kNotify) co_return co_await acquire_notify(c);
    if (c.properties & ble::prop::kIndicate) co_return co_await start_notify(c);
    co_return ble::Error{"characteristic " + c.uuid.to_string() + " has neither notify nor indicate"};
  }

  asio::awaitable<ble::Status> unsubscribe(const ble::Characteristic& c) override {
    auto state = state_;
    auto core = core_;
    auto path = c.handle;
    // Closing the socket ends an AcquireNotify session; a StartNotify session needs StopNotify.
    auto pending13 = core->bus().submit<bool>([core, state, path](auto tx) {
      // Decided on the D-Bus thread, where acquired and indicating are kept. The socket is closed
      // in every case.
      bool acquired = state->acquired.count(path) > 0;
      core->close_notify_socket(*state, path);
      bool indicating = state->indicating.erase(path) > 0;
      // True only for a StartNotify session without an acquired socket. Nothing subscribed, or a
      // socket session, means nothing more to do.
      tx->send(!acquired && indicating);
    });
    auto r = co_await std::move(pending13);
    if (!r) co_return r.error();
    if (!r.value()) co_return ble::Ok{};
    auto pending14 = call_status(core, path, kChrc, "StopNotify", nullptr, core->options.gatt_timeout);
    co_return co_await std::move(pending14);
  }

  asio::awaitable<ble::Result<std::shared_ptr<ble::NotificationStream>>> notifications() override {
    // Every subscribed characteristic of this device feeds the one per-device stream.
    co_return state_->notifications.subscribe();
  }

  asio::awaitable<ble::Result<ble::Bytes>> read_descriptor(const ble::Descriptor& d) override {
    auto pending15 = read_value(d.handle, kDesc);
    co_return co_await std::move(pending15);
  }

  asio::awaitable<ble::Status> write_descriptor(const ble::Descriptor& d, const ble::Bytes& value) override {
    // Descriptor writes pass no options, so an empty dict follows the value.
    auto pending16 = call_status(
        core_, d.handle, kDesc, "WriteValue", [value](sdbus::MethodCall& m) { m << value << Dict{}; },
        core_->options.gatt_timeout);
    co_return co_await std::move(pending16);
  }

 private:
  asio::awaitable<ble::Result<ble::Bytes>> read_value(std::string path, const char* iface) {
    auto core = core_;
    auto state = state_;
    auto t = core->options.gatt_timeout;
    auto pending17 = core->bus().submit<ble::Bytes>([core, state, path, iface, t](auto tx) {
      // Every path through the reply below calls read_finished exactly once, with the value only
      // on success. So each read_started is matched.
      core->read_started(state, path);
      core->bus().call(path, iface, "ReadValue", [](sdbus::MethodCall& m) { m << Dict{}; }, t,
                       [core, state, path, tx](sdbus::MethodReply* reply, const std::optional<std::string>& err) {
                         if (err) {
                           core->read_finished(state, path, nullptr);
                           tx->send(ble::Error{*err});
                           return;
                         }
                         ble::Bytes value;
                         try {
                           *reply >> value;
                         } catch (const sdbus::Error& e) {
                           core->read_finished(state, path, nullptr);
                           tx->send(ble::Error{e.getName() + ": " + e.getMessage()});
                           return;
                         }
                         core->read_finished(state, path, &value);
                         tx->send(std::move(value));
                       });
    });
    co_return co_await std::move(pending17);
  }

  asio::awaitable<ble::Status> acquire_notify(const ble::Characteristic& c) {
    auto core = core_;
    auto state = state_;
    auto path = c.handle;
    auto uuid = c.uuid;
    auto t = core->options.gatt_timeout;
    auto pending18 = core->bus().submit<bool>([core, state, path, uuid, t](auto tx) {
      // A characteristic that already has an acquired socket is not acquired again, and answers
      // success.
      if (state->acquired.count(path)) {
        tx->send(true);  // already ours
        return;
      }
      core->bus().call(path, kChrc, "AcquireNotify", [](sdbus::MethodCall& m) { m << Dict{}; }, t,
                       [core, state, path, uuid, tx](sdbus::MethodReply* reply, const std::optional<std::string>& err) {
                         if (err) {
                           tx->send(ble::Error{*err});
                           return;
                         }
                         sdbus::UnixFd fd;
                         std::uint16_t mtu = 0;
                         try {
                           *reply >> fd >> mtu;
                         } catch (const sdbus::Error& e) {
                           tx->send(ble::Error{e.getName() + ": " + e.getMessage()});
                           return;
                         }
                         // release() takes the descriptor out of UnixFd so it is not closed when
                         // fd goes out of scope. From here the notify socket watch owns raw.
                         int raw = fd.release();
                         ::fcntl(raw, F_SETFL, ::fcntl(raw, F_GETFL) | O_NONBLOCK);
                         ::fcntl(raw, F_SETFD, FD_CLOEXEC);
                         // Closes any socket this path still had before the new one is watched.
                         core->close_notify_socket(*state, path);
                         core->watch_notify_socket(state, path, raw, uuid);
                         tx->send(true);
                       });
    });
    auto r = co_await std::move(pending18);
    if (!r) co_return r.error();
    co_return ble::Ok{};
  }

  asio::awaitable<ble::Status> start_notify(const ble::Characteristic& c) {
    auto core = core_;
    auto state = state_;
    auto path = c.handle;
    auto uuid = c.uuid;
    auto t = core->options.gatt_timeout;
    auto pending19 = core->bus().submit<bool>([core, state, path, uuid, t](auto tx) {
      if (state->indicating.count(path)) {
        tx->send(true);
        return;
      }
      // Listen before asking, so an indication right after the reply is not lost.
      state->indicating[path] = DeviceState::Indicating{uuid};
      core->bus().call(path, kChrc, "StartNotify", {}, t,
                       [state, path, tx](sdbus::MethodReply*, const std::optional<std::string>& err) {
                         // InProgress counts as success. On any other error the entry made before
                         // the call is removed, so a later subscribe asks again.
                         if (err && !starts_with(*err, "org.bluez.Error.InProgress")) {
                           state->indicating.erase(path);
                           tx->send(ble::Error{*err});
                           return;
                         }
                         tx->send(true);
                       });
    });
    auto r = co_await std::move(pending19);
    if (!r) co_return r.error();
    co_return ble::Ok{};
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<AdapterState> adapter_;
  std::shared_ptr<DiscoveryOwner> owner_;
  std::shared_ptr<DeviceState> state_;
};

// ---------------------------------------------------------------- adapter

class BluezAdapter final : public ble::Adapter {
 public:
  BluezAdapter(std::shared_ptr<Core> core, std::shared_ptr<AdapterState> state, std::shared_ptr<DiscoveryOwner> owner)
      : core_(std::move(core)), state_(std::move(state)), owner_(std::move(owner)) {}

  // Used by discovery_owner() and adapter_core() below to reach this adapter's parts.
  const std::shared_ptr<DiscoveryOwner>& owner() const { return owner_; }
  const std::shared_ptr<Core>& core() const { return core_; }
  const std::shared_ptr<AdapterState>& state() const { return state_; }

  asio::awaitable<ble::Result<std::shared_ptr<ble::EventStream>>> events() override {
    co_return state_->events.subscribe();
  }

  asio::awaitable<ble::Status> start_scan(const std::vector<ble::Uuid>& services) override {
    // The scan holds one lease; a new scan takes its new lease before giving the old one back, so discovery
    // does not stop in between.
    auto pending20 = owner_->acquire(DiscoveryOwner::Transport::Le, services);
    auto lease = co_await std::move(pending20);
    if (!lease) co_return lease.error();
    std::shared_ptr<DiscoveryOwner::Lease> old;
    {
      std::lock_guard lock(*scan_mutex_);
      // Only the swap happens under the mutex. The release is awaited after the lock is dropped,
      // since a std::mutex cannot be held across a co_await.
      old = std::exchange(*scan_lease_, lease.value());
    }
    // The old lease's release result is ignored: the new scan already holds its own lease.
    if (old) (void)co_await old->release();
    co_return ble::Ok{};
  }

  asio::awaitable<ble::Status> stop_scan() override {
    std::shared_ptr<DiscoveryOwner::Lease> lease;
    {
      std::lock_guard lock(*scan_mutex_);
      // Taking the lease out under the lock means two stop_scan calls release it only once.
      lease = std::exchange(*scan_lease_, nullptr);
    }
    if (!lease) co_return ble::Ok{};
    co_return co_await lease->release();
  }

  asio::awaitable<ble::Result<std::vector<std::shared_ptr<ble::Peripheral>>>> peripherals() override {
    std::vector<std::shared_ptr<ble::Peripheral>> out;
    // One new handle per device Core knows on this adapter.
    for (auto& d : core_->devices(state_->path)) out.push_back(make(d.address));
    co_return out;
  }

  // A handle for any address, at once and without traffic: a device that BlueZ dropped has no properties and
  // no link until connect() finds it again.
  asio::awaitable<ble::Result<std::shared_ptr<ble::Peripheral>>> peripheral(ble::PeripheralId id) override {
    // Only a failed bus is refused. An unknown address still gets a handle.
    if (core_->failed()) co_return ble::Error{kConnectionClosed};
    co_return make(id);
  }

  bool lost() const override { return core_->failed(); }

 private:
  std::shared_ptr<ble::Peripheral> make(std::uint64_t address) {
    return std::make_shared<BluezPeripheral>(core_, state_, owner_, address);
  }

  std::shared_ptr<Core> core_;
  std::shared_ptr<AdapterState> state_;
  std::shared_ptr<DiscoveryOwner> owner_;
  // Shared by the copies the host makes of this adapter's handle.
  std::shared_ptr<std::mutex> scan_mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::shared_ptr<DiscoveryOwner::Lease>> scan_lease_ =
      std::make_shared<std::shared_ptr<DiscoveryOwner::Lease>>();
};

// ---------------------------------------------------------------- manager

class BluezCentral final : public ble::BleCentral {
 public:
  explicit BluezCentral(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  bool lost() const { return core_->failed(); }

  asio::awaitable<ble::Result<std::vector<std::shared_ptr<ble::Adapter>>>> adapters() override {
    // An error from load() is passed on unchanged.
    auto list = co_await core_->load();
    if (!list) co_return list.error();
    std::vector<std::shared_ptr<ble::Adapter>> out;
    for (auto& a : list.value()) out.push_back(adapter(a.path));
    co_return out;
  }

 private:
  // One adapter object per path, so every user shares its scan lease and discovery owner.
  std::shared_ptr<ble::Adapter> adapter(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& a = adapters_[path];
    if (!a) {
      auto state = core_->adapter_state(path);
      // The adapter and its discovery owner share one AdapterState from Core.
      a = std::make_shared<BluezAdapter>(core_, state, std::make_shared<BluezDiscoveryOwner>(core_, state));
    }
    return a;
  }

  std::shared_ptr<Core> core_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<BluezAdapter>> adapters_;
};

}  // namespace

ble::Backend make_bluez_backend(Options options) {
  struct Lazy {
    std::mutex mutex;
    std::shared_ptr<BluezCentral> central;
  };
  auto lazy = std::make_shared<Lazy>();
  ble::Backend b;
  // Core and its bus are created on the first create_central(), not when the backend is built. The
  // mutex makes concurrent callers get one central.
  b.create_central = [lazy, options]() -> ble::Result<std::shared_ptr<ble::BleCentral>> {
    std::lock_guard lock(lazy->mutex);
    // A manager whose bus connection failed is replaced by one on a new connection.
    if (!lazy->central || lazy->central->lost()) {
      lazy->central.reset();
      // A failed create leaves central empty, so the next call tries again.
      auto core = Core::create(options);
      if (!core) return core.error();
      lazy->central = std::make_shared<BluezCentral>(core.value());
    }
    // Every caller shares the same central until its connection fails.
    return std::shared_ptr<ble::BleCentral>(lazy->central);
  };
  b.os_link = std::make_shared<BluezOsLink>(options.os_disconnect_fault);
  return b;
}

// Answers null for an adapter from another backend.
std::shared_ptr<DiscoveryOwner> discovery_owner(const std::shared_ptr<ble::Adapter>& adapter) {
  auto a = std::dynamic_pointer_cast<BluezAdapter>(adapter);
  return a ? a->owner() : nullptr;
}

std::optional<AdapterCore> adapter_core(const std::shared_ptr<ble::Adapter>& adapter) {
  auto a = std::dynamic_pointer_cast<BluezAdapter>(adapter);
  // nullopt for an adapter from another backend, as in discovery_owner().
  if (!a) return std::nullopt;
  return AdapterCore{a->core(), a->state(), a->owner()};
}

// Sends nothing over the bus. Answers the fault hook's text as an error when the hook gives one,
// otherwise Ok, including when no hook is set.
asio::awaitable<ble::Status> BluezOsLink::force_disconnect(std::uint64_t address) {
  if (fault_) {
    if (auto text = fault_(address)) co_return ble::Error{*text};
  }
  co_return ble::Ok{};
}

}  // namespace sluice::platform::bluez
