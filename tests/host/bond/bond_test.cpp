// The pairing commands against the simulated pairing platform on a virtual clock.

#include <gtest/gtest.h>

#include "../ble/ble_fixture.hpp"
#include "bond/bond_commands.hpp"
#include "platform/sim/sim_pairing.hpp"

namespace sluice::bond::test {
namespace {

namespace sim = sluice::platform::sim;
using ble::test::RecordingSink;
using namespace std::chrono_literals;

constexpr std::uint64_t kHandheld = 0xC45BBE12037FULL;
const std::string kHandheldId = "C4:5B:BE:12:03:7F";
constexpr std::uint64_t kGlo = 0x001A7DDA7101ULL;
const std::string kGloId = "00:1A:7D:DA:71:01";

// Every test gets a fresh io_context, virtual clock, simulated platform and bond state. The state
// points at the same platform and clock the test drives, so commands run against the simulation
// and time moves only when advance is called.
struct BondFixture : ::testing::Test {
  asio::io_context io;
  std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
  std::shared_ptr<sim::SimPairing> platform = sim::SimPairing::create(*clock);
  BondState state;
  RecordingSink sink;

  BondFixture() {
    state.pairing = platform;
    state.clock = clock;
  }

  // Runs ready handlers until a poll finds none, restarting the context each round because poll
  // leaves it stopped once it runs out of work; the cap turns a handler chain that keeps
  // rescheduling itself into a test failure instead of a hang.
  void settle() {
    for (int i = 0; i < 100000; ++i) {
      io.restart();
      if (io.poll() == 0) return;
    }
    ADD_FAILURE() << "io_context never became idle";
  }
  // Moves the virtual clock by d and gives it settle as the callback, so handlers made ready by
  // timers have run before the test looks at any result.
  void advance(async::Clock::duration d) { clock->advance(d, [this] { settle(); }); }

  // The result slot is shared with the spawned coroutine, so it stays valid after start returns
  // and is empty until the command finishes.
  struct Pending {
    std::shared_ptr<std::optional<CommandResult>> result = std::make_shared<std::optional<CommandResult>>();
    bool done() const { return result->has_value(); }
    // Any value result, JSON null included, gives "<no error>", which keeps the failure message
    // readable when a command unexpectedly succeeds.
    std::string error() const {
      auto* e = std::get_if<commands::CommandError>(&**result);
      return e ? e->text : "<no error>";
    }
    // This is the success answer of ble_pair, ble_remove_bond and ble_cancel_passkey as the tests
    // below expect it.
    bool answered_null() const { return done() && std::holds_alternative<nlohmann::ordered_json>(**result) &&
                                        std::get<nlohmann::ordered_json>(**result).is_null(); }
  };
  // Settles once after spawning: a command that never has to wait comes back done, while one
  // waiting for a passkey, the pair lock or a timer comes back pending for the test to drive.
  Pending start(asio::awaitable<CommandResult> command) {
    Pending p;
    // The command and the slot are coroutine parameters rather than captures, because a coroutine
    // lambda's captures live in the temporary closure, which is gone once spawn has the coroutine,
    // while parameters are moved into the coroutine frame.
    async::spawn(io.get_executor(), [](asio::awaitable<CommandResult> c,
                                       std::shared_ptr<std::optional<CommandResult>> out) -> asio::awaitable<void> {
      auto r = co_await std::move(c);
      *out = std::move(r);
    }(std::move(command), p.result));
    settle();
    return p;
  }
  Pending pair(const std::string& id) { return start(ble_pair(state, sink, io.get_executor(), id)); }
  // For commands expected to finish at once: a pending or failed command becomes the string
  // "<error ...>", so comparing it with true, false or null fails and shows why.
  nlohmann::json run_json(asio::awaitable<CommandResult> command) {
    auto p = start(std::move(command));
    EXPECT_TRUE(p.done());
    if (!p.done() || !std::holds_alternative<nlohmann::ordered_json>(**p.result)) return "<error " + p.error() + ">";
    return std::get<nlohmann::ordered_json>(**p.result);
  }
  // Each entry is the text the platform received as an "answer", in order; nullopt is an answer
  // given without any passkey.
  std::vector<std::optional<std::string>> answers() {
    std::vector<std::optional<std::string>> out;
    for (auto& e : platform->record_of("answer")) out.push_back(e.text);
    return out;
  }
};

// A device the platform already reports as paired is answered null before any pair-start is
// recorded or any event is emitted.
TEST_F(BondFixture, AlreadyPairedAnswersAtOnceWithoutRequestOrEvent) {
  platform->add_device({.address = kHandheld, .paired = true});
  auto p = pair(kHandheldId);
  EXPECT_TRUE(p.answered_null());
  EXPECT_TRUE(sink.events.empty());
  EXPECT_TRUE(platform->record_of("pair-start").empty());
}

TEST_F(BondFixture, DeviceIdsThatAreNoAddressFailBeforeAnyLookup) {
  // Five ids: too few groups, too many, a non-hex digit, an empty group and the empty string. Each
  // is refused by all three commands before the platform is searched, and bond state reports false
  // rather than an error.
  for (std::string id : {"AA:BB:CC:DD:EE", "AA:BB:CC:DD:EE:FF:00", "GG:BB:CC:DD:EE:FF", "AA::CC:DD:EE:FF", ""}) {
    SCOPED_TRACE(id);
    auto p = pair(id);
    EXPECT_EQ(p.error(), "invalid address '" + id + "'");
    auto removed = start(ble_remove_bond(state, id));
    EXPECT_EQ(removed.error(), "invalid address '" + id + "'");
    EXPECT_EQ(run_json(ble_bond_state(state, id)), false);
  }
  EXPECT_TRUE(platform->record_of("find").empty());
}

TEST_F(BondFixture, LowerCaseAddressPairsTheSameDevice) {
  platform->add_device({.address = kHandheld, .kind = sim::PairingKind::Confirm});
  EXPECT_TRUE(pair("c4:5b:be:12:03:7f").answered_null());
  EXPECT_TRUE(platform->is_paired(kHandheld));
}

TEST_F(BondFixture, PasskeyRequestReachesThePageAndTheSubmittedPasskeyThePlatform) {
  platform->add_device({.address = kHandheld, .expected = "12345"});
  auto p = pair(kHandheldId);
  // With no kind given, the device asks for a passkey, so the pairing stays pending until the page
  // submits one.
  EXPECT_FALSE(p.done());
  auto events = sink.of("ble://passkey-request");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), R"({"deviceId":"C4:5B:BE:12:03:7F"})");
  // The operator typed 012345: the number loses its leading zero.
  EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(ble_submit_passkey(state, kHandheldId, 12345)));
  settle();
  EXPECT_TRUE(p.answered_null());
  EXPECT_EQ(answers(), (std::vector<std::optional<std::string>>{"12345"}));
  EXPECT_TRUE(platform->is_paired(kHandheld));
  EXPECT_EQ(run_json(ble_bond_state(state, kHandheldId)), true);
}

