// The pairing commands on the BlueZ pairing against the BlueZ-compatible service: our Agent1 answers the
// service's passkey, PIN and authorization requests for the device being paired.

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <thread>

#include "ble/ble_commands.hpp"
#include "bond/bond_commands.hpp"
#include "platform/bluez/bluez_backend.hpp"
#include "platform/bluez/bluez_pairing.hpp"
#include "sim_service.hpp"
#include "waiting_sink.hpp"

namespace bluez = sluice::platform::bluez;
using nlohmann::json;
using sluice::commands::CommandError;
using sluice::commands::CommandResult;
using namespace std::chrono_literals;

namespace {

// Each address is matched against the profile's "address" fields and appears as "deviceId" in the
// sink's passkey events; the trailing notes give the pairing method the profile assigns.
const std::string kHandheld = "C4:5B:BE:12:03:7F";  // LE, passkey
const std::string kGlo = "00:1A:7D:DA:71:01";       // classic, PIN
const std::string kPhone = "AA:BB:CC:00:00:02";     // classic, confirmation
const std::string kPaired = "AA:BB:CC:00:00:03";    // paired already
const std::string kInstr = "C4:5B:BE:12:03:80";     // an instrument to read from meanwhile
// The service and characteristic UUIDs of kInstr's profile entry, which the read test uses while a
// pairing prompt is open.
const std::string kSvc = "00005300-0000-1000-8000-00805f9b34fb";
const std::string kChr = "00005310-0000-1000-8000-00805f9b34fb";

// The "pairing" field selects the agent method the service calls, as the tests check: "passkey"
// gives RequestPasskey, "pin" gives RequestPinCode and "confirm" gives RequestAuthorization. The
// service's own pairing timeout of 20 s is longer than the fixture's 10 s Pair timeout, so only
// the test that lowers it sees the service cancel.
json profile() {
  return {{"settings", {{"advertising_interval_ms", 50}, {"pairing_timeout_ms", 20000}}},
          {"devices",
           {{{"address", kHandheld}, {"name", "eTrex SE"}, {"rssi", -50}, {"pairing", "passkey"}},
            {{"address", kGlo}, {"name", "GLO 4A1B"}, {"rssi", -55}, {"transport", "bredr"}, {"pairing", "pin"}},
            {{"address", kPhone}, {"name", "Phone"}, {"rssi", -60}, {"transport", "bredr"}, {"pairing", "confirm"}},
            {{"address", kPaired}, {"name", "Old"}, {"transport", "bredr"}, {"paired", true}, {"pairing", "pin"}},
            {{"address", kInstr},
             {"name", "TARN-0042"},
             {"paired", true},
             {"services", {{{"uuid", kSvc}, {"characteristics", {{{"uuid", kChr}, {"flags", {"read"}}, {"value", "0a0b"}}}}}}}}}}};
}

using sluice::test::WaitingSink;

// Each test gets a fresh service on a private bus, a BlueZ backend and pairing, and one thread
// running io_ on which every command coroutine runs.
class BluezPairing : public ::testing::Test {
 protected:
  // SimService is built first: its constructor sets DBUS_SYSTEM_BUS_ADDRESS for the process, so
  // the backend is created only once the private bus's address is set.
  void SetUp() override {
    sim_ = std::make_unique<sluice::test::SimService>(profile());
    bluez::Options o;
    // Both bounds are 3 s, well below the 20 s that start waits for any answer.
    o.relookup_timeout = 3000ms;
    o.call_timeout = 3000ms;
    ble_.backend = bluez::make_bluez_backend(o);
    // The option bounds the Pair call itself: with 800 ms a test gets "BlueZ did not answer Pair
    // within 800 ms".
    bond_.pairing = bluez::make_bluez_pairing(ble_.backend, bluez::PairingOptions{10000ms});
    // work_ is already a guard on io_ here, so run does not return while no coroutine is queued.
    thread_ = std::thread([this] { io_.run(); });
  }
  // The io_ thread is joined before the states go, so no handler still touches ble_ or bond_;
  // after the resets those references dangle and nothing may use them.
  void TearDown() override {
    work_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    // The backend (and its D-Bus connection) goes before the bus does.
    ble_holder_.reset();
    bond_holder_.reset();
    sim_.reset();
  }

