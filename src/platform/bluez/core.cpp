/*
 * Mirrors BlueZ's D-Bus object tree (adapters, devices and GATT services, characteristics and
 * descriptors) in maps guarded by mutex_, keeps it current from ObjectManager, Properties and
 * NameOwnerChanged signals, and turns device changes into central events on per-adapter streams.
 * The coroutine entry points (load, wait_until, acquire_discovery, release_discovery) hand a
 * closure to bus_->submit and await what it sends through tx. Discovery is shared through
 * per-adapter leases: every lease change is queued by run_discovery_op, and reconcile merges the
 * leases into one filter and starts or stops discovery. Notifications come either from acquired
 * sockets watched by the bus or as Value changes of indicating characteristics, with read echoes
 * filtered out.
 */
#include "platform/bluez/core.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace sluice::platform::bluez {

namespace {

// D-Bus interface names, compared against signal payloads and the GetManagedObjects reply.
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";
constexpr const char* kService = "org.bluez.GattService1";
constexpr const char* kChrc = "org.bluez.GattCharacteristic1";
constexpr const char* kDesc = "org.bluez.GattDescriptor1";
// How long a read's value may take to come back as a Value change of an indicating characteristic.
constexpr auto kEchoWindow = std::chrono::seconds(1);

using Props = std::map<std::string, sdbus::Variant>;
using Ifaces = std::map<std::string, Props>;

// Gives nullopt when the key is absent or holds another type, so a mistyped property is skipped
// instead of throwing.
template <typename T>
std::optional<T> get(const Props& p, const char* key) {
  auto it = p.find(key);
  if (it == p.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
  return it->second.get<T>();
}

// Alternative 0 of the parse result is the Uuid; any other alternative makes the caller skip the
// object.
std::optional<ble::Uuid> uuid_of(const Props& p) {
  auto text = get<std::string>(p, "UUID");
  if (!text) return std::nullopt;
  auto parsed = ble::Uuid::parse(*text);
  if (parsed.index() != 0) return std::nullopt;
  return std::get<0>(parsed);
}

// Applies a Device1 property set to the record; answers whether an advertisement-borne field changed.
bool apply_device(DeviceObj& d, const Props& p) {
  // Address, AddressType, Adapter, Connected, ServicesResolved and Class update the record without
  // counting as an advertisement change.
  bool advert = false;
  if (auto v = get<std::string>(p, "Address")) {
    if (auto a = parse_address(*v)) d.address = *a;
  }
  if (auto v = get<std::string>(p, "AddressType")) d.address_type = *v;
  if (auto v = get<sdbus::ObjectPath>(p, "Adapter")) d.adapter = *v;
  // The comma operator stores the value and flags the change in one statement.
  if (auto v = get<std::string>(p, "Name")) d.name = *v, advert = true;
  if (auto v = get<std::int16_t>(p, "RSSI")) d.rssi = *v, advert = true;
  // The UUID list is replaced whole; entries that fail to parse are dropped.
  if (auto v = get<std::vector<std::string>>(p, "UUIDs")) {
    d.uuids.clear();
    for (auto& t : *v) {
      auto parsed = ble::Uuid::parse(t);
      if (parsed.index() == 0) d.uuids.push_back(std::get<0>(parsed));
    }
    advert = true;
  }
  if (auto v = get<bool>(p, "Connected")) d.connected = *v;
  if (auto v = get<bool>(p, "ServicesResolved")) d.services_resolved = *v;
  // Only the presence of Class is kept, and nothing here clears has_class again.
  if (p.count("Class")) d.has_class = true;
  // These count as advertisement changes, but their values are not stored.
  for (auto key : {"ManufacturerData", "ServiceData", "TxPower"})
    if (p.count(key)) advert = true;
  return advert;
}

// Cuts at the last '/': "/a/b/c" gives "/a/b". With no '/' at all, rfind gives npos and the whole
// string comes back.
std::string parent_path(const std::string& path) { return path.substr(0, path.rfind('/')); }

// "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF/service0001/char0002" -> "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF"
std::string device_path_of(const std::string& path) {
  auto pos = path.find("/dev_");
  // Paths outside any device give an empty string, which matches no device state.
  if (pos == std::string::npos) return {};
  auto end = path.find('/', pos + 1);
  // A path that is the device itself is returned unchanged.
  return end == std::string::npos ? path : path.substr(0, end);
}

// Rebuilds BlueZ's object path: adapter "/org/bluez/hci0" and address 0xAABBCCDDEEFF give
// "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF". Lookups compare exactly, so address_text's uppercase
// hex matters here.
std::string device_path(const std::string& adapter, std::uint64_t address) {
  auto text = address_text(address);
  std::replace(text.begin(), text.end(), ':', '_');
  return adapter + "/dev_" + text;
}

}  // namespace

// Maps BlueZ Flags strings to property bits; strings missing from the table add nothing, so
// {"read", "notify", "other"} gives kRead | kNotify.
std::uint8_t property_bits(const std::vector<std::string>& flags) {
  static const std::map<std::string, std::uint8_t> bits = {
      {"broadcast", ble::prop::kBroadcast},
      {"read", ble::prop::kRead},
      {"write-without-response", ble::prop::kWriteWithoutResponse},
      {"write", ble::prop::kWrite},
      {"notify", ble::prop::kNotify},
      {"indicate", ble::prop::kIndicate},
      {"authenticated-signed-writes", ble::prop::kAuthenticatedSignedWrites},
      {"extended-properties", ble::prop::kExtendedProperties},
  };
  std::uint8_t out = 0;
  for (auto& f : flags) {
    auto it = bits.find(f);
    if (it != bits.end()) out |= it->second;
  }
  return out;
}

std::string address_text(std::uint64_t address) {
  // Room for 17 characters plus the terminator; only the low 48 bits of the address are printed.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned((address >> 40) & 0xff),
                unsigned((address >> 32) & 0xff), unsigned((address >> 24) & 0xff), unsigned((address >> 16) & 0xff),
                unsigned((address >> 8) & 0xff), unsigned(address & 0xff));
  return buf;
}

