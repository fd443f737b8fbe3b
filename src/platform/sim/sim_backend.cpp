/*
 * Simulates the BLE backend on a scripted world of devices kept in SimWorld under one mutex.
 * SimCentral, SimAdapter and SimPeripheral are thin handles onto that world. Every handle
 * operation first awaits SimWorld::begin, which records it, waits any set latency on the virtual
 * clock and any hold, and then applies injected failures, all before the device state is read or
 * changed. The scripting methods change links, reachability, values and advertisements, and they
 * publish events and notifications only after releasing the mutex. Handles stamp the adapter
 * generation when made, and lose_adapters raises it so that those handles report lost().
 */
#include "platform/sim/sim_backend.hpp"

#include <algorithm>
#include <set>

namespace sluice::platform::sim {

using ble::Bytes;
using ble::Error;
using ble::Ok;
using ble::Result;
using ble::Status;

// Gives the text name of each Op, and "?" for a value outside the enum.
const char* op_name(Op op) {
  switch (op) {
    case Op::CreateCentral: return "create_central";
    case Op::Adapters: return "adapters";
    case Op::Events: return "events";
    case Op::StartScan: return "start_scan";
    case Op::StopScan: return "stop_scan";
    case Op::Peripherals: return "peripherals";
    case Op::Peripheral: return "peripheral";
    case Op::Properties: return "properties";
    case Op::IsConnected: return "is_connected";
    case Op::Connect: return "connect";
    case Op::Disconnect: return "disconnect";
    case Op::Discover: return "discover";
    case Op::Read: return "read";
    case Op::Write: return "write";
    case Op::Subscribe: return "subscribe";
    case Op::Unsubscribe: return "unsubscribe";
    case Op::Notifications: return "notifications";
    case Op::ReadDescriptor: return "read_descriptor";
    case Op::WriteDescriptor: return "write_descriptor";
    case Op::ForceDisconnect: return "force_disconnect";
  }
  return "?";
}

// A device's handles are indices into its schema. A service is "s", a characteristic "s/c" and a
// descriptor "s/c/d". characteristic() and descriptor() parse them back.
struct SimWorld::Device {
  // linked is declared after schema, so it is initialised from the already-built spec and starts
  // out as the spec's connected flag.
  explicit Device(SimDeviceSpec s) : schema(std::move(s)), linked(schema.connected) {}
  SimDeviceSpec schema;
  bool linked;
  bool reachable = true;
  bool discovered = false;
  // The first advertise() of a device reports DeviceDiscovered, and every later one reports
  // DeviceUpdated.
  bool announced = false;
  // Subscriptions are keyed by UUID, not by handle. Two characteristics sharing a UUID therefore
  // share one subscription, and notify() can target only by UUID.
  std::set<ble::Uuid> subscribed;
  std::shared_ptr<ble::Broadcast<ble::Notification>> notifications = std::make_shared<ble::Broadcast<ble::Notification>>();

  // For example, "1/2" yields services[1].characteristics[2]. A handle that does not parse, or an
  // index out of range, gives nullptr.
  SimCharacteristicSpec* characteristic(const std::string& handle) {
    unsigned s = 0, c = 0;
    if (std::sscanf(handle.c_str(), "%u/%u", &s, &c) != 2) return nullptr;
    if (s >= schema.services.size() || c >= schema.services[s].characteristics.size()) return nullptr;
    return &schema.services[s].characteristics[c];
  }
  // For example, "0/1/3" goes through characteristic("0/1") and then yields its descriptors[3].
  // Any index out of range gives nullptr.
  SimDescriptorSpec* descriptor(const std::string& handle) {
    unsigned s = 0, c = 0, d = 0;
    if (std::sscanf(handle.c_str(), "%u/%u/%u", &s, &c, &d) != 3) return nullptr;
    auto* ch = characteristic(std::to_string(s) + "/" + std::to_string(c));
    if (!ch || d >= ch->descriptors.size()) return nullptr;
    return &ch->descriptors[d];
  }
  // Returns the first characteristic with the UUID, in service order then characteristic order.
  SimCharacteristicSpec* characteristic_by_uuid(const ble::Uuid& uuid) {
    for (auto& s : schema.services)
      for (auto& c : s.characteristics)
        if (c.uuid == uuid) return &c;
    return nullptr;
  }
};

namespace {

const Error kNotConnected{"Not connected"};

class SimPeripheral final : public ble::Peripheral {
 public:
  SimPeripheral(std::shared_ptr<SimWorld> world, std::shared_ptr<SimWorld::Device> device)
      : world_(std::move(world)), device_(std::move(device)), generation_(world_->adapter_generation()) {}

