// The BlueZ backend against the BlueZ-compatible service on a private bus.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <thread>

#include "async/clock.hpp"
#include "async/deadline.hpp"
#include "platform/bluez/bluez_backend.hpp"
#include "platform/bluez/core.hpp"
#include "sim_service.hpp"

namespace ble = sluice::platform::ble;
namespace bluez = sluice::platform::bluez;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// The profile below gives this device an advertised name and services, gives kNameless only an
// address and RSSI, and marks kClassic as a BR/EDR device, which the LE scan must never report.
const std::string kInstr = "C4:5B:BE:12:03:7F";
const std::string kNameless = "11:22:33:44:55:66";
const std::string kClassic = "AA:BB:CC:00:00:01";
// Both kSvc and kSvc2 hold a characteristic with the same UUID kStream, so a characteristic can
// only be picked out by its service and its own UUID together, as chrc does.
const std::string kSvc = "00005300-0000-1000-8000-00805f9b34fb";
const std::string kSvc2 = "00005301-0000-1000-8000-00805f9b34fb";
const std::string kStream = "00005310-0000-1000-8000-00805f9b34fb";
const std::string kCmd = "00005311-0000-1000-8000-00805f9b34fb";
const std::string kInd = "00005312-0000-1000-8000-00805f9b34fb";
// The profile writes these two descriptors as "2902" and "2901"; the test of discovered
// descriptors expects them to compare equal to these full forms.
const std::string kUserDesc = "00002901-0000-1000-8000-00805f9b34fb";
const std::string kCccd = "00002902-0000-1000-8000-00805f9b34fb";

// Takes the parsed UUID straight out of the parse result without checking it, so this is only for
// the fixed constants above.
ble::Uuid uuid(const std::string& text) { return std::get<0>(ble::Uuid::parse(text)); }
// Dereferences the parse result unchecked, so the text must be a valid address such as the
// constants above.
std::uint64_t addr(const std::string& text) { return *bluez::parse_address(text); }

// On kSvc, the stream characteristic starts at 0a0b with a CCCD and a user description of 0x41,
// the command characteristic has no value, and the indicate one holds 77. The kSvc2 stream's flags
// mix ones with property bits and ones without, for the bit test.
json instrument() {
  return {{"address", kInstr},
          {"name", "TARN-0042"},
          {"rssi", -60},
          {"uuids", {kSvc}},
          {"services",
           {{{"uuid", kSvc},
             {"characteristics",
              {{{"uuid", kStream},
                {"flags", {"read", "notify"}},
                {"value", "0a0b"},
                {"descriptors", {{{"uuid", "2902"}, {"value", "0000"}}, {{"uuid", "2901"}, {"value", "41"}}}}},
               {{"uuid", kCmd}, {"flags", {"write", "write-without-response"}}},
               {{"uuid", kInd}, {"flags", {"read", "indicate"}}, {"value", "77"}}}}},
            {{"uuid", kSvc2},
             {"characteristics", {{{"uuid", kStream}, {"flags", {"broadcast", "read", "extended-properties",
                                                                 "reliable-write", "authenticated-signed-writes"}}}}}}}}};
}

// The settings hold the service's timings; for example, 50 ms advertising means several reports
// arrive within the 300 ms waits used below.
json profile() {
  return {{"settings", {{"temporary_timeout_ms", 300}, {"advertising_interval_ms", 50}, {"connect_fail_ms", 100}}},
          {"devices",
           {instrument(), {{"address", kNameless}, {"rssi", -70}},
            {{"address", kClassic}, {"name", "Headset"}, {"rssi", -50}, {"transport", "bredr"}}}}};
}

// Each test gets a new service on the private bus, a backend built from fast_options and one
// thread running io_. The work guard keeps io_.run from returning while nothing is queued.
class BluezBackend : public ::testing::Test {
 protected:
  void SetUp() override { start(profile()); }

  // The old service is destroyed before the new one is made. This is meant to be called once per
  // fixture, because assigning over a thread that is still joinable would terminate the process.
  void start(const json& p, bluez::Options options = fast_options()) {
    sim_.reset();
    sim_ = std::make_unique<sluice::test::SimService>(p);
    backend_ = bluez::make_bluez_backend(options);
    thread_ = std::thread([this] { io_.run(); });
  }

