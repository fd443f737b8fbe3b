// Classic Bluetooth on BlueZ: discovery reports of classic devices and serial links through Profile1.

#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <map>

#include "async/async_mutex.hpp"
#include "platform/bluez/adapter_core.hpp"
#include "platform/bluez/bluez_classic.hpp"

namespace sluice::platform::bluez {

namespace {

constexpr const char* kProfile = "org.bluez.Profile1";
constexpr const char* kProfileManager = "org.bluez.ProfileManager1";
constexpr const char* kDevice = "org.bluez.Device1";
// The standard Serial Port Profile UUID. RegisterProfile, ConnectProfile and DisconnectProfile all
// name the profile by it.
constexpr const char* kSerialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";
// Path this process exports Profile1 on and registers with ProfileManager1.
constexpr const char* kProfilePath = "/org/sluice/serial_port";

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// ---------------------------------------------------------------- discovery

class BluezClassicDiscovery final : public bt::ClassicDiscovery {
 public:
  // Reports the snapshot `known` first, then classic devices from `changes`. The lease keeps the
  // adapter's discovery running while this object holds it.
  BluezClassicDiscovery(AdapterCore a, std::shared_ptr<DiscoveryOwner::Lease> lease,
                        std::shared_ptr<ble::Stream<ble::CentralEvent>> changes, std::deque<bt::ClassicDeviceReport> known)
      : a_(std::move(a)), lease_(std::move(lease)), changes_(std::move(changes)), known_(std::move(known)) {}
  ~BluezClassicDiscovery() override { changes_->close(); }  // the lease, dropped, is released in the background

  asio::awaitable<std::optional<bt::ClassicDeviceReport>> next() override {
    // Snapshot entries come before any event, and an event may report the same device again.
    if (!known_.empty()) {
      auto r = known_.front();
      known_.pop_front();
      co_return r;
    }
    for (;;) {
      auto pending1 = changes_->next();
      auto ev = co_await std::move(pending1);
      // A closed stream ends the discovery with nullopt.
      if (!ev) co_return std::nullopt;
      // Only discovery and update events can bring a device with a class. A device without
      // has_class is skipped.
      if (ev->kind != ble::CentralEvent::Kind::DeviceDiscovered && ev->kind != ble::CentralEvent::Kind::DeviceUpdated)
        continue;
      auto d = a_.core->device(a_.adapter->path, ev->id);
      if (d && d->has_class) co_return bt::ClassicDeviceReport{d->address, d->name};
    }
  }

  asio::awaitable<ble::Status> stop() override {
    changes_->close();
    // The stream is closed before the lease is released.
    auto pending1 = lease_->release();
    co_return co_await std::move(pending1);
  }

 private:
  AdapterCore a_;
  std::shared_ptr<DiscoveryOwner::Lease> lease_;
  std::shared_ptr<ble::Stream<ble::CentralEvent>> changes_;
  std::deque<bt::ClassicDeviceReport> known_;
};

// ---------------------------------------------------------------- serial links

// One open link's socket; BlueZ's RequestDisconnection shuts it down, so the reader sees the end.
struct LinkSocket {
  std::mutex mutex;
  int fd = -1;  // guarded by mutex; -1 once closed
  void shutdown() {
    std::lock_guard lock(mutex);
    // The check under the mutex keeps shutdown off a descriptor number the link has already closed
    // and the system may have handed out again.
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
};

// The profile's state, bus thread only.
struct ProfileState {
  // The connection the profile is exported on, kept for as long as its object (declared first: dropped last).
  std::shared_ptr<Core> core;
  std::unique_ptr<sdbus::IObject> object;
  // Set once RegisterProfile succeeded or answered AlreadyExists. Later profile() calls then skip
  // the bus call.
  bool registered = false;
  using FdSender = async::OneShot<ble::Result<int>>::Sender;
  std::map<std::string, std::shared_ptr<FdSender>> waiting;  // device path -> the connect that waits for its socket
  std::map<std::string, std::weak_ptr<LinkSocket>> links;     // device path -> its open link
};

class BluezSerialLink final : public bt::SerialLink {
 public:
  // fd_ is copied at construction, so fd() needs no lock. It stays open until this link is
  // destroyed.
  BluezSerialLink(std::shared_ptr<Core> core, std::shared_ptr<LinkSocket> socket, std::string device_path)
      : core_(std::move(core)), socket_(std::move(socket)), device_path_(std::move(device_path)), fd_(socket_->fd) {}
  ~BluezSerialLink() override {
    {
      // Closed under the socket's mutex and set to -1, so a RequestDisconnection racing with this
      // sees a closed link and does nothing.
      std::lock_guard lock(socket_->mutex);
      ::close(socket_->fd);
      socket_->fd = -1;
    }
    auto core = core_;
    auto path = device_path_;
    // DisconnectProfile goes out after the socket is closed, and its answer is ignored.
    core->bus().post([core = core.get(), path] {
      core->bus().call(path, kDevice, "DisconnectProfile", [](sdbus::MethodCall& m) { m << std::string(kSerialPortUuid); },
                       core->options.call_timeout, [](sdbus::MethodReply*, const std::optional<std::string>&) {});
    });
  }
  int fd() const override { return fd_; }