  ble::PeripheralId id() const override { return device_->schema.address; }
  // Becomes true once lose_adapters has run after this handle was made. It never turns false
  // again.
  bool lost() const override { return world_->adapter_generation() != generation_; }

  asio::awaitable<Result<std::optional<ble::PeripheralProperties>>> properties() override {
    const OpRecord rec{Op::Properties, id()};
    // Every operation goes through begin() first, so a recorded call, a latency, a hold or an
    // injected failure all take effect before any state is touched.
    if (auto st = co_await world_->begin(rec); !st) co_return st.error();
    std::lock_guard lock(world_->mutex);
    // A device whose spec has no properties answers Ok with nothing, not an error.
    if (!device_->schema.has_properties) co_return std::optional<ble::PeripheralProperties>();
    ble::PeripheralProperties p;
    p.address = device_->schema.address;
    p.local_name = device_->schema.name;
    p.rssi = device_->schema.rssi;
    p.services = device_->schema.advertised;
    co_return std::optional<ble::PeripheralProperties>(std::move(p));
  }

  // Answers the link state at the time of the call, as a cached property would.
  asio::awaitable<Result<bool>> is_connected() override {
    // The link state is read before begin(), so a drop_link made during an injected latency or
    // hold does not change this answer.
    bool linked;
    {
      std::lock_guard lock(world_->mutex);
      linked = device_->linked;
    }
    const OpRecord rec{Op::IsConnected, id()};
    if (auto st = co_await world_->begin(rec); !st) co_return st.error();
    co_return linked;
  }

  asio::awaitable<Status> connect() override {
    const OpRecord rec{Op::Connect, id()};
    if (auto st = co_await world_->begin(rec); !st) co_return st;
    std::lock_guard lock(world_->mutex);
    // Reachability is cleared by drop_link with unreachable set, or by set_reachable(false). While
    // it is false, connect fails.
    if (!device_->reachable) co_return Error{"Device not reachable"};
    device_->linked = true;
    co_return Ok{};
  }

  asio::awaitable<Status> disconnect() override {
    const OpRecord rec{Op::Disconnect, id()};
    if (auto st = co_await world_->begin(rec); !st) co_return st;
    std::lock_guard lock(world_->mutex);
    device_->linked = false;
    // Leaving the link clears every subscription, so notify() delivers nothing until the device is
    // subscribed again.
    device_->subscribed.clear();
    co_return Ok{};
  }

  asio::awaitable<Status> discover_services() override {
    const OpRecord rec{Op::Discover, id()};
    if (auto st = co_await world_->begin(rec); !st) co_return st;
    std::lock_guard lock(world_->mutex);
    if (!device_->linked) co_return kNotConnected;
    // Until this succeeds, services() lists nothing.
    device_->discovered = true;
    co_return Ok{};
  }