  // These bounds show up in error texts checked below: 2000 ms in the re-lookup failure and 1500
  // ms in the ReadValue time-out.
  static bluez::Options fast_options() {
    bluez::Options o;
    o.relookup_timeout = 2000ms;
    o.gatt_timeout = 1500ms;
    o.call_timeout = 3000ms;
    o.resolve_timeout = 3000ms;
    o.connect_timeout = 3000ms;
    return o;
  }

  // The guard is dropped and io_ stopped before the join, so run() can return. The backend and
  // then the service are only destroyed once no handler can touch them from the io thread.
  void TearDown() override {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    backend_ = {};
    sim_.reset();
  }

  template <typename T>
  T run(asio::awaitable<T> op, std::chrono::seconds bound = 20s) {
    // Wrapped in an optional: use_future needs a default-constructible result.
    auto wrapped = [](asio::awaitable<T> inner) -> asio::awaitable<std::optional<T>> { co_return co_await std::move(inner); };
    // The operation runs on the io thread while the test thread blocks on the future. An exception
    // thrown inside the coroutine comes back out of f.get().
    auto f = asio::co_spawn(io_, wrapped(std::move(op)), asio::use_future);
    // A hung operation fails the test with an exception after the bound, instead of blocking it
    // for good.
    if (f.wait_for(bound) != std::future_status::ready) throw std::runtime_error("operation did not finish");
    return *f.get();
  }

  // adapter() expects exactly one adapter; with none, at(0) throws.
  std::shared_ptr<ble::Adapter> adapter() {
    auto central = backend_.create_central();
    EXPECT_TRUE(central.ok());
    auto list = run(central.value()->adapters());
    EXPECT_TRUE(list.ok()) << list.error().text;
    EXPECT_EQ(list.value().size(), 1u);
    return list.value().at(0);
  }

  // The next event of `stream` within `bound`, or nothing.
  template <typename T>
  std::optional<T> next(const std::shared_ptr<ble::Stream<T>>& stream, std::chrono::milliseconds bound = 3000ms) {
    // When with_timeout yields an empty result, the caller gets nullopt; otherwise the stream's
    // next event is returned.
    return run([](std::shared_ptr<ble::Stream<T>> s, std::chrono::milliseconds b) -> asio::awaitable<std::optional<T>> {
      sluice::async::SteadyClock clock;
      auto pending = sluice::async::with_timeout(clock, b, s->next());  // no temporaries across the co_await
      auto r = co_await std::move(pending);
      if (!r) co_return std::nullopt;
      co_return *r;
    }(stream, bound));
  }

  // Scans until the instrument is known, connects and discovers it.
  std::shared_ptr<ble::Peripheral> connected(const std::shared_ptr<ble::Adapter>& a) {
    EXPECT_TRUE(run(a->start_scan({})).ok());
    // Waits until the service has a BlueZ object for the instrument, so the lookup by address that
    // follows can find it.
    EXPECT_TRUE(sim_->wait_state([](const json& s) { return s["devices"][kInstr]["object"].get<bool>(); }));
    auto p = run(a->peripheral(addr(kInstr)));
    EXPECT_TRUE(p.ok()) << p.error().text;
    auto c = run(p.value()->connect());
    EXPECT_TRUE(c.ok()) << c.error().text;
    auto d = run(p.value()->discover_services());
    EXPECT_TRUE(d.ok()) << d.error().text;
    return p.value();
  }

  // Returns a copy of the first characteristic whose service UUID and own UUID both match. It
  // throws when none does, for example when asked for kCmd under kSvc2.
  static ble::Characteristic chrc(const std::vector<ble::Service>& services, const std::string& svc,
                                         const std::string& c) {
    for (auto& s : services)
      if (s.uuid == uuid(svc))
        for (auto& ch : s.characteristics)
          if (ch.uuid == uuid(c)) return ch;
    throw std::runtime_error("no characteristic " + c);
  }

  // Declaration order matters: work_ is initialised from io_, so io_ must come first.
  std::unique_ptr<sluice::test::SimService> sim_;
  ble::Backend backend_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
};