 private:
  std::shared_ptr<Core> core_;
  std::shared_ptr<LinkSocket> socket_;
  std::string device_path_;
  int fd_;
};

// Runs on the D-Bus thread, from a profile() job. The handlers capture a weak pointer, so the
// object that ProfileState owns does not keep ProfileState alive.
void export_profile(Core* core, const std::shared_ptr<ProfileState>& state) {
  state->object = sdbus::createObject(core->bus().connection(), kProfilePath);
  std::weak_ptr<ProfileState> weak = state;
  auto& obj = *state->object;
  obj.registerMethod(kProfile, "NewConnection", "oha{sv}", "", [weak](sdbus::MethodCall call) {
    sdbus::ObjectPath device;
    sdbus::UnixFd fd;
    std::map<std::string, sdbus::Variant> props;
    call >> device >> fd >> props;
    auto s = weak.lock();
    // With no state the iterator is a default one, never used since !s is checked first.
    auto it = s ? s->waiting.find(device) : decltype(s->waiting)::iterator{};
    // Only BlueZ hands over serial sockets: another client's socket would feed the page positions of its own.
    const bool from_bluez = s && !s->core->bluez_owner().empty() && call.getSender() == s->core->bluez_owner();
    if (!s || !from_bluez || it == s->waiting.end()) {
      // Nobody waits for this socket, or it does not come from BlueZ: refuse it (it closes with `fd`).
      call.createErrorReply(sdbus::Error("org.bluez.Error.Rejected", "Rejected")).send();
      return;
    }
    // The waiter is removed before sending, so a second NewConnection for the same device is
    // refused.
    auto tx = it->second;
    s->waiting.erase(it);
    // The descriptor goes to the waiting connect_serial, which stores it in its LinkSocket.
    tx->send(fd.release());
    call.createReply().send();
  });
  obj.registerMethod(kProfile, "RequestDisconnection", "o", "", [weak](sdbus::MethodCall call) {
    sdbus::ObjectPath device;
    call >> device;
    // Only shuts the socket down. Closing stays with the BluezSerialLink that owns it.
    if (auto s = weak.lock()) {
      if (auto it = s->links.find(device); it != s->links.end())
        if (auto link = it->second.lock()) link->shutdown();
    }
    call.createReply().send();
  });
  // Release is acknowledged with nothing to undo; the profile state is left as it is.
  obj.registerMethod(kProfile, "Release", "", "", [](sdbus::MethodCall call) { call.createReply().send(); });
  obj.finishRegistration();
}

class BluezClassic final : public bt::Classic {
 public:
  explicit BluezClassic(ble::Backend backend) : adapter_(std::move(backend)) {}

  asio::awaitable<ble::Result<std::shared_ptr<bt::ClassicDiscovery>>> start_discovery() override {
    // Steps: the first adapter, the device changes, a snapshot of known classic devices, then a
    // lease on discovery.
    auto pending1 = adapter();
    auto a = co_await std::move(pending1);
    if (!a) co_return a.error();
    auto changes = a.value().adapter->device_changes.subscribe();  // before the snapshot: nothing is missed
    std::deque<bt::ClassicDeviceReport> known;
    for (auto& d : a.value().core->devices(a.value().adapter->path))
      if (d.has_class) known.push_back({d.address, d.name});
    // An empty UUID list with Transport::Any leaves discovery unfiltered, classic devices
    // included.
    std::vector<ble::Uuid> every_device;
    auto pending2 = a.value().discovery->acquire(DiscoveryOwner::Transport::Any, std::move(every_device));
    auto lease = co_await std::move(pending2);
    if (!lease) co_return lease.error();
    co_return std::shared_ptr<bt::ClassicDiscovery>(
        std::make_shared<BluezClassicDiscovery>(a.value(), lease.value(), changes, std::move(known)));
  }