  // The command is spawned at once, but the returned future is deferred: its 20 s wait starts only
  // when get() is called, so pair can return while the test answers the prompt and collect the
  // result afterwards.
  std::future<CommandResult> start(asio::awaitable<CommandResult> c) {
    auto wrap = [](asio::awaitable<CommandResult> inner) -> asio::awaitable<std::optional<CommandResult>> {
      co_return co_await std::move(inner);
    };
    auto f = asio::co_spawn(io_, wrap(std::move(c)), asio::use_future);
    return std::async(std::launch::deferred, [f = std::move(f)]() mutable {
      // An unanswered command becomes an error text rather than a blocked test; the coroutine
      // itself stays spawned on io_.
      if (f.wait_for(20s) != std::future_status::ready) return CommandResult(CommandError{"<no answer within 20 s>"});
      return *f.get();
    });
  }
  // For commands that need no interaction: spawn and wait at once.
  CommandResult run(asio::awaitable<CommandResult> c) { return start(std::move(c)).get(); }
  // A pairing finishes only after a submit, a cancel or a timeout, so it is started and its future
  // kept for later.
  std::future<CommandResult> pair(const std::string& id) {
    return start(sluice::bond::ble_pair(bond_, sink_, io_.get_executor(), id));
  }
  // Errors compare by their text, results as compact JSON: success is "null", bond states "true"
  // or "false", a string result keeps its quotes.
  static std::string text(const CommandResult& r) {
    if (auto* e = std::get_if<CommandError>(&r)) return e->text;
    return std::get<nlohmann::ordered_json>(r).dump();
  }
  // All records of one operation, as the service logged them since it started or since its records
  // were cleared.
  json records(const std::string& op) { return sim_->records({{"op", op}}); }

  std::unique_ptr<sluice::test::SimService> sim_;
  // The states sit in optionals so TearDown can end them at a chosen point, before the service;
  // ble_ and bond_ are declared after them and so bind to constructed objects.
  std::optional<sluice::ble::BleState> ble_holder_{std::in_place};
  std::optional<sluice::bond::BondState> bond_holder_{std::in_place};
  sluice::ble::BleState& ble_ = *ble_holder_;
  sluice::bond::BondState& bond_ = *bond_holder_;
  WaitingSink sink_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
};

// The service shows a six-digit passkey with a leading zero, "012345"; the operator's integer
// 12345 goes back as "12345", and the device then reads as bonded.
TEST_F(BluezPairing, PasskeyShownAs012345IsAnswered12345AndPairs) {
  auto p = pair(kHandheld);
  auto ev = sink_.wait_n("ble://passkey-request", 1);
  ASSERT_EQ(ev.size(), 1u) << "no passkey request";
  EXPECT_EQ(ev[0], R"({"deviceId":"C4:5B:BE:12:03:7F"})");
  auto shown = records("agent_request");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["method"], "RequestPasskey");
  EXPECT_EQ(shown[0]["shown"], "012345");
  // Submitting is not a coroutine: it answers the open prompt at once and returns its result
  // directly.
  EXPECT_EQ(text(sluice::bond::ble_submit_passkey(bond_, kHandheld, 12345)), "null");
  EXPECT_EQ(text(p.get()), "null");
  EXPECT_EQ(records("agent_reply").at(0)["value"], "12345");
  // One pairing registers the agent once, as KeyboardOnly, and unregisters it once when Pair ends.
  auto reg = records("register_agent");
  ASSERT_EQ(reg.size(), 1u);
  EXPECT_EQ(reg[0]["capability"], "KeyboardOnly");
  EXPECT_EQ(records("unregister_agent").size(), 1u);
  EXPECT_EQ(text(run(sluice::bond::ble_bond_state(bond_, kHandheld))), "true");
}

// A PIN request reaches the page as the same passkey-request event as a passkey; the submitted
// number is sent as PIN text, 1234 as "1234".
TEST_F(BluezPairing, ClassicDeviceIsSoughtAndGetsItsPinAsText) {
  auto p = pair(kGlo);
  ASSERT_EQ(sink_.wait_n("ble://passkey-request", 1).size(), 1u);
  EXPECT_EQ(text(sluice::bond::ble_submit_passkey(bond_, kGlo, 1234)), "null");
  EXPECT_EQ(text(p.get()), "null");
  auto reply = records("agent_reply");
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0]["method"], "RequestPinCode");
  EXPECT_EQ(reply[0]["value"], "1234");
  // The search asked BlueZ for any transport.
  auto starts = records("set_discovery_filter");
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts[0]["filter"]["Transport"], "auto");
}