std::optional<std::uint64_t> parse_address(const std::string& text) {
  // Accepts exactly "XX:XX:XX:XX:XX:XX" with hex digits of either case.
  if (text.size() != 17) return std::nullopt;
  std::uint64_t out = 0;
  for (int i = 0; i < 6; ++i) {
    // Separators must sit at indices 2, 5, 8, 11 and 14.
    if (i > 0 && text[i * 3 - 1] != ':') return std::nullopt;
    unsigned v = 0;
    for (int k = 0; k < 2; ++k) {
      char c = text[i * 3 + k];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else return std::nullopt;
    }
    // The first pair ends up most significant: "01:02:03:04:05:06" gives 0x010203040506.
    out = (out << 8) | v;
  }
  return out;
}

Core::Core(Options o) : options(std::move(o)) {}

Core::~Core() {
  // Stop the D-Bus thread before the state it works on goes.
  bus_.reset();
  // Only device states still held somewhere are reached; expired weak entries are skipped.
  for (auto& [path, w] : device_states_)
    if (auto d = w.lock())
      for (auto& [p, a] : d->acquired) ::close(a.fd);
}

ble::Result<std::shared_ptr<Core>> Core::create(Options options) {
  // The core must already be a shared_ptr when Bus is built, because the bus keeps a weak_ptr to
  // it.
  std::shared_ptr<Core> core(new Core(std::move(options)));
  try {
    // The bus thread holds the core while it runs `lost`, so the raw pointer is safe there.
    core->bus_ = std::make_unique<Bus>(std::weak_ptr<void>(core), [raw = core.get()] { raw->connection_lost(); });
  } catch (const sdbus::Error& e) {
    // If the bus cannot be set up, no core is returned.
    return ble::Error{"cannot reach the system D-Bus: " + e.getMessage()};
  }
  // Subscribing is posted, so the matches are added by the bus rather than by the caller.
  core->bus_->post([raw = core.get()] { raw->subscribe(); });
  return core;
}

// Registers the four signal matches that keep the cache current. A failure is only logged: calls
// still work, but the cache no longer follows BlueZ.
void Core::subscribe() {
  try {
    bus_->add_match("type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
                    "member='InterfacesAdded'",
                    [this](sdbus::Message& m) { on_interfaces_added(m); });
    bus_->add_match("type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
                    "member='InterfacesRemoved'",
                    [this](sdbus::Message& m) { on_interfaces_removed(m); });
    bus_->add_match("type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
                    "member='PropertiesChanged'",
                    [this](sdbus::Message& m) { on_properties_changed(m); });
    // arg0 limits this to owner changes of org.bluez, which drive forgetting and reloading.
    bus_->add_match("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                    "member='NameOwnerChanged',arg0='org.bluez'",
                    [this](sdbus::Message& m) { on_owner_changed(m); });
  } catch (const sdbus::Error& e) {
    std::fprintf(stderr, "[bluez] cannot subscribe to BlueZ's signals: %s\n", e.getMessage().c_str());
  }
}

asio::awaitable<ble::Result<std::vector<AdapterObj>>> Core::load() {
  // Runs fetch_objects on the bus and passes its adapter list, or its error, back to this
  // coroutine.
  auto pending1 = bus_->submit<std::vector<AdapterObj>>([this](auto tx) {
    fetch_objects([tx](ble::Result<std::vector<AdapterObj>> adapters) { tx->send(std::move(adapters)); });
  });
  co_return co_await std::move(pending1);
}