  // Builds the tree afresh from the schema on each call, with the handles that the lookups parse.
  // For example, the second characteristic of the first service gets "0/1". This call does not
  // pass through begin(), so it is neither recorded nor failed.
  std::vector<ble::Service> services() const override {
    std::lock_guard lock(world_->mutex);
    std::vector<ble::Service> out;
    if (!device_->discovered) return out;
    const auto& svcs = device_->schema.services;
    for (std::size_t s = 0; s < svcs.size(); ++s) {
      ble::Service svc{svcs[s].uuid, true, {}, std::to_string(s)};
      for (std::size_t c = 0; c < svcs[s].characteristics.size(); ++c) {
        const auto& cs = svcs[s].characteristics[c];
        ble::Characteristic ch{cs.uuid, svcs[s].uuid, cs.properties, {}, std::to_string(s) + "/" + std::to_string(c)};
        for (std::size_t d = 0; d < cs.descriptors.size(); ++d) {
          ch.descriptors.push_back({cs.descriptors[d].uuid, svcs[s].uuid, cs.uuid, ch.handle + "/" + std::to_string(d)});
        }
        svc.characteristics.push_back(std::move(ch));
      }
      out.push_back(std::move(svc));
    }
    return out;
  }

  asio::awaitable<Result<Bytes>> read(const ble::Characteristic& c) override {
    const OpRecord rec{Op::Read, id(), c.uuid.to_string()};
    if (auto st = co_await world_->begin(rec); !st) co_return st.error();
    std::lock_guard lock(world_->mutex);
    auto* schema = device_->characteristic(c.handle);
    // The link is checked before the handle, so a disconnected device reports "Not connected" even
    // for a bad handle.
    if (!device_->linked) co_return kNotConnected;
    if (!schema) co_return Error{"Invalid handle"};
    if (!(schema->properties & ble::prop::kRead)) co_return Error{"Read not permitted"};
    co_return schema->value;
  }

  asio::awaitable<Status> write(const ble::Characteristic& c, const Bytes& value, ble::WriteType type) override {
    const OpRecord rec{Op::Write, id(), c.uuid.to_string(), value, type};
    if (auto st = co_await world_->begin(rec); !st) co_return st;
    std::lock_guard lock(world_->mutex);
    auto* schema = device_->characteristic(c.handle);
    if (!device_->linked) co_return kNotConnected;
    if (!schema) co_return Error{"Invalid handle"};
    // WithResponse needs kWrite. Every other write type needs kWriteWithoutResponse.
    auto needed = type == ble::WriteType::WithResponse ? ble::prop::kWrite : ble::prop::kWriteWithoutResponse;
    if (!(schema->properties & needed)) co_return Error{"Write not permitted"};
    // The written value replaces the schema's value, so later reads and value_of() return it.
    schema->value = value;
    co_return Ok{};
  }

  asio::awaitable<Status> subscribe(const ble::Characteristic& c) override {
    const OpRecord rec{Op::Subscribe, id(), c.uuid.to_string()};
    if (auto st = co_await world_->begin(rec); !st) co_return st;
    std::lock_guard lock(world_->mutex);
    auto* schema = device_->characteristic(c.handle);
    if (!device_->linked) co_return kNotConnected;
    if (!schema) co_return Error{"Invalid handle"};
    // Either kNotify or kIndicate allows subscribing.
    if (!(schema->properties & (ble::prop::kNotify | ble::prop::kIndicate))) co_return Error{"Notify not supported"};
    device_->subscribed.insert(schema->uuid);
    co_return Ok{};
  }

  asio::awaitable<Status> unsubscribe(const ble::Characteristic& c) override {
    const OpRecord rec{Op::Unsubscribe, id(), c.uuid.to_string()};
    if (auto st = co_await world_->begin(rec); !st) co_return st;
    std::lock_guard lock(world_->mutex);
    auto* schema = device_->characteristic(c.handle);
    if (!device_->linked) co_return kNotConnected;
    if (!schema) co_return Error{"Invalid handle"};
    // Unsubscribe checks no properties. Erasing a UUID that was never subscribed changes nothing.
    device_->subscribed.erase(schema->uuid);
    co_return Ok{};
  }