// Each flag ORs in its own bit. For example, read 0x02 and notify 0x10 give 0x12, and broadcast
// 0x01, indicate 0x20, authenticated-signed-writes 0x40 and extended-properties 0x80 give 0xe1.
TEST(BluezFlags, MapToThePropertyBits) {
  struct Case {
    std::vector<std::string> flags;
    std::uint8_t bits;
  } cases[] = {
      {{}, 0},
      {{"read"}, 0x02},
      {{"read", "notify"}, 0x12},
      {{"write-without-response", "write"}, 0x0c},
      {{"broadcast", "indicate", "authenticated-signed-writes", "extended-properties"}, 0xe1},
      // extended properties' own names and permissions have no bit
      {{"reliable-write", "writable-auxiliaries", "encrypt-read", "secure-write"}, 0x00},
  };
  for (auto& c : cases) EXPECT_EQ(bluez::property_bits(c.flags), c.bits);
}

// A link built without a callback answers ok. With a callback, the callback receives the address,
// and any string it returns becomes the error text.
TEST(BluezOsLink, NoOpUnlessAFaultIsSet) {
  asio::io_context io;
  auto run = [&](bluez::BluezOsLink& link) {
    std::optional<ble::Status> out;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
                     auto pending = link.force_disconnect(0xC45BBE12037F);
                     out = co_await std::move(pending);
                   },
                   asio::detached);
    io.run();
    // run() returns once the context is out of work and leaves it stopped. Without restart, the
    // second call would return at once and out would still be empty.
    io.restart();
    return *out;
  };
  bluez::BluezOsLink plain;
  EXPECT_TRUE(run(plain).ok());
  std::uint64_t seen = 0;
  bluez::BluezOsLink failing([&](std::uint64_t a) -> std::optional<std::string> {
    seen = a;
    return "element not found";
  });
  auto r = run(failing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "element not found");
  EXPECT_EQ(seen, 0xC45BBE12037Full);
}

// The scan must report the instrument on every advertisement, never report the BR/EDR device, and
// leave the nameless device without a name.
TEST_F(BluezBackend, ScanReportsRepeatsAndOnlyLeDevicesWithNameFromName) {
  auto a = adapter();
  auto events = run(a->events()).value();
  ASSERT_TRUE(run(a->start_scan({})).ok());
  auto start = sim_->wait_record({{"op", "start_discovery"}});
  ASSERT_FALSE(start.is_null());
  // An empty service list gives an LE-only filter that asks for duplicates and has no UUIDs key at
  // all.
  EXPECT_EQ(start["filter"]["Transport"], "le");
  EXPECT_EQ(start["filter"]["DuplicateData"], true);
  EXPECT_FALSE(start["filter"].contains("UUIDs"));

  int instr_reports = 0;
  bool nameless_seen = false;
  // Reads at most 60 events and stops after four instrument reports. Every event, including ones
  // of other kinds, is checked against the classic device.
  for (int i = 0; i < 60 && instr_reports < 4; ++i) {
    auto e = next(events);
    ASSERT_TRUE(e.has_value());
    EXPECT_NE(e->id, addr(kClassic));
    if (e->kind != ble::CentralEvent::Kind::DeviceDiscovered && e->kind != ble::CentralEvent::Kind::DeviceUpdated)
      continue;
    if (e->id == addr(kInstr)) ++instr_reports;
    if (e->id == addr(kNameless)) nameless_seen = true;
  }
  EXPECT_GE(instr_reports, 4);  // every advertisement, not only the first
  EXPECT_TRUE(nameless_seen);

  auto p = run(a->peripheral(addr(kInstr))).value();
  auto props = run(p->properties()).value();
  ASSERT_TRUE(props.has_value());
  EXPECT_EQ(props->address, addr(kInstr));
  EXPECT_EQ(props->local_name, "TARN-0042");
  ASSERT_TRUE(props->rssi.has_value());
  EXPECT_LE(*props->rssi, -60);
  EXPECT_EQ(props->services, std::vector<ble::Uuid>{uuid(kSvc)});
  auto nameless = run(run(a->peripheral(addr(kNameless))).value()->properties()).value();
  ASSERT_TRUE(nameless.has_value());
  EXPECT_FALSE(nameless->local_name.has_value());  // not the Alias BlueZ makes up

  ASSERT_TRUE(run(a->stop_scan()).ok());
  EXPECT_FALSE(sim_->wait_record({{"op", "stop_discovery"}}).is_null());
  EXPECT_TRUE(run(a->stop_scan()).ok());  // stopping a stopped scan is no error
}