void Core::fetch_objects(std::function<void(ble::Result<std::vector<AdapterObj>>)> done) {
  bus_->call("/", kObjectManager, "GetManagedObjects", {}, options.call_timeout,
             [this, done](sdbus::MethodReply* reply, const std::optional<std::string>& err) {
               if (err) {
                 done(ble::Error{*err});
                 return;
               }
               std::map<sdbus::ObjectPath, Ifaces> objects;
               // Records the unique name that answered, i.e. the current bluetoothd.
               bluez_owner_ = reply->getSender();
               try {
                 *reply >> objects;
               } catch (const sdbus::Error& e) {
                 done(ble::Error{e.getName() + ": " + e.getMessage()});
                 return;
               }
               std::vector<AdapterObj> out;
               // Only the first successful fetch after loaded_ was cleared rebuilds the cache;
               // later fetches leave it to the signals and only list adapters.
               bool first = false;
               {
                 std::lock_guard lock(mutex_);
                 first = !loaded_;
                 loaded_ = true;
               }
               if (first) {
                 {
                   std::lock_guard lock(mutex_);
                   adapters_.clear();
                   devices_.clear();
                   gatt_.clear();
                 }
                 // announce is false, so objects found by the initial load publish no events.
                 for (auto& [path, ifaces] : objects) add_object(path, ifaces, false);
                 check_waiters();
               }
               // The adapter list always comes from this reply, even when the cache was not
               // rebuilt.
               for (auto& [path, ifaces] : objects)
                 if (ifaces.count(kAdapter)) out.push_back(AdapterObj{path});
               done(std::move(out));
             });
}

void Core::add_object(const std::string& path, Ifaces& ifaces, bool announce) {
  // A copy of the new device is kept so its events can be published after the lock is released.
  std::optional<DeviceObj> added;
  {
    std::lock_guard lock(mutex_);
    if (ifaces.count(kAdapter)) adapters_[path] = AdapterObj{path};
    if (auto it = ifaces.find(kDevice); it != ifaces.end()) {
      DeviceObj d;
      d.path = path;
      apply_device(d, it->second);
      // Announced with a signal strength: heard just now, over LE when our discovery runs over LE only.
      d.heard_le = announce && it->second.count("RSSI") && le_only_discovery(d.adapter);
      devices_[path] = d;
      added = d;
    }
    // One object may carry several interfaces; each GATT interface found overwrites gatt_[path].
    // The parent comes from the Device, Service or Characteristic property, otherwise from the
    // path, and objects without a parsable UUID are skipped.
    auto gatt = [&](const char* iface, GattObj::Kind kind, const char* parent_key) {
      auto it = ifaces.find(iface);
      if (it == ifaces.end()) return;
      auto uuid = uuid_of(it->second);
      if (!uuid) return;
      GattObj g;
      g.kind = kind;
      g.path = path;
      g.uuid = *uuid;
      if (auto p = get<sdbus::ObjectPath>(it->second, parent_key)) g.parent = *p;
      else g.parent = parent_path(path);
      if (auto v = get<bool>(it->second, "Primary")) g.primary = *v;
      if (auto v = get<std::vector<std::string>>(it->second, "Flags")) g.properties = property_bits(*v);
      gatt_[path] = g;
    };
    gatt(kService, GattObj::Kind::Service, "Device");
    gatt(kChrc, GattObj::Kind::Characteristic, "Service");
    gatt(kDesc, GattObj::Kind::Descriptor, "Characteristic");
  }
  // Published outside the lock, because publish takes mutex_ again through adapter_state.
  if (added && announce) {
    publish(*added, ble::CentralEvent::Kind::DeviceDiscovered);
    // A device that is already connected when it appears also gets a connected event.
    if (added->connected) publish(*added, ble::CentralEvent::Kind::DeviceConnected);
  }
}

void Core::on_interfaces_added(sdbus::Message& m) {
  sdbus::ObjectPath path;
  Ifaces ifaces;
  try {
    // Malformed signals are ignored.
    m >> path >> ifaces;
  } catch (const sdbus::Error&) {
    return;
  }
  add_object(path, ifaces, true);
  // Waiters are checked after the object is stored, so their predicates can see it.
  check_waiters();
}