TEST_F(BondFixture, PinsAndPasskeysGoAsDecimalTextWithoutLeadingZeros) {
  struct Case {
    sim::PairingKind kind;
    std::uint32_t typed;
    std::string text;
  };
  // The cases include 0, which must give "0" rather than an empty text, and the largest u32,
  // 4294967295, which gives ten digits.
  for (auto c : {Case{sim::PairingKind::Pin, 1234, "1234"}, Case{sim::PairingKind::Passkey, 42, "42"},
                 Case{sim::PairingKind::Passkey, 0, "0"}, Case{sim::PairingKind::Pin, 4294967295u, "4294967295"}}) {
    SCOPED_TRACE(c.text);
    platform->add_device({.address = kGlo, .kind = c.kind, .expected = c.text});
    auto p = pair(kGloId);
    ASSERT_FALSE(p.done());
    EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(ble_submit_passkey(state, kGloId, c.typed)));
    settle();
    EXPECT_TRUE(p.answered_null());
    EXPECT_EQ(platform->record_of("answer").back().text, c.text);
  }
}

// Status 0 and 3 both end in null; 19 fails with the status in its text; a platform error passes
// its text unchanged even though the status is 0.
TEST_F(BondFixture, PairingOutcomesByStatusAndPlatformError) {
  struct Case {
    int status;
    std::optional<std::string> platform_error;
    std::string expected_error;  // empty: null
  };
  for (auto c : {Case{0, {}, ""}, Case{3, {}, ""}, Case{19, {}, "pairing failed (status 19)"},
                 Case{0, "org.bluez.Error.ConnectionAttemptFailed: Page Timeout",
                      "org.bluez.Error.ConnectionAttemptFailed: Page Timeout"}}) {
    SCOPED_TRACE(c.status);
    // A fresh platform per case, with the state rebound to it, keeps the failure queued in the
    // last case away from any other.
    auto world = sim::SimPairing::create(*clock);
    state.pairing = world;
    world->add_device({.address = kHandheld, .kind = sim::PairingKind::Confirm, .status = c.status});
    if (c.platform_error) world->fail(sim::SimPairing::Op::Pair, *c.platform_error);
    auto p = pair(kHandheldId);
    // Confirm devices ask for no passkey, so each case finishes within start's own settle.
    ASSERT_TRUE(p.done());
    if (c.expected_error.empty()) {
      EXPECT_TRUE(p.answered_null());
    } else {
      EXPECT_EQ(p.error(), c.expected_error);
    }
  }
}