// With a UUID filter, only devices that advertise kSvc get an object. The 300 ms wait gives the
// nameless device several advertising intervals in which to wrongly appear.
TEST_F(BluezBackend, ScanWithAServiceFilterSetsBluezUuidFilter) {
  auto a = adapter();
  ASSERT_TRUE(run(a->start_scan({uuid(kSvc)})).ok());
  auto rec = sim_->wait_record({{"op", "set_discovery_filter"}});
  ASSERT_FALSE(rec.is_null());
  EXPECT_EQ(rec["filter"]["UUIDs"], json::array({kSvc}));
  ASSERT_TRUE(sim_->wait_state([](const json& s) { return s["devices"][kInstr]["object"].get<bool>(); }));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(sim_->call("state")["devices"][kNameless]["object"].get<bool>());
}

// The scan and a second lease with Transport Any share one BlueZ discovery, which is widened to
// "auto" instead of being started again. Discovery stops only when the last lease is released.
TEST_F(BluezBackend, DiscoveryIsSharedAndStoppingTheScanLeavesOtherUsersRunning) {
  auto a = adapter();
  auto owner = bluez::discovery_owner(a);
  ASSERT_NE(owner, nullptr);
  auto events = run(a->events()).value();
  ASSERT_TRUE(run(a->start_scan({})).ok());
  auto glo = run(owner->acquire(bluez::DiscoveryOwner::Transport::Any));
  ASSERT_TRUE(glo.ok()) << glo.error().text;
  EXPECT_EQ(owner->leases(), 2u);
  EXPECT_EQ(sim_->call("state")["filter"]["Transport"], "auto");
  EXPECT_EQ(sim_->records({{"op", "start_discovery"}}).size(), 1u);  // one session, widened

  // BlueZ now finds the BR/EDR device too, but the scan never reports it.
  ASSERT_TRUE(sim_->wait_state([](const json& s) { return s["devices"][kClassic]["object"].get<bool>(); }));
  for (int i = 0; i < 30; ++i) {
    auto e = next(events, 500ms);
    if (!e) break;
    EXPECT_NE(e->id, addr(kClassic));
  }

  ASSERT_TRUE(run(a->stop_scan()).ok());
  EXPECT_TRUE(sim_->call("state")["discovering"].get<bool>());
  EXPECT_TRUE(sim_->records({{"op", "stop_discovery"}}).empty());
  ASSERT_TRUE(run(glo.value()->release()).ok());
  EXPECT_FALSE(sim_->wait_record({{"op", "stop_discovery"}}).is_null());
  EXPECT_FALSE(sim_->call("state")["discovering"].get<bool>());
  EXPECT_EQ(owner->leases(), 0u);
}

