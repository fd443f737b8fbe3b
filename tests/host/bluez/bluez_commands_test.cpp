// The host's Bluetooth LE commands on the BlueZ backend, against the BlueZ-compatible service on a private bus:
// what the commands answer when BlueZ or the bus itself goes away, and what a stale device id may not hold up.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstdio>
#include <future>
#include <thread>

#include "../mdns/recording_sink.hpp"
#include "ble/ble_commands.hpp"
#include "platform/bluez/bluez_backend.hpp"
#include "sim_service.hpp"

namespace bluez = sluice::platform::bluez;
using sluice::commands::CommandError;
using sluice::commands::CommandResult;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kInstr = "C4:5B:BE:12:03:7F";
const std::string kOther = "D0:5B:BE:00:00:02";
const std::string kDual = "DD:5B:BE:00:00:03";
const std::string kSvc = "00005300-0000-1000-8000-00805f9b34fb";
const std::string kStream = "00005310-0000-1000-8000-00805f9b34fb";

json peripheral(const std::string& address, const std::string& name, const std::string& value) {
  json characteristic = {{"uuid", kStream}, {"flags", {"read", "notify"}}, {"value", value}};
  json service = {{"uuid", kSvc}, {"characteristics", json::array({characteristic})}};
  return {{"address", address}, {"name", name}, {"rssi", -60}, {"uuids", {kSvc}}, {"services", json::array({service})}};
}

json profile() {
  auto dual = peripheral(kDual, "Dual-7", "dd");
  dual["transport"] = "dual";  // BlueZ knows its Class of Device as well
  return {{"settings", {{"temporary_timeout_ms", 300}, {"advertising_interval_ms", 50}, {"connect_fail_ms", 100}}},
          {"devices", {peripheral(kInstr, "TARN-0042", "0a0b"), peripheral(kOther, "TARN-0043", "0c0d"), dual}}};
}

class BluezCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<sluice::test::SimService>(profile());
    bluez::Options o;
    o.relookup_timeout = 5000ms;
    o.gatt_timeout = 20000ms;  // far beyond every bound below: an answer within them is not the time-out's
    o.call_timeout = 3000ms;
    o.resolve_timeout = 3000ms;
    o.connect_timeout = 5000ms;
    options_ = o;
  }

  // The backend is made once the test has chosen its options.
  void start_backend() {
    state_.backend = bluez::make_bluez_backend(options_);
    thread_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    // Stop the device tasks first: they hold the backend's objects.
    if (thread_.joinable()) {
      auto stop = [](sluice::ble::BleState& s) -> asio::awaitable<std::optional<int>> {
        for (auto* tasks : {s.notify_tasks.get(), s.watch_tasks.get()}) {
          auto map = co_await tasks->lock();
          for (auto& [k, v] : *map) v.value.abort();
        }
        auto slot = co_await s.scan_task_slot.lock();
        if (slot->has_value()) (*slot)->abort();
        co_return 0;
      };
      (void)asio::co_spawn(io_, stop(state_), asio::use_future).wait_for(10s);
    }
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    sim_.reset();
  }

  using Answer = std::future<std::optional<CommandResult>>;

  // Starts a command as a task of its own; its answer comes through the future.
  Answer start(asio::awaitable<CommandResult> command) {
    auto wrapped = [](asio::awaitable<CommandResult> inner) -> asio::awaitable<std::optional<CommandResult>> {
      co_return co_await std::move(inner);
    };
    return asio::co_spawn(io_, wrapped(std::move(command)), asio::use_future);
  }

  CommandResult answer(Answer& pending, std::chrono::milliseconds bound = 20s) {
    if (pending.wait_for(bound) != std::future_status::ready) return CommandError{"<no answer within the bound>"};
    return *pending.get();
  }
  CommandResult run(asio::awaitable<CommandResult> command, std::chrono::milliseconds bound = 20s) {
    auto pending = start(std::move(command));
    return answer(pending, bound);
  }

  static std::string error_of(const CommandResult& r) {
    auto* e = std::get_if<CommandError>(&r);
    return e ? e->text : "<no error: " + std::get<nlohmann::ordered_json>(r).dump() + ">";
  }
  static json value_of(const CommandResult& r) {
    auto* e = std::get_if<CommandError>(&r);
    return e ? json("<error: " + e->text + ">") : json(std::get<nlohmann::ordered_json>(r));
  }

  static auto scan_of(const std::string& id) {
    return [id](const json& payload) { return payload.value("id", "") == id; };
  }
  bool scanned(const std::string& id, std::chrono::milliseconds bound = 10s) {
    return !sink_.wait_for_event("ble://scan", scan_of(id), bound).event.empty();
  }

  // Scans until `id` is reported, then connects and discovers it.
  void connect(const std::string& id) {
    ASSERT_EQ(value_of(run(sluice::ble::ble_scan(state_, sink_, {}))), nullptr);
    ASSERT_TRUE(scanned(id));
    ASSERT_EQ(value_of(run(sluice::ble::ble_connect(state_, sink_, id))), nullptr);
    ASSERT_EQ(value_of(run(sluice::ble::ble_discover(state_, id))), nullptr);
  }

  // The device leaves for good and BlueZ drops its object, while nothing scans that could find it again; the
  // host still knows its id.
  void forget(const std::string& id) {
    ASSERT_EQ(value_of(run(sluice::ble::ble_stop_scan(state_))), nullptr);
    sim_->call("remove_device", {{"address", id}});
    ASSERT_TRUE(sim_->wait_state([&](const json& s) { return !s["devices"].contains(id); }));
    // A round trip to BlueZ after the object went: its removal has reached the backend too.
    ASSERT_EQ(value_of(run(sluice::ble::ble_scan(state_, sink_, {}))), nullptr);
    ASSERT_EQ(value_of(run(sluice::ble::ble_stop_scan(state_))), nullptr);
  }

  asio::awaitable<CommandResult> read(const std::string& id) { return sluice::ble::ble_read(state_, id, kSvc, kStream); }

  bool gatt_lock_held(std::chrono::milliseconds bound = 5s) {
    return sluice::mdns::test::eventually([&] { return state_.gatt_lock->is_locked(); }, bound);
  }

  // Declaration order: the state (its task handles hold strands of io_) goes before the context and the sink.
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  sluice::mdns::test::RecordingSink sink_;
  std::unique_ptr<sluice::test::SimService> sim_;
  bluez::Options options_;
  sluice::ble::BleState state_;
  std::thread thread_;
};

TEST_F(BluezCommands, ADualModeDeviceHeardOverLeIsReportedByTheScan) {
  start_backend();
  ASSERT_EQ(value_of(run(sluice::ble::ble_scan(state_, sink_, {kSvc}))), nullptr);
  EXPECT_TRUE(scanned(kInstr));
  const auto dual = sink_.wait_for_event("ble://scan", scan_of(kDual), 10s);
  ASSERT_FALSE(dual.event.empty()) << "the dual-mode device was never reported";
  EXPECT_EQ(dual.payload.dump(), R"({"id":"DD:5B:BE:00:00:03","name":"Dual-7","rssi":-60,"services":[")" + kSvc + R"("]})");
}