TEST_F(BondFixture, WrongPasskeyFailsWithThePlatformsText) {
  platform->add_device({.address = kHandheld, .expected = "12345"});
  auto p = pair(kHandheldId);
  (void)ble_submit_passkey(state, kHandheldId, 54321);
  settle();
  EXPECT_EQ(p.error(), "Authentication Failed");
  EXPECT_FALSE(platform->is_paired(kHandheld));
}

TEST_F(BondFixture, SubmittingWithoutOrTwiceForOneRequestFails) {
  // Without a pending request, submitting is an error, while cancelling still answers null.
  EXPECT_EQ(std::get<commands::CommandError>(ble_submit_passkey(state, kHandheldId, 1)).text,
            "no pending passkey request");
  EXPECT_TRUE(std::get<nlohmann::ordered_json>(ble_cancel_passkey(state, kHandheldId)).is_null());
  platform->add_device({.address = kHandheld, .requests = 1});
  auto p = pair(kHandheldId);
  EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(ble_submit_passkey(state, kHandheldId, 12345)));
  // The first submission used up the only request, so the second finds nothing pending.
  EXPECT_EQ(std::get<commands::CommandError>(ble_submit_passkey(state, kHandheldId, 12345)).text,
            "no pending passkey request");
  settle();
  EXPECT_TRUE(p.answered_null());
}

TEST_F(BondFixture, CancelledPromptRefusesAndThePairingDecides) {
  platform->add_device({.address = kHandheld});
  auto p = pair(kHandheldId);
  // The cancel itself answers null; the pairing only fails after settle lets the refusal reach the
  // platform, whose text becomes the error.
  EXPECT_TRUE(std::get<nlohmann::ordered_json>(ble_cancel_passkey(state, kHandheldId)).is_null());
  settle();
  EXPECT_EQ(p.error(), "Authentication Rejected");
  EXPECT_EQ(answers(), (std::vector<std::optional<std::string>>{std::nullopt}));
}

TEST_F(BondFixture, NewerRequestReplacesTheFirstWhoseWaitEndsWithoutPasskey) {
  // Both requests are emitted before anything is submitted, and one submission then answers the
  // newer one.
  platform->add_device({.address = kHandheld, .requests = 2});
  auto p = pair(kHandheldId);
  EXPECT_EQ(sink.of("ble://passkey-request").size(), 2u);
  EXPECT_TRUE(std::holds_alternative<nlohmann::ordered_json>(ble_submit_passkey(state, kHandheldId, 12345)));
  settle();
  EXPECT_TRUE(p.answered_null());
  // The first request was answered with nothing when it was replaced; the second got the passkey.
  std::vector<std::optional<std::string>> replies;
  for (auto& e : platform->record_of("reply")) replies.push_back(e.text);
  EXPECT_EQ(replies, (std::vector<std::optional<std::string>>{std::nullopt, "12345"}));
  EXPECT_EQ(answers(), (std::vector<std::optional<std::string>>{"12345"}));
}

// 119999 ms leaves the prompt open, and the next 1 ms reaches 120000 ms, where it is refused. The
// Confirm pairing queued behind it then starts and finishes within that same advance.
TEST_F(BondFixture, IgnoredPromptIsRefusedAfter120SecondsAndTheNextPairingRuns) {
  platform->add_device({.address = kHandheld});
  platform->add_device({.address = kGlo, .kind = sim::PairingKind::Confirm});
  auto first = pair(kHandheldId);
  auto second = pair(kGloId);
  advance(119999ms);
  EXPECT_FALSE(first.done());
  EXPECT_FALSE(second.done());
  EXPECT_TRUE(platform->record_of("pair-start").size() == 1u) << "the second pairing waits for pair_lock";
  advance(1ms);
  EXPECT_EQ(first.error(), "Authentication Rejected");
  EXPECT_EQ(std::get<commands::CommandError>(ble_submit_passkey(state, kHandheldId, 12345)).text,
            "no pending passkey request");
  EXPECT_TRUE(second.answered_null());
  auto starts = platform->record_of("pair-start");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1].address, kGlo);
}