  asio::awaitable<Result<std::shared_ptr<ble::NotificationStream>>> notifications() override {
    const OpRecord rec{Op::Notifications, id()};
    if (auto st = co_await world_->begin(rec); !st) co_return st.error();
    // The stream comes from the device's one broadcast, so every handle for the same Device shares
    // it. It is given even while the device is unlinked.
    co_return device_->notifications->subscribe();
  }

  asio::awaitable<Result<Bytes>> read_descriptor(const ble::Descriptor& d) override {
    const OpRecord rec{Op::ReadDescriptor, id(), d.uuid.to_string()};
    if (auto st = co_await world_->begin(rec); !st) co_return st.error();
    std::lock_guard lock(world_->mutex);
    auto* schema = device_->descriptor(d.handle);
    if (!device_->linked) co_return kNotConnected;
    if (!schema) co_return Error{"Invalid handle"};
    co_return schema->value;
  }

  asio::awaitable<Status> write_descriptor(const ble::Descriptor& d, const Bytes& value) override {
    const OpRecord rec{Op::WriteDescriptor, id(), d.uuid.to_string(), value};
    if (auto st = co_await world_->begin(rec); !st) co_return st;
    std::lock_guard lock(world_->mutex);
    auto* schema = device_->descriptor(d.handle);
    if (!device_->linked) co_return kNotConnected;
    if (!schema) co_return Error{"Invalid handle"};
    // Descriptor writes check no permission. They only need a link and a valid handle.
    schema->value = value;
    co_return Ok{};
  }

 private:
  std::shared_ptr<SimWorld> world_;
  std::shared_ptr<SimWorld::Device> device_;
  const std::uint64_t generation_;
};

class SimAdapter final : public ble::Adapter {
 public:
  explicit SimAdapter(std::shared_ptr<SimWorld> world)
      : world_(std::move(world)), generation_(world_->adapter_generation()) {}

  bool lost() const override { return world_->adapter_generation() != generation_; }

  asio::awaitable<Result<std::shared_ptr<ble::EventStream>>> events() override {
    const OpRecord rec{Op::Events, 0};
    if (auto st = co_await world_->begin(rec); !st) co_return st.error();
    co_return world_->adapter_events()->subscribe();
  }

  // The UUID filter is ignored. The scanning flag only gates advertise().
  asio::awaitable<Status> start_scan(const std::vector<ble::Uuid>&) override {
    const OpRecord rec{Op::StartScan, 0};
    if (auto st = co_await world_->begin(rec); !st) co_return st;
    world_->set_scanning(true);
    co_return Ok{};
  }

  asio::awaitable<Status> stop_scan() override {
    const OpRecord rec{Op::StopScan, 0};
    if (auto st = co_await world_->begin(rec); !st) co_return st;
    world_->set_scanning(false);
    co_return Ok{};
  }

  asio::awaitable<Result<std::vector<std::shared_ptr<ble::Peripheral>>>> peripherals() override {
    const OpRecord rec{Op::Peripherals, 0};
    if (auto st = co_await world_->begin(rec); !st) co_return st.error();
    std::vector<std::shared_ptr<ble::Peripheral>> out;
    // Each call makes new handles over a copy of the device list, stamped with the current
    // generation.
    for (auto& d : world_->devices()) out.push_back(std::make_shared<SimPeripheral>(world_, d));
    co_return out;
  }

  asio::awaitable<Result<std::shared_ptr<ble::Peripheral>>> peripheral(ble::PeripheralId id) override {
    const OpRecord rec{Op::Peripheral, id};
    if (auto st = co_await world_->begin(rec); !st) co_return st.error();
    auto d = world_->device(id);
    if (!d) co_return Error{"Peripheral not found"};
    co_return std::shared_ptr<ble::Peripheral>(std::make_shared<SimPeripheral>(world_, d));
  }

 private:
  std::shared_ptr<SimWorld> world_;
  const std::uint64_t generation_;
};

class SimCentral final : public ble::BleCentral {
 public:
  explicit SimCentral(std::shared_ptr<SimWorld> world) : world_(std::move(world)) {}