void Core::on_interfaces_removed(sdbus::Message& m) {
  sdbus::ObjectPath path;
  std::vector<std::string> ifaces;
  try {
    m >> path >> ifaces;
  } catch (const sdbus::Error&) {
    return;
  }
  for (auto& iface : ifaces) {
    if (iface == kDevice) {
      remove_device_object(path);
    } else if (iface == kAdapter) {
      std::lock_guard lock(mutex_);
      adapters_.erase(path);
    } else if (iface == kChrc || iface == kService || iface == kDesc) {
      {
        std::lock_guard lock(mutex_);
        gatt_.erase(path);
      }
      // When a characteristic disappears, its acquired socket is closed and its indication state
      // dropped, so its stale path delivers nothing more.
      if (iface == kChrc) {
        if (auto d = state_for_path(device_path_of(path))) {
          close_notify_socket(*d, path);
          d->indicating.erase(path);
        }
      }
    }
  }
  // Removals can satisfy waiters too, for example ones waiting for a device to go.
  check_waiters();
}

void Core::remove_device_object(const std::string& path) {
  std::optional<DeviceObj> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(path);
    // gone is always set past this point.
    if (it == devices_.end()) return;
    gone = it->second;
    devices_.erase(it);
    // Drops every GATT object under the device; the trailing '/' keeps the prefix test to children
    // of this path.
    for (auto g = gatt_.begin(); g != gatt_.end();) {
      if (g->first.rfind(path + "/", 0) == 0) g = gatt_.erase(g);
      else ++g;
    }
  }
  // Only a connected device gets its link torn down and a disconnected event.
  if (gone->connected) {
    link_ended(path);
    publish(*gone, ble::CentralEvent::Kind::DeviceDisconnected);
  }
}

void Core::link_ended(const std::string& device_path) {
  auto d = state_for_path(device_path);
  if (!d) return;
  while (!d->acquired.empty()) close_notify_socket(*d, d->acquired.begin()->first);
  d->indicating.clear();
  // Ends the current notification stream for this device's subscribers.
  d->notifications.end_current();
}

void Core::on_properties_changed(sdbus::Message& m) {
  std::string iface;
  Props changed;
  std::vector<std::string> invalidated;
  try {
    m >> iface >> changed >> invalidated;
  } catch (const sdbus::Error&) {
    return;
  }
  // The object path is the one the signal came from.
  std::string path = m.getPath();
  if (iface == kDevice) {
    std::optional<DeviceObj> now;
    bool advert = false, was_connected = false;
    {
      std::lock_guard lock(mutex_);
      auto it = devices_.find(path);
      // Changes for device paths not in the cache are ignored.
      if (it == devices_.end()) return;
      was_connected = it->second.connected;
      advert = apply_device(it->second, changed);
      // An RSSI change heard while LE-only discovery runs marks the device as heard over LE;
      // nothing here clears that flag.
      if (changed.count("RSSI") && le_only_discovery(it->second.adapter)) it->second.heard_le = true;
      // Invalidating Name counts as an advertisement change; invalidating RSSI just clears it.
      for (auto& name : invalidated) {
        if (name == "Name") it->second.name.reset(), advert = true;
        if (name == "RSSI") it->second.rssi.reset();
      }
      now = it->second;
    }
    if (advert) publish(*now, ble::CentralEvent::Kind::DeviceUpdated);
    // On a connection edge, link_ended runs before the Disconnected event, so notification streams
    // are already closed when listeners hear of it.
    if (now->connected != was_connected) {
      if (!now->connected) link_ended(path);
      publish(*now, now->connected ? ble::CentralEvent::Kind::DeviceConnected
                                   : ble::CentralEvent::Kind::DeviceDisconnected);
    }
    check_waiters();
  } else if (iface == kChrc) {
    auto it = changed.find("Value");
    if (it == changed.end() || !it->second.containsValueOfType<std::vector<std::uint8_t>>()) return;
    // Only characteristics switched on with StartNotify deliver through Value; everywhere else a Value change is
    // a read's echo (AcquireNotify's socket carries the notifications).
    auto d = state_for_path(device_path_of(path));
    if (!d) return;
    // Characteristics not switched on with StartNotify are ignored.
    auto ind = d->indicating.find(path);
    if (ind == d->indicating.end()) return;
    auto value = it->second.get<std::vector<std::uint8_t>>();
    auto& s = ind->second;
    auto now = std::chrono::steady_clock::now();
    while (!s.echoes.empty() && s.echoes.front().second < now) s.echoes.pop_front();
    // While a read is in flight, any Value change counts as that read's echo and is dropped.
    // read_finished then skips recording it: read starts, a change arrives (echoes_dropped becomes
    // 1), the reply arrives (echoes_dropped goes back to 0, nothing is queued).
    if (s.reads_in_flight > 0) {
      ++s.echoes_dropped;
      return;
    }
    // A matching echo is consumed once, so an indication carrying the same bytes within the window
    // is consumed as well.
    auto echo = std::find_if(s.echoes.begin(), s.echoes.end(), [&](auto& e) { return e.first == value; });
    if (echo != s.echoes.end()) {
      s.echoes.erase(echo);
      return;
    }
    d->notifications.publish(ble::Notification{s.uuid, std::move(value)});
  }
}