// An authorization request is answered by the agent alone: the pairing completes through run with
// no event for the page.
TEST_F(BluezPairing, AuthorizationIsAcceptedWithoutThePage) {
  EXPECT_EQ(text(run(sluice::bond::ble_pair(bond_, sink_, io_.get_executor(), kPhone))), "null");
  EXPECT_EQ(sink_.count("ble://passkey-request"), 0u);
  EXPECT_EQ(records("agent_reply").at(0)["method"], "RequestAuthorization");
}

// A device already paired ends the command at once: no Pair call and no agent registered.
TEST_F(BluezPairing, AlreadyPairedMakesNoAgentCall) {
  EXPECT_EQ(text(run(sluice::bond::ble_pair(bond_, sink_, io_.get_executor(), kPaired))), "null");
  EXPECT_TRUE(records("pair").empty());
  EXPECT_TRUE(records("register_agent").empty());
}

// The service fails a wrong passkey with its own error, and the command's text joins the D-Bus
// error name and message with ": ".
TEST_F(BluezPairing, WrongOrRefusedPasskeyFailsWithBluezError) {
  auto p = pair(kHandheld);
  ASSERT_EQ(sink_.wait_n("ble://passkey-request", 1).size(), 1u);
  (void)sluice::bond::ble_submit_passkey(bond_, kHandheld, 54321);
  EXPECT_EQ(text(p.get()), "org.bluez.Error.AuthenticationFailed: Authentication Failed");
  // A passkey of seven digits cannot be a BlueZ passkey: our agent refuses it.
  auto q = pair(kHandheld);
  // The sink keeps the first attempt's event, so the second prompt is the second event.
  ASSERT_EQ(sink_.wait_n("ble://passkey-request", 2).size(), 2u);
  (void)sluice::bond::ble_submit_passkey(bond_, kHandheld, 1000000);
  EXPECT_EQ(text(q.get()), "org.bluez.Error.AuthenticationRejected: Authentication Rejected");
  EXPECT_EQ(records("agent_reply").at(1)["error"], "org.bluez.Error.Rejected");
  EXPECT_EQ(text(run(sluice::bond::ble_bond_state(bond_, kHandheld))), "false");
}

// Cancelling from the page makes the agent refuse the request, which BlueZ reports as
// AuthenticationRejected.
TEST_F(BluezPairing, CancelledPromptIsRejectedToBluez) {
  auto p = pair(kHandheld);
  ASSERT_EQ(sink_.wait_n("ble://passkey-request", 1).size(), 1u);
  EXPECT_EQ(text(sluice::bond::ble_cancel_passkey(bond_, kHandheld)), "null");
  EXPECT_EQ(text(p.get()), "org.bluez.Error.AuthenticationRejected: Authentication Rejected");
}

// The service's timeout of 300 ms now ends first: it sends Cancel to the agent and fails Pair with
// AuthenticationTimeout, and the agent drops the prompt, so a later submit has nothing to answer.
TEST_F(BluezPairing, BluezCancelEndsTheWaitAndALateSubmitFindsNothingPending) {
  sim_->call("settings", {{"set", {{"pairing_timeout_ms", 300}}}});
  auto p = pair(kHandheld);
  ASSERT_EQ(sink_.wait_n("ble://passkey-request", 1).size(), 1u);
  EXPECT_EQ(text(p.get()), "org.bluez.Error.AuthenticationTimeout: Authentication Timeout");
  EXPECT_EQ(records("agent_cancel").size(), 1u);
  EXPECT_EQ(text(sluice::bond::ble_submit_passkey(bond_, kHandheld, 12345)), "no pending passkey request");
}

// Here the host's 800 ms bound ends Pair while the service would still wait 20 s; CancelPairing is
// sent after the command has answered, so the record is awaited, and the kPhone pairing shows the
// pairing lock was released.
TEST_F(BluezPairing, APairThatOutlivesItsTimeOutIsCancelledAndFreesThePairingLock) {
  bond_.pairing = bluez::make_bluez_pairing(ble_.backend, bluez::PairingOptions{800ms});
  auto p = pair(kHandheld);
  ASSERT_EQ(sink_.wait_n("ble://passkey-request", 1).size(), 1u);
  EXPECT_EQ(text(p.get()), "BlueZ did not answer Pair within 800 ms");
  EXPECT_FALSE(sim_->wait_record({{"op", "agent_cancel"}}).is_null()) << "CancelPairing reached BlueZ";
  EXPECT_EQ(text(sluice::bond::ble_submit_passkey(bond_, kHandheld, 12345)), "no pending passkey request");
  EXPECT_EQ(text(run(sluice::bond::ble_pair(bond_, sink_, io_.get_executor(), kPhone))), "null")
      << "the next pairing runs";
}