  asio::awaitable<Result<std::vector<std::shared_ptr<ble::Adapter>>>> adapters() override {
    const OpRecord rec{Op::Adapters, 0};
    if (auto st = co_await world_->begin(rec); !st) co_return st.error();
    std::vector<std::shared_ptr<ble::Adapter>> out;
    // An absent adapter gives an empty list, not an error.
    if (world_->adapter_present()) out.push_back(std::make_shared<SimAdapter>(world_));
    co_return out;
  }

 private:
  std::shared_ptr<SimWorld> world_;
};

class SimOsLink final : public ble::OsLink {
 public:
  // The world owns this link through os_link_, so the link holds the world only weakly. A strong
  // pointer here would form a cycle.
  explicit SimOsLink(std::weak_ptr<SimWorld> world) : world_(std::move(world)) {}
  asio::awaitable<Status> force_disconnect(std::uint64_t address) override {
    auto world = world_.lock();
    // Once the world is gone, force_disconnect answers Ok without recording anything.
    if (!world) co_return Ok{};
    const OpRecord rec{Op::ForceDisconnect, address};
    co_return co_await world->begin(rec);
  }

 private:
  std::weak_ptr<SimWorld> world_;
};

}  // namespace

SimWorld::SimWorld(async::Clock& clock) : clock_(clock) {}

// The world is owned by a shared_ptr before the link is made, because both the weak reference here
// and backend()'s shared_from_this need that ownership.
std::shared_ptr<SimWorld> SimWorld::create(async::Clock& clock) {
  auto w = std::shared_ptr<SimWorld>(new SimWorld(clock));
  w->os_link_ = std::make_shared<SimOsLink>(w);
  return w;
}

ble::Backend SimWorld::backend() {
  auto self = shared_from_this();
  return ble::Backend{
      [self]() -> Result<std::shared_ptr<ble::BleCentral>> {
        std::lock_guard lock(self->mutex);
        self->record_.push_back({Op::CreateCentral});
        if (auto it = self->next_failures_.find(Op::CreateCentral); it != self->next_failures_.end()) {
          Error e{it->second};
          self->next_failures_.erase(it);
          return e;
        }
        if (auto it = self->failures_.find(Op::CreateCentral); it != self->failures_.end()) return Error{it->second};
        return std::shared_ptr<ble::BleCentral>(std::make_shared<SimCentral>(self));
      },
      os_link_};
}

// The mutex is released while waiting. The latency comes first, then the hold, and failures are
// read only after both. A fail_next set while a call is held therefore applies to that call. For
// example, with a 50 ms latency and a hold on Read, a read is recorded, sleeps 50 ms, waits for
// release(Read), and then checks failures.
asio::awaitable<Status> SimWorld::begin(const OpRecord& rec) {
  const Op op = rec.op;
  async::Clock::duration latency{};
  std::optional<async::OneShot<int>::Receiver> gate;
  {
    std::lock_guard lock(mutex);
    record_.push_back(rec);
    if (auto it = latencies_.find(op); it != latencies_.end()) latency = it->second;
    if (auto it = holds_.find(op); it != holds_.end()) {
      // Each held call gets its own one-shot. release() fires all those that were gathered up to
      // then.
      auto [tx, rx] = async::OneShot<int>::make();
      it->second.push_back(std::move(tx));
      gate = std::move(rx);
    }
  }
  if (latency.count() > 0) co_await clock_.sleep_for(latency);
  if (gate) co_await gate->receive();
  std::lock_guard lock(mutex);
  // A one-shot failure is used up by the first call of that Op to reach this point. A standing
  // failure applies to every call until clear_failures().
  if (auto it = next_failures_.find(op); it != next_failures_.end()) {
    Error e{it->second};
    next_failures_.erase(it);
    co_return e;
  }
  if (auto it = failures_.find(op); it != failures_.end()) co_return Error{it->second};
  co_return Ok{};
}

void SimWorld::set_adapter_present(bool present) {
  std::lock_guard lock(mutex);
  adapter_present_ = present;
}

void SimWorld::lose_adapters() {
  std::lock_guard lock(mutex);
  // Handles made before this compare unequal to the new generation and report lost().
  ++adapter_generation_;
}

std::uint64_t SimWorld::adapter_generation() const {
  std::lock_guard lock(mutex);
  return adapter_generation_;
}

bool SimWorld::adapter_present() const {
  std::lock_guard lock(mutex);
  return adapter_present_;
}

bool SimWorld::scanning() const {
  std::lock_guard lock(mutex);
  return scanning_;
}

void SimWorld::set_scanning(bool on) {
  std::lock_guard lock(mutex);
  scanning_ = on;
}

void SimWorld::add_device(SimDeviceSpec schema) {
  std::lock_guard lock(mutex);
  // A device with the same address is replaced, which keeps addresses unique. Handles made earlier
  // keep the old Device, and they no longer see scripting changes made through the world.
  std::erase_if(devices_, [&](const auto& d) { return d->schema.address == schema.address; });
  devices_.push_back(std::make_shared<Device>(std::move(schema)));
}

void SimWorld::remove_device(std::uint64_t address) {
  std::lock_guard lock(mutex);
  // Handles already made keep the removed Device alive and can go on using it.
  std::erase_if(devices_, [&](const auto& d) { return d->schema.address == address; });
}

// Nothing is reported while not scanning, or for an unknown address. The event is published after
// the mutex is released.
void SimWorld::advertise(std::uint64_t address) {
  ble::CentralEvent ev;
  {
    std::lock_guard lock(mutex);
    if (!scanning_) return;
    auto it = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d->schema.address == address; });
    if (it == devices_.end()) return;
    ev.kind = (*it)->announced ? ble::CentralEvent::Kind::DeviceUpdated : ble::CentralEvent::Kind::DeviceDiscovered;
    (*it)->announced = true;
    ev.id = address;
  }
  adapter_events_->publish(ev);
}