// A BlueZ error comes back as its name, a colon and its message, and a failed start leaves the
// lease count at zero.
TEST_F(BluezBackend, AFailingStartAnswersBluezErrorAndHoldsNoLease) {
  auto a = adapter();
  sim_->call("set_fault", {{"action", "start_discovery"},
                           {"fault", {{"error", "org.bluez.Error.NotReady"}, {"message", "Resource Not Ready"}}}});
  auto r = run(a->start_scan({}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "org.bluez.Error.NotReady: Resource Not Ready");
  EXPECT_EQ(bluez::discovery_owner(a)->leases(), 0u);
}

TEST_F(BluezBackend, ServicesCharacteristicsAndDescriptorsWithPropertyBits) {
  auto a = adapter();
  auto p = connected(a);
  EXPECT_TRUE(run(p->is_connected()).value());
  auto services = p->services();
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(chrc(services, kSvc, kStream).properties, ble::prop::kRead | ble::prop::kNotify);
  EXPECT_EQ(chrc(services, kSvc, kCmd).properties, ble::prop::kWrite | ble::prop::kWriteWithoutResponse);
  EXPECT_EQ(chrc(services, kSvc, kInd).properties, ble::prop::kRead | ble::prop::kIndicate);
  // kSvc2's stream gets broadcast 0x01, read 0x02, authenticated-signed-writes 0x40 and
  // extended-properties 0x80, so 0xc3; reliable-write adds no bit.
  EXPECT_EQ(chrc(services, kSvc2, kStream).properties, 0x01 | 0x02 | 0x40 | 0x80);
  EXPECT_EQ(chrc(services, kSvc2, kStream).service_uuid, uuid(kSvc2));
  auto stream = chrc(services, kSvc, kStream);
  std::vector<ble::Uuid> descs;
  for (auto& d : stream.descriptors) {
    EXPECT_EQ(d.characteristic_uuid, uuid(kStream));
    EXPECT_EQ(d.service_uuid, uuid(kSvc));
    descs.push_back(d.uuid);
  }
  std::sort(descs.begin(), descs.end());
  EXPECT_EQ(descs, (std::vector<ble::Uuid>{uuid(kUserDesc), uuid(kCccd)}));
  // Another handle of the same device shares what discovery found.
  EXPECT_EQ(run(a->peripheral(addr(kInstr))).value()->services().size(), 2u);
}

// Discovery before any connect fails with the backend's own text. Once advertising is switched
// off, connect fails with the BlueZ error instead.
TEST_F(BluezBackend, ConnectFailuresAndDiscoveryWithoutLink) {
  auto a = adapter();
  ASSERT_TRUE(run(a->start_scan({})).ok());
  ASSERT_TRUE(sim_->wait_state([](const json& s) { return s["devices"][kInstr]["object"].get<bool>(); }));
  auto p = run(a->peripheral(addr(kInstr))).value();
  auto d = run(p->discover_services());
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().text, "device C4:5B:BE:12:03:7F is not connected");
  sim_->call("set_advertising", {{"address", kInstr}, {"on", false}});
  auto c = run(p->connect());
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().text, "org.bluez.Error.Failed: le-connection-abort-by-local");
  EXPECT_FALSE(run(p->is_connected()).value());
}

TEST_F(BluezBackend, ReadWritesAndDescriptors) {
  auto a = adapter();
  auto p = connected(a);
  auto services = p->services();
  auto notes = run(p->notifications()).value();
  ASSERT_TRUE(run(p->subscribe(chrc(services, kSvc, kStream))).ok());

  auto r = run(p->read(chrc(services, kSvc, kStream)));
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r.value(), (ble::Bytes{0x0a, 0x0b}));
  EXPECT_FALSE(next(notes, 400ms).has_value());  // BlueZ's Value change of a read is no notification

  auto cmd = chrc(services, kSvc, kCmd);
  struct Case {
    ble::WriteType type;
    const char* recorded;
  } cases[] = {{ble::WriteType::WithResponse, "request"}, {ble::WriteType::WithoutResponse, "command"}};
  for (auto& c : cases) {
    sim_->call("clear_records");
    ASSERT_TRUE(run(p->write(cmd, {0x01, 0x02}, c.type)).ok());
    auto rec = sim_->wait_record({{"op", "write"}, {"char", kCmd}});
    ASSERT_FALSE(rec.is_null());
    EXPECT_EQ(rec["type"], c.recorded);
    EXPECT_EQ(rec["value"], "0102");
  }
  // An empty write with response is accepted and leaves the stored value empty.
  ASSERT_TRUE(run(p->write(cmd, {}, ble::WriteType::WithResponse)).ok());
  EXPECT_EQ(sim_->call("get_value", {{"address", kInstr}, {"char", kCmd}}), "");

  // The stream characteristic has no write flags, so this write is rejected with BlueZ's
  // NotSupported error.
  auto w = run(p->write(chrc(services, kSvc, kStream), {0x01}, ble::WriteType::WithoutResponse));
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().text, "org.bluez.Error.NotSupported: Operation is not supported");

  auto stream_descriptors = chrc(services, kSvc, kStream).descriptors;
  // user points into the local copy stream_descriptors, which lives until the end of the test.
  const ble::Descriptor* user = nullptr;
  for (auto& d : stream_descriptors)
    if (d.uuid == uuid(kUserDesc)) user = &d;
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(run(p->read_descriptor(*user)).value(), ble::Bytes{0x41});
  ASSERT_TRUE(run(p->write_descriptor(*user, {0x42, 0x43})).ok());
  EXPECT_EQ(run(p->read_descriptor(*user)).value(), (ble::Bytes{0x42, 0x43}));
  EXPECT_FALSE(sim_->wait_record({{"op", "write_descriptor"}, {"value", "4243"}}).is_null());
}