void Core::on_owner_changed(sdbus::Message& m) {
  std::string name, old_owner, new_owner;
  try {
    m >> name >> old_owner >> new_owner;
  } catch (const sdbus::Error&) {
    return;
  }
  // Stores the new owner; it is empty when BlueZ left the bus.
  bluez_owner_ = new_owner;
  // A non-empty old owner means the previous bluetoothd is gone, so everything learned from it is
  // dropped.
  if (!old_owner.empty()) forget_bluez();
  // Waiters are re-evaluated against the emptied state.
  check_waiters();
  // With no new owner there is nothing to reload.
  if (new_owner.empty()) return;
  // BlueZ is back (a new bluetoothd, on a new unique name): load its objects again, and give the discovery
  // leases still held their session again, which the old bluetoothd took with it.
  fetch_objects([this](ble::Result<std::vector<AdapterObj>> adapters) {
    if (!adapters) {
      std::fprintf(stderr, "[bluez] cannot load BlueZ's objects again: %s\n", adapters.error().text.c_str());
      return;
    }
    // Only adapters that still hold leases are resumed.
    std::vector<std::shared_ptr<AdapterState>> states;
    {
      std::lock_guard lock(mutex_);
      for (auto& [path, a] : adapter_states_)
        if (!a->leases.empty()) states.push_back(a);
    }
    for (auto& a : states) {
      // Queued like any other lease change. forget_bluez reset running and applied_filter, so
      // reconcile sends both SetDiscoveryFilter and StartDiscovery again.
      run_discovery_op(a, [this, a](std::function<void()> finished) {
        reconcile(a, [a, finished](std::optional<std::string> err) {
          if (err) std::fprintf(stderr, "[bluez] cannot resume discovery on %s: %s\n", a->path.c_str(), err->c_str());
          finished();
        });
      });
    }
  });
}

void Core::forget_bluez() {
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mutex_);
    // Paths are collected first because remove_device_object takes mutex_ itself.
    for (auto& [p, d] : devices_) paths.push_back(p);
  }
  // Each removal of a connected device ends its link and publishes its disconnection.
  for (auto& p : paths) remove_device_object(p);
  std::lock_guard lock(mutex_);
  adapters_.clear();
  gatt_.clear();
  // Clearing loaded_ makes the next fetch_objects rebuild the cache.
  loaded_ = false;
  for (auto& [p, a] : adapter_states_) {
    (void)p;
    // Leases are kept, but running and the filter are reset so reconcile applies both again.
    a->running = false;
    a->applied_filter.reset();
  }
}

void Core::connection_lost() {
  // Every wait and every queued discovery operation holds its reply's sender: dropping them answers their
  // awaiters kConnectionClosed.
  waiters_.clear();
  std::vector<std::shared_ptr<AdapterState>> states;
  {
    std::lock_guard lock(mutex_);
    for (auto& [path, a] : adapter_states_) states.push_back(a);
  }
  for (auto& a : states) {
    // Dropping queued operations and leases also drops the senders they captured.
    a->queue.clear();
    a->busy = false;
    a->leases.clear();
    // Keeps the lease_count copy in step with the emptied leases.
    count_leases(*a);
  }
  forget_bluez();  // connected devices report their disconnection, notification streams end
  for (auto& a : states) a->events.end_current();  // and so do the scans' event streams
}

// Takes no lock; both callers in this file already hold mutex_. Returns true only while the
// adapter has leases and its applied filter key starts with "le": "le,<uuid>" gives true, "auto"
// gives false.
bool Core::le_only_discovery(const std::string& adapter) const {
  auto it = adapter_states_.find(adapter);
  if (it == adapter_states_.end() || it->second->leases.empty()) return false;
  const auto& filter = it->second->applied_filter;
  return filter && filter->rfind("le", 0) == 0;
}

void Core::publish(const DeviceObj& d, ble::CentralEvent::Kind kind) {
  // device_changes receives every kind of event for every device.
  adapter_state(d.adapter)->device_changes.publish(ble::CentralEvent{kind, d.address});
  if ((kind == ble::CentralEvent::Kind::DeviceDiscovered || kind == ble::CentralEvent::Kind::DeviceUpdated) &&
      !d.is_le())
    return;  // the scan reports LE devices only, also while a BR/EDR user widens the filter to "auto"
  adapter_state(d.adapter)->events.publish(ble::CentralEvent{kind, d.address});
}