// The new RSSI is seen by later properties() calls. It publishes no event.
void SimWorld::set_rssi(std::uint64_t address, std::optional<std::int16_t> rssi) {
  std::lock_guard lock(mutex);
  for (auto& d : devices_)
    if (d->schema.address == address) d->schema.rssi = rssi;
}

// Unlinks and unsubscribes the device. Reachability is only ever cleared here, never restored. The
// device's broadcasts are gathered under the mutex and ended only after it is released.
void SimWorld::drop_link(std::uint64_t address, bool unreachable) {
  std::vector<std::shared_ptr<ble::Broadcast<ble::Notification>>> ended;
  {
    std::lock_guard lock(mutex);
    for (auto& d : devices_) {
      if (d->schema.address != address) continue;
      d->linked = false;
      d->subscribed.clear();
      if (unreachable) d->reachable = false;
      ended.push_back(d->notifications);
    }
  }
  for (auto& n : ended) n->end_current();  // a lost link ends the notification streams, as on BlueZ
}

void SimWorld::set_reachable(std::uint64_t address, bool reachable) {
  std::lock_guard lock(mutex);
  for (auto& d : devices_)
    if (d->schema.address == address) d->reachable = reachable;
}

bool SimWorld::is_linked(std::uint64_t address) const {
  std::lock_guard lock(mutex);
  for (auto& d : devices_)
    if (d->schema.address == address) return d->linked;
  return false;
}

// A value for a device that is unlinked, unknown or not subscribed to the UUID is silently
// dropped.
void SimWorld::notify(std::uint64_t address, const ble::Uuid& characteristic, Bytes value) {
  std::shared_ptr<ble::Broadcast<ble::Notification>> target;
  {
    std::lock_guard lock(mutex);
    for (auto& d : devices_) {
      if (d->schema.address == address && d->linked && d->subscribed.count(characteristic)) target = d->notifications;
    }
  }
  if (target) target->publish(ble::Notification{characteristic, std::move(value)});
}