// Every notification stream of the peripheral gets each value, the empty one included. A second
// subscribe must not open a second AcquireNotify session.
TEST_F(BluezBackend, NotificationsThroughAcquireNotify) {
  auto a = adapter();
  auto p = connected(a);
  auto stream = chrc(p->services(), kSvc, kStream);
  auto first = run(p->notifications()).value();
  auto second = run(p->notifications()).value();
  ASSERT_TRUE(run(p->subscribe(stream)).ok());
  ASSERT_TRUE(run(p->subscribe(stream)).ok());  // again: still one session
  EXPECT_EQ(sim_->records({{"op", "notify_switch"}, {"on", true}, {"via", "acquire"}}).size(), 1u);

  // The service answers "acquire" when it delivers the value through the acquired session. Once
  // unsubscribed, it answers null, because nothing is listening.
  for (const char* value : {"cafe", "", "01"}) {
    EXPECT_EQ(sim_->call("notify", {{"address", kInstr}, {"char", kStream}, {"service", kSvc}, {"value", value}}),
              "acquire");
  }
  for (auto& s : {first, second}) {
    for (ble::Bytes want : {ble::Bytes{0xca, 0xfe}, ble::Bytes{}, ble::Bytes{0x01}}) {
      auto n = next(s);
      ASSERT_TRUE(n.has_value());
      EXPECT_EQ(n->characteristic, uuid(kStream));
      EXPECT_EQ(n->value, want);
    }
  }

  ASSERT_TRUE(run(p->unsubscribe(stream)).ok());
  EXPECT_FALSE(sim_->wait_record({{"op", "notify_switch"}, {"on", false}, {"via", "acquire"}}).is_null());
  EXPECT_TRUE(sim_->call("notify", {{"address", kInstr}, {"char", kStream}, {"service", kSvc}, {"value", "02"}}).is_null());
  EXPECT_FALSE(next(first, 300ms).has_value());
}

// A characteristic with indicate but no notify is subscribed through StartNotify. A read's new
// value must not appear in the stream, but an indication carrying the same value must.
TEST_F(BluezBackend, IndicateOnlyCharacteristicsUseStartNotifyAndReadsStayOutOfTheStream) {
  auto a = adapter();
  auto p = connected(a);
  auto ind = chrc(p->services(), kSvc, kInd);
  auto notes = run(p->notifications()).value();
  ASSERT_TRUE(run(p->subscribe(ind)).ok());
  EXPECT_FALSE(sim_->wait_record({{"op", "notify_switch"}, {"char", kInd}, {"on", true}, {"via", "start"}}).is_null());

  EXPECT_EQ(run(p->read(ind)).value(), ble::Bytes{0x77});
  EXPECT_FALSE(next(notes, 400ms).has_value());
  // An indication that repeats the value just read is still an indication.
  EXPECT_EQ(sim_->call("notify", {{"address", kInstr}, {"char", kInd}, {"value", "77"}}), "start");
  auto n = next(notes);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n->characteristic, uuid(kInd));
  EXPECT_EQ(n->value, ble::Bytes{0x77});

  ASSERT_TRUE(run(p->unsubscribe(ind)).ok());
  EXPECT_FALSE(sim_->wait_record({{"op", "notify_switch"}, {"char", kInd}, {"on", false}}).is_null());
}

// Loss of the link shows up as a DeviceDisconnected event for the instrument within 200 events. It
// also ends the notification stream and makes later reads fail.
TEST_F(BluezBackend, LinkLossIsSeenAndEndsTheNotificationStream) {
  auto a = adapter();
  auto events = run(a->events()).value();
  auto p = connected(a);
  auto notes = run(p->notifications()).value();
  ASSERT_TRUE(run(p->subscribe(chrc(p->services(), kSvc, kStream))).ok());
  sim_->call("drop_link", {{"address", kInstr}});
  bool disconnected = false;
  for (int i = 0; i < 200 && !disconnected; ++i) {
    auto e = next(events);
    ASSERT_TRUE(e.has_value());
    disconnected = e->kind == ble::CentralEvent::Kind::DeviceDisconnected && e->id == addr(kInstr);
  }
  EXPECT_TRUE(disconnected);
  EXPECT_FALSE(run(p->is_connected()).value());
  EXPECT_FALSE(next(notes).has_value());  // ended
  auto r = run(p->read(chrc(p->services(), kSvc, kStream)));
  EXPECT_FALSE(r.ok());
}

