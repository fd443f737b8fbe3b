// The GLO commands on BlueZ against the BlueZ-compatible service: classic discovery through the shared discovery
// owner, and the serial link through our Profile1 and ConnectProfile.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <thread>

#include "platform/bluez/bluez_backend.hpp"
#include "platform/bluez/bluez_classic.hpp"
#include "sim_service.hpp"
#include "waiting_sink.hpp"
#include "spp/spp_commands.hpp"

namespace bluez = sluice::platform::bluez;
using nlohmann::json;
using sluice::commands::CommandError;
using sluice::commands::CommandResult;
using namespace std::chrono_literals;

namespace {

const std::string kGlo = "00:1A:7D:DA:71:01";
const std::string kPhone = "AA:BB:CC:00:00:02";
const std::string kHandheld = "C4:5B:BE:12:03:7F";
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

json profile() {
  return {{"settings", {{"advertising_interval_ms", 50}}},
          {"devices",
           {{{"address", kGlo}, {"name", "GLO 4A1B"}, {"rssi", -50}, {"transport", "bredr"}, {"paired", true}, {"uuids", {"1101"}}},
            {{"address", kPhone}, {"name", "Phone"}, {"rssi", -60}, {"transport", "bredr"}},
            {{"address", kHandheld}, {"name", "eTrex SE"}, {"rssi", -55}}}}};
}

using Sink = sluice::test::WaitingSink;

bool has(const std::vector<std::string>& found, const std::string& mac) {
  for (auto& f : found)
    if (json::parse(f)["mac"] == mac) return true;
  return false;
}

class BluezGlo : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<sluice::test::SimService>(profile());
    bluez::Options o;
    o.relookup_timeout = 3000ms;
    o.call_timeout = 3000ms;
    o.connect_timeout = 3000ms;
    backend_ = bluez::make_bluez_backend(o);
    state_.emplace();
    state_->classic = bluez::make_bluez_classic(backend_);
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    (void)run(sluice::spp::glo_disconnect(*state_));
    (void)run(sluice::spp::glo_stop_discovery(*state_));
    // The connection threads post into io_ and emit into the sinks: they are joined before either goes.
    EXPECT_EQ(state_->connections.stop_all(5000ms), 0u);
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    state_.reset();
    backend_ = {};
    sim_.reset();
  }
  std::string run(asio::awaitable<CommandResult> c) {
    auto wrap = [](asio::awaitable<CommandResult> inner) -> asio::awaitable<std::optional<CommandResult>> {
      co_return co_await std::move(inner);
    };
    auto f = asio::co_spawn(io_, wrap(std::move(c)), asio::use_future);
    if (f.wait_for(20s) != std::future_status::ready) return "<no answer within 20 s>";
    auto r = *f.get();
    if (auto* e = std::get_if<CommandError>(&r)) return e->text;
    return std::get<nlohmann::ordered_json>(r).dump();
  }

  std::unique_ptr<sluice::test::SimService> sim_;
  sluice::platform::ble::Backend backend_;
  std::optional<sluice::spp::SppState> state_;
  Sink sink_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
};

TEST_F(BluezGlo, DiscoveryReportsClassicDevicesOnlyWithAnyTransport) {
  EXPECT_EQ(run(sluice::spp::glo_start_discovery(*state_, sink_, io_.get_executor())), "null");
  auto found = sink_.wait("glo://found", [](auto& v) { return has(v, kGlo) && has(v, kPhone); });
  EXPECT_TRUE(has(found, kGlo)) << "the paired GLO, reported at the start";
  EXPECT_TRUE(has(found, kPhone)) << "a classic phone found by the discovery";
  EXPECT_FALSE(has(found, kHandheld)) << "an LE device is no GLO candidate";
  EXPECT_NE(std::find(found.begin(), found.end(), R"({"mac":"00:1A:7D:DA:71:01","name":"GLO 4A1B"})"), found.end());
  EXPECT_EQ(sim_->records({{"op", "start_discovery"}}).at(0)["filter"]["Transport"], "auto");
  EXPECT_EQ(run(sluice::spp::glo_stop_discovery(*state_)), "null");
  EXPECT_FALSE(sim_->wait_record({{"op", "stop_discovery"}}).is_null());
}

TEST_F(BluezGlo, SerialLinkCarriesLinesExactlyAndStopsWithinASecond) {
  ASSERT_EQ(run(sluice::spp::glo_connect(*state_, sink_, kGlo)), "null");
  EXPECT_EQ(sink_.wait_n("glo://state", 1).at(0), R"({"state":"connected"})");
  auto reg = sim_->records({{"op", "register_profile"}});
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0]["uuid"], "00001101-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(reg[0]["role"], "client");
  std::string bytes = kGga + "\r\n" + "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n";
  std::string hex;
  for (unsigned char c : bytes) {
    static const char* d = "0123456789abcdef";
    hex += d[c >> 4];
    hex += d[c & 15];
  }
  sim_->call("serial_write", {{"address", kGlo}, {"value", hex}});
  auto lines = sink_.wait_n("glo://line", 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[0])["line"], kGga);
  // The receiver falls silent; a disconnect still ends the link at once.
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(run(sluice::spp::glo_disconnect(*state_)), "null");
  EXPECT_EQ(sink_.wait_n("glo://state", 2, 1000ms).back(), R"({"state":"disconnected"})");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_FALSE(sim_->wait_record({{"op", "serial_closed"}, {"address", kGlo}}).is_null());
}