bool SimWorld::is_subscribed(std::uint64_t address, const ble::Uuid& characteristic) const {
  std::lock_guard lock(mutex);
  for (auto& d : devices_)
    if (d->schema.address == address) return d->subscribed.count(characteristic) > 0;
  return false;
}

// An unknown device or characteristic gives empty Bytes, which cannot be told from an empty value.
Bytes SimWorld::value_of(std::uint64_t address, const ble::Uuid& characteristic) const {
  std::lock_guard lock(mutex);
  for (auto& d : devices_)
    if (d->schema.address == address)
      if (auto* c = d->characteristic_by_uuid(characteristic)) return c->value;
  return {};
}

// Every characteristic with the UUID is not updated, only the first one, matching the lookup used
// by value_of().
void SimWorld::set_value(std::uint64_t address, const ble::Uuid& characteristic, Bytes value) {
  std::lock_guard lock(mutex);
  for (auto& d : devices_)
    if (d->schema.address == address)
      if (auto* c = d->characteristic_by_uuid(characteristic)) c->value = value;
}

// A standing failure applies to every later call of op until cleared. fail_next, below, applies to
// the next call only. Each replaces any earlier text for the same op.
void SimWorld::fail(Op op, std::string text) {
  std::lock_guard lock(mutex);
  failures_[op] = std::move(text);
}

void SimWorld::fail_next(Op op, std::string text) {
  std::lock_guard lock(mutex);
  next_failures_[op] = std::move(text);
}

void SimWorld::clear_failures() {
  std::lock_guard lock(mutex);
  failures_.clear();
  next_failures_.clear();
}

void SimWorld::set_latency(Op op, async::Clock::duration d) {
  std::lock_guard lock(mutex);
  latencies_[op] = d;
}

// operator[] creates an empty waiting list, which is enough to make each later begin() of op wait.
// Holding an already held op changes nothing.
void SimWorld::hold(Op op) {
  std::lock_guard lock(mutex);
  holds_[op];
}

// Removes the hold so that later calls pass, then wakes the waiting calls outside the mutex, since
// each woken call takes the mutex again in begin().
void SimWorld::release(Op op) {
  std::vector<async::OneShot<int>::Sender> senders;
  {
    std::lock_guard lock(mutex);
    auto it = holds_.find(op);
    if (it == holds_.end()) return;
    senders = std::move(it->second);
    holds_.erase(it);
  }
  for (auto& s : senders) s.send(0);
}

// Counts the calls of op waiting on the hold now, or 0 when it is not held.
std::size_t SimWorld::held_count(Op op) const {
  std::lock_guard lock(mutex);
  auto it = holds_.find(op);
  return it == holds_.end() ? 0 : it->second.size();
}

// Returns a copy, so the caller can read it while operations keep recording.
std::vector<OpRecord> SimWorld::record() const {
  std::lock_guard lock(mutex);
  return record_;
}

std::vector<OpRecord> SimWorld::record_of(Op op) const {
  std::lock_guard lock(mutex);
  std::vector<OpRecord> out;
  for (const auto& r : record_)
    if (r.op == op) out.push_back(r);
  return out;
}

void SimWorld::clear_record() {
  std::lock_guard lock(mutex);
  record_.clear();
}

// Returns the first device with the address. add_device keeps addresses unique, so there is at
// most one.
std::shared_ptr<SimWorld::Device> SimWorld::device(std::uint64_t address) const {
  std::lock_guard lock(mutex);
  for (auto& d : devices_)
    if (d->schema.address == address) return d;
  return nullptr;
}

std::vector<std::shared_ptr<SimWorld::Device>> SimWorld::devices() const {
  std::lock_guard lock(mutex);
  return devices_;
}

}  // namespace sluice::platform::sim