// A device BlueZ dropped is still known by its id. A GATT operation on it holds the GATT lock only for its
// lookups, never for a discovery that looks for the device: another device's read is not held up.
TEST_F(BluezCommands, AStaleIdDoesNotHoldUpAnotherDevicesRead) {
  options_.relookup_timeout = 60000ms;  // a lookup that waited for it could not end before the bound below
  start_backend();
  connect(kOther);
  ASSERT_TRUE(scanned(kInstr));
  forget(kInstr);

  const auto t0 = std::chrono::steady_clock::now();
  auto stale = start(read(kInstr));    // first in line for the GATT lock
  auto healthy = start(read(kOther));  // waits for it
  const auto other = answer(healthy, 10s);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(value_of(other), "DA0=");
  EXPECT_NE(error_of(answer(stale, 1s)), "<no answer within the bound>");
  std::printf("[figure] another device's ble_read behind a stale id: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
}

// The bus daemon dies while a read is in flight, another waits for the GATT lock and a connection looks for a
// device BlueZ dropped: all three answer, the device is reported gone, and once a bus is back a connection is
// made on a new bus connection.
TEST_F(BluezCommands, ALostBusAnswersEveryCallAndTheNextConnectUsesANewConnection) {
  options_.relookup_timeout = 60000ms;  // the looking connection can only answer through the lost bus
  start_backend();
  connect(kInstr);
  ASSERT_TRUE(scanned(kOther));
  forget(kOther);
  sim_->call("clear_records");
  auto looking = start(sluice::ble::ble_connect(state_, sink_, kOther));
  ASSERT_FALSE(sim_->wait_record({{"op", "start_discovery"}}).is_null());  // its discovery runs
  sim_->call("set_fault", {{"address", kInstr}, {"action", "read"}, {"fault", {{"hang", true}}}});
  auto in_flight = start(read(kInstr));
  ASSERT_TRUE(gatt_lock_held());
  auto queued = start(read(kInstr));

  sim_->kill_bus();
  EXPECT_EQ(error_of(answer(in_flight, 10s)), "the BlueZ connection is closed");
  // The queued read looks the device up after the in-flight one answered: on the lost connection, or (once the
  // connection is known lost) on a new one, which cannot be made while the bus is away.
  const auto queued_error = error_of(answer(queued, 10s));
  EXPECT_TRUE(queued_error == "the BlueZ connection is closed" ||
              queued_error.rfind("cannot reach the system D-Bus: ", 0) == 0)
      << queued_error;
  EXPECT_EQ(error_of(answer(looking, 10s)), "the BlueZ connection is closed");
  EXPECT_FALSE(state_.gatt_lock->is_locked());
  // The watcher finds the link gone (about 2 s) and cleans up.
  EXPECT_FALSE(sink_.wait_for_event("ble://disconnect", [](const json& p) { return p.value("deviceId", "") == kInstr; },
                                    10s)
                   .event.empty());
  EXPECT_EQ(error_of(run(sluice::ble::ble_scan(state_, sink_, {}))).find("cannot reach the system D-Bus"), 0u);

  sim_->start_bus();
  ASSERT_EQ(value_of(run(sluice::ble::ble_connect(state_, sink_, kInstr))), nullptr);
  ASSERT_EQ(value_of(run(sluice::ble::ble_discover(state_, kInstr))), nullptr);
  EXPECT_EQ(value_of(run(read(kInstr))), "Cgs=");
  EXPECT_EQ(sim_->records({{"op", "connect"}, {"address", kInstr}}).size(), 1u);  // on the new bus
}

// bluetoothd restarts (org.bluez on a new unique name, on the same bus): its objects are loaded again and the
// scan that was running goes on reporting.
TEST_F(BluezCommands, BluezBackOnANewUniqueNameIsUsedAgain) {
  start_backend();
  ASSERT_EQ(value_of(run(sluice::ble::ble_scan(state_, sink_, {}))), nullptr);
  ASSERT_TRUE(scanned(kInstr));

  sim_->restart_service();
  sink_.clear();
  EXPECT_TRUE(scanned(kInstr)) << "the running scan reported nothing after BlueZ came back";
  ASSERT_EQ(value_of(run(sluice::ble::ble_connect(state_, sink_, kInstr))), nullptr);
  ASSERT_EQ(value_of(run(sluice::ble::ble_discover(state_, kInstr))), nullptr);
  EXPECT_EQ(value_of(run(read(kInstr))), "Cgs=");
}

}  // namespace