TEST_F(BluezGlo, TheReceiverClosingEndsTheLink) {
  ASSERT_EQ(run(sluice::spp::glo_connect(*state_, sink_, kGlo)), "null");
  // The service closes only a link it has recorded: the host may be answered before the service has taken the
  // profile's answer to the new connection.
  ASSERT_FALSE(sim_->wait_record({{"op", "serial_open"}, {"address", kGlo}}).is_null());
  sim_->call("serial_close", {{"address", kGlo}});
  EXPECT_EQ(sink_.wait_n("glo://state", 2).back(), R"({"state":"disconnected"})");
}

TEST_F(BluezGlo, ADeviceWithoutTheSerialPortIsRefusedWithItsText) {
  EXPECT_EQ(run(sluice::spp::glo_connect(*state_, sink_, kPhone)), "no SPP service on device");
  EXPECT_TRUE(sink_.wait_n("glo://state", 1, 100ms).empty());
}

// The old link's thread is late to close its socket (its "disconnected" takes 1.5 s to go out): connecting the
// same receiver again, over the open link or right after a disconnect, waits for it and connects.
TEST_F(BluezGlo, ReconnectingTheSameReceiverWaitsForTheOldLink) {
  struct SlowSink : Sink {
    void emit(std::string_view name, nlohmann::ordered_json payload) override {
      if (name == "glo://state" && payload["state"] == "disconnected") std::this_thread::sleep_for(1500ms);
      Sink::emit(name, std::move(payload));
    }
  } slow;
  // Declared after the sink, so the links emitting into it end before it goes, also when an assertion fails.
  struct JoinLinks {
    sluice::spp::SppState& state;
    ~JoinLinks() { (void)state.connections.stop_all(5000ms); }
  } join_links{*state_};
  for (bool disconnect_first : {false, true}) {
    SCOPED_TRACE(disconnect_first ? "disconnect, then connect" : "connect over the open link");
    ASSERT_EQ(run(sluice::spp::glo_connect(*state_, slow, kGlo)), "null");
    // "connected" comes from the link's thread after glo_connect has been answered.
    const auto states = slow.wait_n("glo://state", 1).size();
    ASSERT_EQ(states, 1u);
    if (disconnect_first) EXPECT_EQ(run(sluice::spp::glo_disconnect(*state_)), "null");
    sim_->call("clear_records");
    EXPECT_EQ(run(sluice::spp::glo_connect(*state_, slow, kGlo)), "null");
    auto seen = slow.wait_n("glo://state", states + 2);
    ASSERT_EQ(seen.size(), states + 2);
    EXPECT_EQ(std::count(seen.end() - 2, seen.end(), R"({"state":"connected"})"), 1);
    // The new link carries the receiver's sentences, once the service has taken the profile's answer to the
    // new connection: the host may say "connected" before that answer reaches the service.
    ASSERT_FALSE(sim_->wait_record({{"op", "serial_open"}, {"address", kGlo}}).is_null());
    sim_->call("serial_write", {{"address", kGlo}, {"value", "2441424344"  "0d0a"}});
    EXPECT_EQ(slow.wait_n("glo://line", 1).back(), R"({"line":"$ABCD"})");
    (void)run(sluice::spp::glo_disconnect(*state_));
    auto ended = slow.wait("glo://state", [](auto& v) {
      return std::count(v.begin(), v.end(), R"({"state":"disconnected"})") == 2;
    });
    ASSERT_EQ(ended.size(), states + 3) << "every link said it ended";
    std::lock_guard lock(slow.mutex);
    slow.events.clear();
  }
}

}  // namespace

// The system bus goes away and comes back: the next GLO command finds the adapter anew instead of using the
// connection that can never answer again.
TEST_F(BluezGlo, ALostBusIsLeftForANewConnection) {
  ASSERT_EQ(run(sluice::spp::glo_connect(*state_, sink_, kGlo)), "null");
  EXPECT_EQ(run(sluice::spp::glo_disconnect(*state_)), "null");
  sink_.wait_n("glo://state", 2, 2000ms);
  sim_->kill_bus();
  sim_->start_bus();
  EXPECT_EQ(run(sluice::spp::glo_connect(*state_, sink_, kGlo)), "null");
  EXPECT_EQ(sink_.wait_n("glo://state", 3).back(), R"({"state":"connected"})");
}

// A socket handed over by another client of the bus than BlueZ is refused, and the connect fails.
TEST_F(BluezGlo, ASerialSocketFromAnotherClientIsRefused) {
  sim_->call("settings", {{"set", {{"serial_from_stranger", true}}}});
  EXPECT_NE(run(sluice::spp::glo_connect(*state_, sink_, kGlo)), "null");
  EXPECT_FALSE(sim_->wait_record({{"op", "serial_refused"}, {"address", kGlo}}).is_null());
  EXPECT_TRUE(sim_->records({{"op", "serial_open"}}).empty());
  sim_->call("settings", {{"set", {{"serial_from_stranger", false}}}});
  EXPECT_EQ(run(sluice::spp::glo_connect(*state_, sink_, kGlo)), "null");
}