// While kHandheld pairs, every request method naming kPhone is refused and no second event reaches
// the sink.
TEST_F(BluezPairing, AgentRefusesRequestsForAnyOtherDevice) {
  auto p = pair(kHandheld);
  ASSERT_EQ(sink_.wait_n("ble://passkey-request", 1).size(), 1u);
  // Another device's requests reach our agent while the handheld pairs: all refused, none reaches the page.
  for (std::string method : {"RequestPasskey", "RequestPinCode", "RequestAuthorization", "RequestConfirmation"}) {
    SCOPED_TRACE(method);
    auto r = sim_->call("agent_request", {{"address", kPhone}, {"method", method}});
    EXPECT_EQ(r["error"], "org.bluez.Error.Rejected");
  }
  EXPECT_EQ(sink_.count("ble://passkey-request"), 1u);
  (void)sluice::bond::ble_submit_passkey(bond_, kHandheld, 12345);
  EXPECT_EQ(text(p.get()), "null");
  // With no pairing running the agent is gone.
  auto r = sim_->call("agent_request", {{"address", kHandheld}, {"method", "RequestPasskey"}});
  EXPECT_EQ(r["error"], "no agent");
}

// Agent calls come from BlueZ only: another client of the bus asking about the very device being paired is
// refused, its request never reaches the page, and its Cancel leaves the operator's prompt open.
TEST_F(BluezPairing, AgentRefusesRequestsFromAnotherBusClient) {
  auto p = pair(kHandheld);
  ASSERT_EQ(sink_.wait_n("ble://passkey-request", 1).size(), 1u);
  // Cancel is included: a stranger's Cancel is refused too, which leaves the prompt open for the
  // submit below.
  for (std::string method :
       {"RequestPasskey", "RequestPinCode", "RequestAuthorization", "RequestConfirmation", "Cancel"}) {
    SCOPED_TRACE(method);
    auto r = sim_->call("agent_request", {{"address", kHandheld}, {"method", method}, {"from_stranger", true}});
    EXPECT_EQ(r["error"], "org.bluez.Error.Rejected");
  }
  EXPECT_EQ(sink_.count("ble://passkey-request"), 1u);
  EXPECT_EQ(text(sluice::bond::ble_submit_passkey(bond_, kHandheld, 12345)), "null") << "the prompt is still open";
  EXPECT_EQ(text(p.get()), "null");
}

// io_ has a single thread, so the read can answer only because the pairing's wait for the prompt
// does not block that thread.
TEST_F(BluezPairing, InstrumentReadAnswersWhileAPromptIsOpen) {
  ASSERT_EQ(text(run(sluice::ble::ble_connect(ble_, sink_, kInstr))), "null");
  ASSERT_EQ(text(run(sluice::ble::ble_discover(ble_, kInstr))), "null");
  auto p = pair(kHandheld);
  ASSERT_EQ(sink_.wait_n("ble://passkey-request", 1).size(), 1u);
  // The read returns the characteristic's profile value while the passkey prompt stays open.
  EXPECT_EQ(text(run(sluice::ble::ble_read(ble_, kInstr, kSvc, kChr))), R"("Cgs=")");
  (void)sluice::bond::ble_submit_passkey(bond_, kHandheld, 12345);
  EXPECT_EQ(text(p.get()), "null");
}

// Removing the bond deletes the device object, recorded once as remove_device; the bond then reads
// false.
TEST_F(BluezPairing, RemovedBondReadsFalseAndAMissingDeviceIsNoError) {
  EXPECT_EQ(text(run(sluice::bond::ble_bond_state(bond_, kPaired))), "true");
  EXPECT_EQ(text(run(sluice::bond::ble_remove_bond(bond_, kPaired))), "null");
  EXPECT_EQ(records("remove_device").size(), 1u);
  EXPECT_EQ(text(run(sluice::bond::ble_bond_state(bond_, kPaired))), "false");
  EXPECT_EQ(text(run(sluice::bond::ble_remove_bond(bond_, kPaired))), "null");  // no object any more
}

}  // namespace
