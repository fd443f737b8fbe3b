/*
 * Drives mdns_start and mdns_stop against a scripted daemon, so each daemon outcome can be chosen:
 * failed creations, refused browses, a whole daemon or a single browse failing, and dropped ends.
 * The Script is shared with the factory and records every creation, browse, stop and destruction,
 * while ScriptedDaemon::send pushes events into a browse thread that forwards them to the
 * RecordingSink. Tests then check the state's browsed_types list, its daemon slot and its browse
 * thread counters. They wait with eventually() wherever a thread has to start or end.
 */
#include "mdns/mdns_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "recording_sink.hpp"
#include "scripted_daemon.hpp"

namespace sluice::mdns {
namespace {

using test::eventually;
using test::RecordingSink;
using test::Script;

constexpr const char* kTarn = "_tarn._tcp.local.";

// The resolved record used throughout; its host name keeps a trailing dot, while the reported
// hostName has none.
ResolvedService unit07(std::vector<std::string> addresses = {"192.168.1.20"}) {
  return {"unit-07._tarn._tcp.local.", "unit-07.local.", 8083, std::move(addresses)};
}

bool is_null(const commands::CommandResult& result) {
  auto* value = std::get_if<nlohmann::ordered_json>(&result);
  return value != nullptr && value->is_null();
}

std::string error_text(const commands::CommandResult& result) {
  auto* error = std::get_if<commands::CommandError>(&result);
  return error != nullptr ? error->text : "(no error)";
}

class MdnsCommands : public ::testing::Test {
 protected:
  std::vector<std::string> listed() {
    auto types = state->browsed_types.lock();
    // A poisoned lock shows up as a sentinel entry, so list comparisons fail with a readable
    // value.
    return types ? **types : std::vector<std::string>{"(poisoned)"};
  }
  bool has_daemon() {
    auto daemon = state->mdns_daemon.lock();
    return daemon && **daemon != nullptr;
  }
  // Dereferences script->current, so call it only after a start has created a daemon.
  test::ScriptedDaemon& daemon() { return *script->current; }
  bool threads_running(std::size_t count) {
    // Threads start and end asynchronously, so the count is polled until it matches instead of
    // being read once.
    return eventually([&] { return state->browse_threads.running() == count; });
  }

  // Declared first so that it outlives the state's browse threads.
  RecordingSink sink;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  std::unique_ptr<MdnsState> state = std::make_unique<MdnsState>(test::scripted_factory(script));
};

TEST_F(MdnsCommands, StartBrowsesTheFullTypeOnceAndKeepsOneDaemon) {
  EXPECT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  EXPECT_TRUE(is_null(mdns_start(*state, sink, "_tarn")));
  // tarn, _tarn and __tarn all map to the same full type, so only the first start browses; the
  // other two answer null because the type is already listed.
  EXPECT_TRUE(is_null(mdns_start(*state, sink, "__tarn")));
  EXPECT_EQ(script->browses, std::vector<std::string>{kTarn});
  EXPECT_EQ(state->browse_threads.started(), 1u);

  // A second type is browsed by the same daemon on a thread of its own.
  EXPECT_TRUE(is_null(mdns_start(*state, sink, "http")));
  EXPECT_EQ(script->created, 1);
  EXPECT_EQ(listed(), (std::vector<std::string>{kTarn, "_http._tcp.local."}));
  EXPECT_EQ(state->browse_threads.started(), 2u);
  EXPECT_TRUE(threads_running(2));
}

TEST_F(MdnsCommands, StopBeforeAnyStartAnswersNullAndCreatesNoDaemon) {
  EXPECT_TRUE(is_null(mdns_stop(*state)));
  EXPECT_EQ(script->created, 0);
  EXPECT_FALSE(has_daemon());
}

TEST_F(MdnsCommands, StopEndsEveryBrowseInListOrderAndKeepsTheDaemon) {
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "http")));
  ASSERT_TRUE(threads_running(2));

  EXPECT_TRUE(is_null(mdns_stop(*state)));
  // Each listed type is stopped in the order it was started. The list is emptied, but the daemon
  // is kept for later starts.
  EXPECT_EQ(script->stops, (std::vector<std::string>{kTarn, "_http._tcp.local."}));
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(threads_running(0));
  EXPECT_TRUE(has_daemon());
  EXPECT_EQ(script->destroyed, 0);

  // Browsed again, on a new thread, by the same daemon.
  EXPECT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  EXPECT_EQ(script->browses.size(), 3u);
  EXPECT_EQ(state->browse_threads.started(), 3u);
  EXPECT_TRUE(threads_running(1));
  EXPECT_EQ(script->created, 1);

  // The new thread is the one that reports.
  daemon().send(kTarn, ServiceResolved{unit07()});
  EXPECT_EQ(sink.wait_for(1).size(), 1u);
}