// A lookup by id never starts a discovery, whereas connect runs a discovery bounded by
// relookup_timeout and stops it afterwards, whether the device is found or not.
TEST_F(BluezBackend, AVanishedDeviceIsFoundAgainByABoundedLeDiscoveryWhenItIsConnected) {
  auto a = adapter();
  auto p = connected(a);
  ASSERT_TRUE(run(a->stop_scan()).ok());
  // The device goes away: the link drops and BlueZ forgets the unpaired device.
  sim_->call("remove_device", {{"address", kInstr}});
  ASSERT_TRUE(sim_->wait_state([](const json& s) { return !s["devices"].contains(kInstr); }));
  EXPECT_FALSE(run(p->is_connected()).value());

  // A lookup by id looks for nothing: it answers a handle with no properties, and BlueZ is asked for no
  // discovery.
  sim_->call("clear_records");
  auto handle = run(a->peripheral(addr(kInstr)));
  ASSERT_TRUE(handle.ok()) << handle.error().text;
  EXPECT_FALSE(run(handle.value()->properties()).value().has_value());
  EXPECT_TRUE(sim_->records({{"op", "start_discovery"}}).empty());

  // Connecting looks for it; still away, the re-lookup gives up after its bound.
  auto t0 = std::chrono::steady_clock::now();
  auto gone = run(p->connect());
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().text, "device C4:5B:BE:12:03:7F not found by a 2000 ms LE discovery");
  // 1900 ms leaves 100 ms of slack below the 2000 ms relookup_timeout.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1900ms);
  EXPECT_FALSE(sim_->records({{"op", "start_discovery"}}).empty());
  EXPECT_FALSE(sim_->call("state")["discovering"].get<bool>());

  // Back: connecting discovers it and connects the old handle again.
  sim_->call("add_device", {{"device", instrument()}});
  auto c = run(p->connect());
  ASSERT_TRUE(c.ok()) << c.error().text;
  EXPECT_FALSE(sim_->call("state")["discovering"].get<bool>());  // the re-lookup's discovery ended
  EXPECT_TRUE(run(p->is_connected()).value());
  // Records accumulate from the clear above. The failed connect made no connect call, so exactly
  // one means the re-found device was connected once.
  EXPECT_EQ(sim_->records({{"op", "connect"}, {"address", kInstr}}).size(), 1u);
}

// A hung read ends at gatt_timeout, and the error names the BlueZ method and the 1500 ms bound.
TEST_F(BluezBackend, CallsThatBluezNeverAnswersEndAtTheirTimeOut) {
  auto a = adapter();
  auto p = connected(a);
  sim_->call("set_fault", {{"address", kInstr}, {"action", "read"}, {"fault", {{"hang", true}}}});
  auto r = run(p->read(chrc(p->services(), kSvc, kStream)));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "BlueZ did not answer ReadValue within 1500 ms");
}

// Disconnect must reach the service as a disconnect call, and afterwards is_connected answers
// false.
TEST_F(BluezBackend, DisconnectClosesTheLink) {
  auto a = adapter();
  auto p = connected(a);
  ASSERT_TRUE(run(p->disconnect()).ok());
  EXPECT_FALSE(sim_->wait_record({{"op", "disconnect"}, {"address", kInstr}}).is_null());
  EXPECT_FALSE(run(p->is_connected()).value());
}

// The profile has no adapter and no devices, and SetUp is overridden so the base profile is never
// started.
class BluezNoAdapter : public BluezBackend {
 protected:
  void SetUp() override { start({{"adapter", nullptr}, {"devices", json::array()}}); }
};

// With no adapter, listing adapters is still ok and gives an empty list.
TEST_F(BluezNoAdapter, ListsNoAdapter) {
  auto central = backend_.create_central();
  ASSERT_TRUE(central.ok());
  auto list = run(central.value()->adapters());
  ASSERT_TRUE(list.ok()) << list.error().text;
  EXPECT_TRUE(list.value().empty());
}

}  // namespace