// Looks the device up by rebuilding its object path from the adapter and address.
std::optional<DeviceObj> Core::device(const std::string& adapter, std::uint64_t address) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(device_path(adapter, address));
  if (it == devices_.end()) return std::nullopt;
  return it->second;
}

std::vector<DeviceObj> Core::devices(const std::string& adapter) const {
  std::lock_guard lock(mutex_);
  std::vector<DeviceObj> out;
  for (auto& [p, d] : devices_)
    if (d.adapter == adapter) out.push_back(d);
  return out;
}

// Builds the tree in three passes: services whose parent is the device, characteristics under
// those services, then descriptors under those characteristics. Anything whose parent is not in
// the tree is skipped, and results come out in object-path order because the maps are keyed by
// path.
std::vector<ble::Service> Core::gatt_tree(const std::string& device) const {
  std::lock_guard lock(mutex_);
  std::map<std::string, ble::Service> services;
  for (auto& [p, g] : gatt_)
    if (g.kind == GattObj::Kind::Service && g.parent == device)
      services[p] = ble::Service{g.uuid, g.primary, {}, p};
  std::map<std::string, std::pair<std::string, ble::Characteristic>> chrcs;
  for (auto& [p, g] : gatt_) {
    if (g.kind != GattObj::Kind::Characteristic) continue;
    auto s = services.find(g.parent);
    if (s == services.end()) continue;
    chrcs[p] = {g.parent, ble::Characteristic{g.uuid, s->second.uuid, g.properties, {}, p}};
  }
  for (auto& [p, g] : gatt_) {
    if (g.kind != GattObj::Kind::Descriptor) continue;
    auto c = chrcs.find(g.parent);
    if (c == chrcs.end()) continue;
    auto& chrc = c->second.second;
    chrc.descriptors.push_back(ble::Descriptor{g.uuid, chrc.service_uuid, chrc.uuid, p});
  }
  // Each characteristic goes to the service path it was stored with, after all its descriptors are
  // attached.
  for (auto& [p, c] : chrcs) services[c.first].characteristics.push_back(std::move(c.second));
  std::vector<ble::Service> out;
  for (auto& [p, s] : services) out.push_back(std::move(s));
  return out;
}

// Created on first use. Entries are never erased in this file, so an adapter's queue and leases
// outlive bluetoothd restarts.
std::shared_ptr<AdapterState> Core::adapter_state(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto& s = adapter_states_[path];
  if (!s) s = std::make_shared<AdapterState>(path);
  return s;
}

// Entries are weak: the state lives only while callers hold it, and an expired entry is replaced
// by a fresh state.
std::shared_ptr<DeviceState> Core::device_state(const std::string& adapter, std::uint64_t address) {
  std::lock_guard lock(mutex_);
  auto& w = device_states_[device_path(adapter, address)];
  auto s = w.lock();
  if (!s) {
    s = std::make_shared<DeviceState>(adapter, address);
    w = s;
  }
  return s;
}

// Gives null when nobody holds the device's state, so signal handlers then have nothing to update.
std::shared_ptr<DeviceState> Core::state_for_path(const std::string& device_path) {
  std::lock_guard lock(mutex_);
  auto it = device_states_.find(device_path);
  return it == device_states_.end() ? nullptr : it->second.lock();
}

void Core::count_leases(AdapterState& a) {
  std::lock_guard lock(mutex_);
  // lease_count is the copy of the lease total that lease_count() reads under mutex_.
  a.lease_count = a.leases.size();
}

std::size_t Core::lease_count(const AdapterState& a) const {
  std::lock_guard lock(mutex_);
  return a.lease_count;
}

// --- bounded waits

asio::awaitable<ble::Result<bool>> Core::wait_until(std::function<bool()> pred, std::chrono::milliseconds timeout) {
  // The predicate is tried first, and if it already holds, the answer is true at once.
  auto pending2 = bus_->submit<bool>([this, pred = std::move(pred), timeout](auto tx) {
    if (pred()) {
      tx->send(true);
      return;
    }
    auto id = next_waiter_++;
    // On timeout the waiter gets false and is removed; if check_waiters removed it already, the
    // lookup finds nothing.
    auto timer = bus_->add_timer(Bus::Clock::now() + timeout, [this, id] {
      auto it = waiters_.find(id);
      if (it == waiters_.end()) return;
      it->second.tx->send(false);
      waiters_.erase(it);
    });
    waiters_.emplace(id, Waiter{pred, tx, timer});
  });
  co_return co_await std::move(pending2);
}

void Core::check_waiters() {
  // Every waiter whose predicate now holds gets true, has its timer cancelled and is removed; the
  // rest keep waiting.
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->second.pred()) {
      it->second.tx->send(true);
      bus_->cancel_timer(it->second.timer);
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
}

// --- notifications