TEST_F(MdnsCommands, StopIgnoresATypeTheDaemonNoLongerBrowses) {
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "http")));
  daemon().drop_end(kTarn);  // the daemon forgot it: its stop fails
  // Stop still answers null, because one type's failed stop neither keeps the other types from
  // stopping nor keeps the list from being cleared.
  EXPECT_TRUE(is_null(mdns_stop(*state)));
  EXPECT_EQ(script->stops.size(), 2u);
  EXPECT_TRUE(listed().empty());
  EXPECT_TRUE(threads_running(0));
}

TEST_F(MdnsCommands, ResolutionsAndRemovalsReachThePage) {
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  daemon().send(kTarn, ServiceFound{kTarn, "unit-07._tarn._tcp.local."});  // not yet resolved: nothing
  daemon().send(kTarn, ServiceResolved{unit07()});
  daemon().send(kTarn, ServiceRemoved{kTarn, "unit-07._tarn._tcp.local."});
  daemon().send(kTarn, ServiceResolved{unit07({"192.168.1.21", "fe80::1"})});  // resolved again

  // Three events, not four: ServiceFound alone reports nothing, and a removal followed by a fresh
  // resolution gives lost and then found again.
  const auto events = sink.wait_for(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].event, "mdns://found");
  EXPECT_EQ(events[0].payload, nlohmann::ordered_json::parse(R"({"name":"unit-07","serviceType":"_tarn._tcp.local.",
      "fullname":"unit-07._tarn._tcp.local.","hostName":"unit-07.local","addresses":["192.168.1.20"],"port":8083})"));
  EXPECT_EQ(events[1].event, "mdns://lost");
  EXPECT_EQ(events[1].payload, nlohmann::ordered_json::parse(R"({"fullname":"unit-07._tarn._tcp.local."})"));
  EXPECT_EQ(events[2].event, "mdns://found");
  EXPECT_EQ(events[2].payload["addresses"], nlohmann::ordered_json::parse(R"(["192.168.1.21","fe80::1"])"));
}

TEST_F(MdnsCommands, AFailedDaemonCreationIsReportedAndTheNextStartTriesAgain) {
  // The first creation attempt uses up this failure and is not counted as created, so the second
  // start gets a daemon.
  script->creation_failures = {"Daemon not running"};
  EXPECT_EQ(error_text(mdns_start(*state, sink, "tarn")), "Daemon not running");
  EXPECT_FALSE(has_daemon());
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(state->browse_threads.started(), 0u);

  EXPECT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  EXPECT_EQ(script->created, 1);
  EXPECT_EQ(script->browses, std::vector<std::string>{kTarn});
}

TEST_F(MdnsCommands, ARefusedBrowseListsNothingAndTheNextStartBrowses) {
  // The empty type maps to _._tcp.local., which the script refuses, after a daemon has already
  // been created.
  script->refused_browses["_._tcp.local."] = "Invalid service type";
  EXPECT_EQ(error_text(mdns_start(*state, sink, "")), "Invalid service type");
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(state->browse_threads.started(), 0u);
  EXPECT_TRUE(has_daemon());

  // Not answered null from the list: the browse is tried again.
  EXPECT_EQ(error_text(mdns_start(*state, sink, "")), "Invalid service type");
  script->refused_browses.clear();
  EXPECT_TRUE(is_null(mdns_start(*state, sink, "")));
  // Three browse calls in all: the two refused ones are recorded by the script but never reach the
  // list.
  EXPECT_EQ(script->browses.size(), 3u);
  EXPECT_EQ(listed(), std::vector<std::string>{"_._tcp.local."});
  EXPECT_EQ(script->created, 1);
}