  asio::awaitable<ble::Result<std::shared_ptr<bt::SerialLink>>> connect_serial(std::uint64_t address) override {
    // Steps: the adapter, a registered profile, the device object, then ConnectProfile and the
    // socket that NewConnection hands over.
    auto pending1 = adapter();
    auto a = co_await std::move(pending1);
    if (!a) co_return a.error();
    auto pending2 = profile(a.value().core);
    auto registered = co_await std::move(pending2);
    if (!registered) co_return registered.error();
    auto state = registered.value();
    auto pending3 = find_device_any_transport(a.value(), address);
    auto device = co_await std::move(pending3);
    if (!device) co_return device.error();

    auto core = a.value().core;
    auto path = device.value().path;
    auto socket = std::make_shared<LinkSocket>();
    // The waiter is entered before ConnectProfile, so a NewConnection arriving before the call's
    // reply finds it.
    auto pending4 = core->bus().submit<int>([core = core.get(), state, path, socket](auto tx) {
      // One serial connect per device path at a time.
      if (state->waiting.count(path)) return tx->send(ble::Error{"a serial connection to this device is being made"});
      state->waiting[path] = tx;
      core->bus().call(
          path, kDevice, "ConnectProfile", [](sdbus::MethodCall& m) { m << std::string(kSerialPortUuid); },
          core->options.connect_timeout,
          [core, state, path, tx, socket](sdbus::MethodReply*, const std::optional<std::string>& err) {
            auto it = state->waiting.find(path);
            // Comparing the sender too keeps a reply to an earlier attempt from touching a newer
            // waiter.
            const bool still_waiting = it != state->waiting.end() && it->second == tx;
            if (err) {
              if (!still_waiting) return;
              state->waiting.erase(it);
              // These two errors are answered as bt::kNoSerialPort rather than the raw BlueZ text.
              const bool no_service = starts_with(*err, "org.bluez.Error.InvalidArguments") ||
                                      starts_with(*err, "org.bluez.Error.NotAvailable");
              return tx->send(ble::Error{no_service ? bt::kNoSerialPort : *err});
            }
            if (!still_waiting) return;  // the socket came first
            // Connected, the socket still to come: wait for it no longer than for a call.
            core->bus().add_timer(std::chrono::steady_clock::now() + core->options.call_timeout, [state, path, tx] {
              auto w = state->waiting.find(path);
              if (w == state->waiting.end() || w->second != tx) return;
              state->waiting.erase(w);
              tx->send(ble::Error{"BlueZ connected the serial port but handed over no socket"});
            });
          });
    });
    auto fd = co_await std::move(pending4);
    if (!fd) co_return fd.error();
    // No lock needed: no other thread reaches socket until links gets it below.
    socket->fd = fd.value();
    auto pending5 = core->bus().submit<bool>([state, path, socket](auto tx) {
      // Entered so RequestDisconnection for this device can shut the socket down. The weak pointer
      // does not keep a destroyed link alive.
      state->links[path] = socket;
      tx->send(true);
    });
    (void)co_await std::move(pending5);
    co_return std::shared_ptr<bt::SerialLink>(std::make_shared<BluezSerialLink>(core, socket, path));
  }

 private:
  // Takes the first adapter through FirstAdapterCore, each call.
  asio::awaitable<ble::Result<AdapterCore>> adapter() { return adapter_.get(); }

  // Exports and registers the profile once per bus connection: after a lost bus the next connection gets its own.
  asio::awaitable<ble::Result<std::shared_ptr<ProfileState>>> profile(std::shared_ptr<Core> core) {
    // Setup is serialized across coroutines. A Core other than the last one means a new bus
    // connection, so a fresh ProfileState is exported and registered on it.
    auto guard = co_await profile_lock_.lock();
    if (state_->core != core) {
      state_ = std::make_shared<ProfileState>();
      state_->core = core;
    }
    auto state = state_;
    auto pending1 = core->bus().submit<bool>([core = core.get(), state](auto tx) {
      if (state->registered) return tx->send(true);
      try {
        // The object is exported once. A failed RegisterProfile leaves it exported, and the next
        // call only retries the registration.
        if (!state->object) export_profile(core, state);
      } catch (const sdbus::Error& e) {
        return tx->send(ble::Error{e.getName() + ": " + e.getMessage()});
      }
      core->bus().call(
          "/org/bluez", kProfileManager, "RegisterProfile",
          [](sdbus::MethodCall& m) {
            // Registered in the client role, under the name given here.
            std::map<std::string, sdbus::Variant> options{{"Role", sdbus::Variant(std::string("client"))},
                                                          {"Name", sdbus::Variant(std::string("GLO serial port"))}};
            m << sdbus::ObjectPath(kProfilePath) << std::string(kSerialPortUuid) << options;
          },
          core->options.call_timeout, [state, tx](sdbus::MethodReply*, const std::optional<std::string>& err) {
            // AlreadyExists counts as registered.
            if (err && !starts_with(*err, "org.bluez.Error.AlreadyExists")) return tx->send(ble::Error{*err});
            state->registered = true;
            tx->send(true);
          });
    });
    auto r = co_await std::move(pending1);
    if (!r) co_return r.error();
    co_return state;
  }

  FirstAdapterCore adapter_;
  async::AsyncMutex profile_lock_;
  // Starts with no core, so the first profile() always builds a state for its Core.
  std::shared_ptr<ProfileState> state_ = std::make_shared<ProfileState>();  // guarded by profile_lock_
};

}  // namespace

// Every call builds a new BluezClassic with its own profile state, sharing the backend it is
// given.
std::shared_ptr<bt::Classic> make_bluez_classic(ble::Backend backend) {
  return std::make_shared<BluezClassic>(std::move(backend));
}

}  // namespace sluice::platform::bluez