void Core::watch_notify_socket(const std::shared_ptr<DeviceState>& d, const std::string& path, int fd, ble::Uuid uuid) {
  // Recording the fd lets close_notify_socket, link_ended and the destructor close it.
  d->acquired[path] = DeviceState::Acquired{fd, uuid};
  // A weak reference, so the watch does not keep the device state alive.
  std::weak_ptr<DeviceState> weak = d;
  bus_->watch_fd(fd, [this, weak, path, fd, uuid](short revents) {
    auto d = weak.lock();
    if (!d) return;
    std::uint8_t buf[1024];  // an attribute value is at most 512 bytes
    for (;;) {
      // Each wakeup drains every waiting packet without blocking.
      auto n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        d->notifications.publish(ble::Notification{uuid, ble::Bytes(buf, buf + n)});
        continue;
      }
      // Nothing left to read: wait for the next wakeup.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n == 0) {
        // An empty packet is an empty notification; a closed socket also reads 0 and then shows a hang-up.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 0);
        // A zero-length read with no hang-up on either poll is published as an empty notification.
        if (!(p.revents & (POLLHUP | POLLERR)) && !(revents & (POLLHUP | POLLERR))) {
          d->notifications.publish(ble::Notification{uuid, {}});
          continue;
        }
      }
      // Any other recv error, or a zero-length read with a hang-up, ends the socket.
      close_notify_socket(*d, path);  // BlueZ ended the session (link lost, characteristic gone)
      return;
    }
  });
}

// Unknown paths are a no-op. The watch is removed before close, so the bus stops polling the
// descriptor before it is closed.
void Core::close_notify_socket(DeviceState& d, const std::string& path) {
  auto it = d.acquired.find(path);
  if (it == d.acquired.end()) return;
  bus_->remove_fd(it->second.fd);
  ::close(it->second.fd);
  d.acquired.erase(it);
}

void Core::read_started(const std::shared_ptr<DeviceState>& d, const std::string& path) {
  // Reads are counted only for characteristics delivering through Value.
  if (auto it = d->indicating.find(path); it != d->indicating.end()) ++it->second.reads_in_flight;
}

void Core::read_finished(const std::shared_ptr<DeviceState>& d, const std::string& path, const ble::Bytes* value) {
  auto it = d->indicating.find(path);
  if (it == d->indicating.end()) return;
  auto& s = it->second;
  if (s.reads_in_flight > 0) --s.reads_in_flight;
  // A null value means the read failed, so only the in-flight count changes.
  if (!value) return;
  if (s.echoes_dropped > 0) {
    --s.echoes_dropped;  // its Value change came before the reply and was dropped already
  } else {
    // Otherwise its echo is expected within kEchoWindow.
    s.echoes.emplace_back(*value, std::chrono::steady_clock::now() + kEchoWindow);
  }
}

// --- discovery

namespace {

// Transport followed by each UUID: "le" with UUIDs u1 and u2 gives "le,u1,u2". Equal keys let
// reconcile skip SetDiscoveryFilter.
std::string filter_key(const std::string& transport, const std::vector<ble::Uuid>& uuids) {
  std::string key = transport;
  for (auto& u : uuids) key += "," + u.to_string();
  return key;
}

}  // namespace

// Runs lease operations one at a time per adapter. Each op receives a finished callback that
// clears busy and starts the next queued op, so an op that never calls it stalls the queue.
void Core::run_discovery_op(const std::shared_ptr<AdapterState>& a, std::function<void(std::function<void()>)> op) {
  a->queue.push_back([this, a, op = std::move(op)] {
    a->busy = true;
    op([this, a] {
      a->busy = false;
      if (!a->queue.empty()) {
        auto next = std::move(a->queue.front());
        a->queue.pop_front();
        next();
      }
    });
  });
  // When idle, the queue's front runs now; otherwise it waits for the running op to call finished.
  if (!a->busy) {
    auto next = std::move(a->queue.front());
    a->queue.pop_front();
    next();
  }
}