TEST_F(MdnsCommands, AFailedDaemonIsReplacedByTheNextStart) {
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "http")));
  // A failed daemon ends both browse threads. The next start destroys it and creates a new one.
  daemon().fail();
  EXPECT_TRUE(threads_running(0));

  EXPECT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  EXPECT_EQ(script->created, 2);
  EXPECT_EQ(script->destroyed, 1);
  EXPECT_EQ(listed(), std::vector<std::string>{kTarn});  // the old daemon's types went with it
  EXPECT_TRUE(threads_running(1));
  daemon().send(kTarn, ServiceResolved{unit07()});
  EXPECT_EQ(sink.wait_for(1).size(), 1u);
}

// The library's browser of one type failed while the daemon lives on: the type is browsed again by the next
// start, and the other types are left as they are.
TEST_F(MdnsCommands, ABrowseThatFailedByItselfIsBrowsedAgainByTheNextStart) {
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "http")));
  // Only the tarn browse fails, so the http thread keeps running.
  daemon().fail_browse(kTarn);
  EXPECT_TRUE(threads_running(1));

  EXPECT_TRUE(is_null(mdns_start(*state, sink, "http")));  // still browsed: nothing new
  EXPECT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  // The re-browsed tarn is placed after http, so the list follows the order of the latest
  // successful browses.
  EXPECT_EQ(script->browses, (std::vector<std::string>{kTarn, "_http._tcp.local.", kTarn}));
  EXPECT_EQ(script->created, 1);
  EXPECT_EQ(state->browse_threads.started(), 3u);
  EXPECT_TRUE(threads_running(2));
  EXPECT_EQ(listed(), (std::vector<std::string>{"_http._tcp.local.", kTarn}));
  daemon().send(kTarn, ServiceResolved{unit07()});
  const auto events = sink.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "mdns://found");
}

TEST_F(MdnsCommands, ABrowseThreadEndsWhenTheDaemonDropsItsEnd) {
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  ASSERT_TRUE(threads_running(1));
  daemon().drop_end(kTarn);
  EXPECT_TRUE(threads_running(0));
}

TEST_F(MdnsCommands, AnEventThePageRefusesDoesNotEndTheBrowse) {
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  // The sink refuses the first event it is given; the browse thread must carry on and deliver the
  // second.
  sink.refuse_next(1);
  daemon().send(kTarn, ServiceResolved{unit07({"192.168.1.20"})});
  daemon().send(kTarn, ServiceResolved{unit07({"192.168.1.21"})});
  const auto events = sink.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["addresses"], nlohmann::ordered_json::parse(R"(["192.168.1.21"])"));
  EXPECT_EQ(state->browse_threads.running(), 1u);
}

TEST_F(MdnsCommands, AFailureInsideTheLockPoisonsItForLaterCalls) {
  script->throw_inside_browse = true;
  // The throw happens inside the browse call while the state's lock is held, which leaves the lock
  // poisoned. Each later start or stop then answers the poison error without reaching the daemon,
  // so browses stays at one.
  EXPECT_THROW(mdns_start(*state, sink, "tarn"), std::runtime_error);
  script->throw_inside_browse = false;
  EXPECT_EQ(error_text(mdns_start(*state, sink, "tarn")), "poisoned lock: another task failed inside");
  EXPECT_EQ(error_text(mdns_stop(*state)), "poisoned lock: another task failed inside");
  EXPECT_EQ(script->browses.size(), 1u);
}

TEST_F(MdnsCommands, DroppingTheStateEndsAndJoinsEveryBrowseThread) {
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "http")));
  ASSERT_TRUE(threads_running(2));
  state.reset();  // would hang if a thread outlived its daemon
  // Destroying the state also destroys its single daemon.
  EXPECT_EQ(script->destroyed, 1);
}

}  // namespace
}  // namespace sluice::mdns