TEST_F(BondFixture, PlatformBoundEndsAPairingWhoseRequestWasCancelled) {
  platform->add_device({.address = kHandheld});
  // The platform ends the request at 30 s, well before the 120 s bound, and its cancel text
  // becomes the pairing error.
  platform->cancel_requests_after(30s);
  auto p = pair(kHandheldId);
  advance(30s);
  EXPECT_EQ(p.error(), "Authentication Canceled");
  EXPECT_EQ(std::get<commands::CommandError>(ble_submit_passkey(state, kHandheldId, 12345)).text,
            "no pending passkey request");
}

TEST_F(BondFixture, TwoPairingsRunOneAfterTheOther) {
  platform->add_device({.address = kHandheld});
  platform->add_device({.address = kGlo});
  auto first = pair(kHandheldId);
  auto second = pair(kGloId);
  // The second pairing has not started, so only the first device's request has been emitted.
  EXPECT_EQ(sink.of("ble://passkey-request").size(), 1u);
  (void)ble_submit_passkey(state, kHandheldId, 12345);
  settle();
  EXPECT_TRUE(first.answered_null());
  EXPECT_FALSE(second.done());
  auto events = sink.of("ble://passkey-request");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["deviceId"], kGloId);
  (void)ble_submit_passkey(state, kGloId, 12345);
  settle();
  EXPECT_TRUE(second.answered_null());
}

// An unknown device is found by pair only through a second lookup recorded as "search"; bond
// state's plain lookup finds nothing and reports false.
TEST_F(BondFixture, ClassicDeviceIsSoughtByPairButNotByTheOtherLookups) {
  platform->add_device({.address = kGlo, .kind = sim::PairingKind::Confirm, .known = false});
  EXPECT_EQ(run_json(ble_bond_state(state, kGloId)), false);
  EXPECT_TRUE(pair(kGloId).answered_null());
  auto finds = platform->record_of("find");
  ASSERT_EQ(finds.size(), 2u);
  EXPECT_EQ(finds[1].text, "search");
}

// Unknown device, a failing paired check and a failing lookup all report false rather than an
// error.
TEST_F(BondFixture, BondStateFoldsEveryFailureIntoFalse) {
  EXPECT_EQ(run_json(ble_bond_state(state, kHandheldId)), false);  // unknown
  platform->add_device({.address = kHandheld, .paired = true});
  EXPECT_EQ(run_json(ble_bond_state(state, kHandheldId)), true);
  platform->fail(sim::SimPairing::Op::IsPaired, "org.bluez.Error.Failed: gone");
  EXPECT_EQ(run_json(ble_bond_state(state, kHandheldId)), false);
  platform->fail(sim::SimPairing::Op::Find, "org.bluez.Error.NotReady: Resource Not Ready");
  EXPECT_EQ(run_json(ble_bond_state(state, kHandheldId)), false);
}

// Removing answers null whether the device is unknown, unpaired or paired; only a failing unpair
// reports an error, with the platform's text.
TEST_F(BondFixture, RemoveBondForgetsAndAnswersNullAlsoWhenNothingIsPaired) {
  EXPECT_TRUE(run_json(ble_remove_bond(state, kHandheldId)).is_null());  // unknown device
  platform->add_device({.address = kHandheld, .paired = false});
  EXPECT_TRUE(run_json(ble_remove_bond(state, kHandheldId)).is_null());
  platform->add_device({.address = kHandheld, .paired = true});
  EXPECT_TRUE(run_json(ble_remove_bond(state, kHandheldId)).is_null());
  EXPECT_EQ(run_json(ble_bond_state(state, kHandheldId)), false);
  platform->add_device({.address = kHandheld, .paired = true});
  platform->fail(sim::SimPairing::Op::Unpair, "org.bluez.Error.Failed: busy");
  EXPECT_EQ(start(ble_remove_bond(state, kHandheldId)).error(), "org.bluez.Error.Failed: busy");
}

// With no pairing backend, pair and remove fail with the adapter text, while bond state still only
// reports false.
TEST_F(BondFixture, WithoutAPairingBackendEveryLookupSaysNoAdapter) {
  state.pairing = nullptr;
  EXPECT_EQ(pair(kHandheldId).error(), "no BLE adapter found");
  EXPECT_EQ(start(ble_remove_bond(state, kHandheldId)).error(), "no BLE adapter found");
  EXPECT_EQ(run_json(ble_bond_state(state, kHandheldId)), false);
}

}  // namespace
}  // namespace sluice::bond::test