void Core::reconcile(const std::shared_ptr<AdapterState>& a, std::function<void(std::optional<std::string>)> done) {
  auto timeout = options.call_timeout;
  // With no leases left, discovery is stopped only if it runs.
  if (a->leases.empty()) {
    if (!a->running) {
      done(std::nullopt);
      return;
    }
    // running is cleared before the reply, so a failed StopDiscovery still leaves it false.
    a->running = false;
    bus_->call(a->path, kAdapter, "StopDiscovery", {}, timeout,
               [done](sdbus::MethodReply*, const std::optional<std::string>& err) { done(err); });
    return;
  }
  // Merges the leases: any lease wanting Any transport widens to "auto", and one lease without
  // UUIDs drops the UUID filter. Leases {le,[A]} and {le,[]} give key "le"; {le,[A,B]} and
  // {any,[B]} give "auto,A,B".
  bool any = false, all_uuids = true;
  std::vector<ble::Uuid> uuids;
  for (auto& [id, terms] : a->leases) {
    if (terms.transport == DiscoveryOwner::Transport::Any) any = true;
    if (terms.uuids.empty()) all_uuids = false;
    uuids.insert(uuids.end(), terms.uuids.begin(), terms.uuids.end());
  }
  if (!all_uuids) uuids.clear();
  // Sorting and deduplicating make the key the same for the same UUID set, whatever the lease
  // order.
  std::sort(uuids.begin(), uuids.end());
  uuids.erase(std::unique(uuids.begin(), uuids.end()), uuids.end());
  std::string transport = any ? "auto" : "le";
  auto key = filter_key(transport, uuids);

  // Does nothing if discovery already runs, so a changed filter on a running scan just gets
  // applied.
  auto start = [this, a, timeout, done] {
    if (a->running) {
      done(std::nullopt);
      return;
    }
    bus_->call(a->path, kAdapter, "StartDiscovery", {}, timeout,
               [a, done](sdbus::MethodReply*, const std::optional<std::string>& err) {
                 // InProgress: BlueZ already runs our session.
                 if (err && err->rfind("org.bluez.Error.InProgress", 0) != 0) {
                   done(err);
                   return;
                 }
                 // Set only once BlueZ accepts the call or reports it already running.
                 a->running = true;
                 done(std::nullopt);
               });
  };
  // The filter BlueZ holds already matches, so only starting remains.
  if (a->applied_filter == key) {
    start();
    return;
  }
  bus_->call(
      a->path, kAdapter, "SetDiscoveryFilter",
      [&](sdbus::MethodCall& msg) {
        std::map<std::string, sdbus::Variant> f;
        f["Transport"] = sdbus::Variant(transport);
        // DuplicateData true keeps repeated advertisements coming, which feed the RSSI and
        // advertisement updates above.
        f["DuplicateData"] = sdbus::Variant(true);
        if (!uuids.empty()) {
          std::vector<std::string> texts;
          for (auto& u : uuids) texts.push_back(u.to_string());
          f["UUIDs"] = sdbus::Variant(texts);
        }
        msg << f;
      },
      timeout,
      [a, key, start, done](sdbus::MethodReply*, const std::optional<std::string>& err) {
        if (err) {
          done(err);
          return;
        }
        // The key is recorded only after BlueZ accepts the filter.
        a->applied_filter = key;
        start();
      });
}

asio::awaitable<ble::Result<std::uint64_t>> Core::acquire_discovery(std::shared_ptr<AdapterState> a,
                                                                    AdapterState::LeaseTerms terms) {
  auto pending3 = bus_->submit<std::uint64_t>([this, a, terms](auto tx) {
    run_discovery_op(a, [this, a, terms, tx](std::function<void()> finished) {
      // The lease is added before reconcile so the merged filter includes it; on error it is
      // removed again and the error returned.
      auto id = a->next_lease++;
      a->leases.emplace(id, terms);
      count_leases(*a);
      reconcile(a, [this, a, id, tx, finished](std::optional<std::string> err) {
        if (err) {
          a->leases.erase(id);
          count_leases(*a);
          tx->send(ble::Error{*err});
        } else {
          tx->send(id);
        }
        finished();
      });
    });
  });
  co_return co_await std::move(pending3);
}

asio::awaitable<ble::Status> Core::release_discovery(std::shared_ptr<AdapterState> a, std::uint64_t lease) {
  auto pending4 = bus_->submit<bool>([this, a, lease](auto tx) {
    run_discovery_op(a, [this, a, lease, tx](std::function<void()> finished) {
      // The lease is removed first, so reconcile narrows the filter or stops discovery.
      a->leases.erase(lease);
      count_leases(*a);
      reconcile(a, [tx, finished](std::optional<std::string> err) {
        if (err) tx->send(ble::Error{*err});
        else tx->send(true);
        finished();
      });
    });
  });
  auto r = co_await std::move(pending4);
  // Maps the bool result to an empty success or the error.
  if (!r) co_return r.error();
  co_return ble::Ok{};
}

void Core::release_discovery_later(std::shared_ptr<AdapterState> a, std::uint64_t lease) {
  // Posted without an awaiter, and errors from reconcile are ignored.
  bus_->post([this, a, lease] {
    run_discovery_op(a, [this, a, lease](std::function<void()> finished) {
      a->leases.erase(lease);
      count_leases(*a);
      reconcile(a, [finished](std::optional<std::string>) { finished(); });
    });
  });
}

}  // namespace sluice::platform::bluez
