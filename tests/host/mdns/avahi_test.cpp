// The mDNS commands against a real avahi-daemon and real peers (avahi-publish). These tests start daemons
// and send multicast, so they refuse to run anywhere but inside the namespace that netns/run sets up.
#include <gtest/gtest.h>
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "mdns/mdns_commands.hpp"
#include "platform/avahi/avahi_daemon.hpp"
#include "recording_sink.hpp"

namespace sluice::mdns {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::eventually;

constexpr const char* kUnitFullname = "unit-07._tarn._tcp.local.";

// Inside the test namespace: the run script says so and the only network interface is loopback.
bool inside_test_namespace() {
  const char* flag = std::getenv("SLUICE_MDNS_NETNS");
  if (flag == nullptr || std::string(flag) != "1") return false;
  struct if_nameindex* interfaces = if_nameindex();
  if (interfaces == nullptr) return false;
  bool only_lo = true;
  for (auto* i = interfaces; i->if_index != 0; ++i) only_lo = only_lo && std::string(i->if_name) == "lo";
  if_freenameindex(interfaces);
  return only_lo;
}

std::string log_path() {
  const char* dir = std::getenv("SLUICE_MDNS_LOGS");
  return std::string(dir != nullptr ? dir : "/tmp") + "/mdns-avahi-tests.log";
}

// A real daemon that counts what it is asked, so that a test can tell a browse that did not happen.
struct Counts {
  int created = 0;
  int browses = 0;
};

class CountingDaemon final : public MdnsDaemon {
 public:
  CountingDaemon(std::unique_ptr<MdnsDaemon> real, std::shared_ptr<Counts> counts)
      : real_(std::move(real)), counts_(std::move(counts)) {}
  std::variant<BrowseReceiver, MdnsError> browse(const std::string& full_type) override {
    ++counts_->browses;
    return real_->browse(full_type);
  }
  std::optional<MdnsError> stop_browse(const std::string& full_type) override { return real_->stop_browse(full_type); }
  bool browsing(const std::string& full_type) override { return real_->browsing(full_type); }
  bool failed() const override { return real_->failed(); }

 private:
  std::unique_ptr<MdnsDaemon> real_;
  std::shared_ptr<Counts> counts_;
};

DaemonFactory counting_avahi(std::shared_ptr<Counts> counts) {
  return [counts]() -> DaemonCreation {
    auto created = platform::avahi::create_avahi_daemon();
    if (auto* real = std::get_if<std::unique_ptr<MdnsDaemon>>(&created)) {
      ++counts->created;
      return std::unique_ptr<MdnsDaemon>(std::make_unique<CountingDaemon>(std::move(*real), counts));
    }
    return created;
  };
}

bool is_null(const commands::CommandResult& result) {
  auto* value = std::get_if<nlohmann::ordered_json>(&result);
  return value != nullptr && value->is_null();
}

std::string error_text(const commands::CommandResult& result) {
  auto* error = std::get_if<commands::CommandError>(&result);
  return error != nullptr ? error->text : "(no error)";
}

bool is_unit(const nlohmann::json& payload) { return payload.value("fullname", "") == kUnitFullname; }

class RealAvahi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(inside_test_namespace())
        << "the real-Avahi tests run only inside their own network namespace: use tests/host/mdns/netns/run";
  }

  // Starts avahi-daemon and waits (bounded) until a client can connect.
  void start_avahi() {
    avahi_ = ChildProcess({"avahi-daemon", "--no-chroot", "--no-drop-root", "--no-rlimits", "-f", SLUICE_AVAHI_CONF},
                          log_path());
    ASSERT_TRUE(eventually([] { return std::holds_alternative<std::unique_ptr<MdnsDaemon>>(
                                    platform::avahi::create_avahi_daemon()); },
                           10s))
        << "avahi-daemon did not come up; see " << log_path();
  }
  void stop_avahi() { avahi_.stop(); }

  void publish_peer(const char* address = "127.0.0.20") {
    publish_address(address);
    publish_service();
  }
  void publish_address(const char* address = "127.0.0.20") {
    address_ = ChildProcess({"avahi-publish", "-a", "-R", "unit-07.local", address}, log_path());
  }
  void publish_service() {
    service_ = ChildProcess({"avahi-publish", "-s", "-H", "unit-07.local", "unit-07", "_tarn._tcp", "8083"}, log_path());
  }
  void withdraw_service() { service_.stop(); }

  nlohmann::ordered_json wait_found(std::chrono::milliseconds timeout = 10s) {
    return sink.wait_for_event("mdns://found", is_unit, timeout).payload;
  }
  std::size_t count(const char* event) {
    std::size_t n = 0;
    for (const auto& e : sink.events()) n += e.event == event && is_unit(e.payload);
    return n;
  }

  // Declaration order: the state goes first (its threads end), then the peers, then avahi-daemon.
  test::RecordingSink sink;
  ChildProcess avahi_;
  ChildProcess address_;
  ChildProcess service_;
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
  std::unique_ptr<MdnsState> state = std::make_unique<MdnsState>(counting_avahi(counts));
};

TEST_F(RealAvahi, FoundCarriesThePeersRecordAndASecondStartBrowsesNothingNew) {
  start_avahi();
  publish_peer();
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));

  EXPECT_EQ(wait_found(), nlohmann::ordered_json::parse(R"({"name":"unit-07","serviceType":"_tarn._tcp.local.",
      "fullname":"unit-07._tarn._tcp.local.","hostName":"unit-07.local","addresses":["127.0.0.20"],"port":8083})"));

  EXPECT_TRUE(is_null(mdns_start(*state, sink, "_tarn")));
  EXPECT_EQ(counts->browses, 1);
  EXPECT_EQ(counts->created, 1);
  EXPECT_EQ(state->browse_threads.started(), 1u);
}

TEST_F(RealAvahi, StopBeforeAnyStartCreatesNoDaemon) {
  start_avahi();
  EXPECT_TRUE(is_null(mdns_stop(*state)));
  EXPECT_EQ(counts->created, 0);
}

TEST_F(RealAvahi, StopThenStartBrowsesAgainOnANewThread) {
  start_avahi();
  publish_peer();
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  ASSERT_FALSE(wait_found().is_null());

  EXPECT_TRUE(is_null(mdns_stop(*state)));
  EXPECT_TRUE(eventually([&] { return state->browse_threads.running() == 0; }));
  sink.clear();

  EXPECT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  EXPECT_EQ(counts->browses, 2);
  EXPECT_EQ(counts->created, 1);
  EXPECT_EQ(state->browse_threads.started(), 2u);
  EXPECT_FALSE(wait_found().is_null());
}

TEST_F(RealAvahi, AWithdrawnServiceIsLostOnceAndFoundAgainWhenBack) {
  start_avahi();
  publish_peer();
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  ASSERT_FALSE(wait_found().is_null());

  withdraw_service();
  const auto lost = sink.wait_for_event("mdns://lost", is_unit, 10s);
  EXPECT_EQ(lost.payload, nlohmann::ordered_json::parse(R"({"fullname":"unit-07._tarn._tcp.local."})"));
  std::this_thread::sleep_for(1500ms);  // room for a duplicate to show up
  EXPECT_EQ(count("mdns://lost"), 1u);

  const std::size_t found_before = count("mdns://found");
  publish_service();
  EXPECT_TRUE(eventually([&] { return count("mdns://found") > found_before; }, 10s));
}

TEST_F(RealAvahi, AnAddressChangeIsReportedAgainWithTheNewAddress) {
  start_avahi();
  publish_peer("127.0.0.20");
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  ASSERT_FALSE(wait_found().is_null());

  address_.stop();
  address_ = ChildProcess({"avahi-publish", "-a", "-R", "unit-07.local", "127.0.0.21"}, log_path());
  const auto again = sink.wait_for_event(
      "mdns://found", [](const nlohmann::json& p) { return is_unit(p) && p["addresses"] == nlohmann::json{"127.0.0.21"}; },
      10s);
  EXPECT_EQ(again.payload.value("fullname", ""), kUnitFullname);
}

TEST_F(RealAvahi, AnEmptyServiceTypeIsRefusedWithTheLibrarysTextAndTriedAgain) {
  start_avahi();
  EXPECT_EQ(error_text(mdns_start(*state, sink, "")), "Invalid service type");
  EXPECT_EQ(error_text(mdns_start(*state, sink, "")), "Invalid service type");
  EXPECT_EQ(counts->browses, 2);
  EXPECT_EQ(state->browse_threads.started(), 0u);

  publish_peer();
  EXPECT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  EXPECT_FALSE(wait_found().is_null());
}

TEST_F(RealAvahi, WithoutTheDaemonStartFailsAndALaterCallTriesAgain) {
  EXPECT_EQ(error_text(mdns_start(*state, sink, "tarn")), "Daemon not running");
  EXPECT_EQ(counts->created, 0);
  EXPECT_EQ(state->browse_threads.started(), 0u);

  start_avahi();
  publish_peer();
  EXPECT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  EXPECT_FALSE(wait_found().is_null());
}

// avahi-daemon goes while browsing, stopped or killed outright, and comes back: the next start browses again
// (on a new client) and finds the instance.
TEST_F(RealAvahi, ADaemonThatWentIsBrowsedAgainByTheNextStartOnceItIsBack) {
  struct Case {
    const char* how;
    bool kill;
  } cases[] = {{"stopped", false}, {"killed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    start_avahi();
    publish_peer();
    sink.clear();
    ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
    ASSERT_FALSE(wait_found().is_null());

    for (ChildProcess* child : {&address_, &service_, &avahi_}) c.kill ? child->kill_now() : child->stop();
    // The client failed: its browse thread was told the search stopped.
    EXPECT_TRUE(eventually([&] { return state->browse_threads.running() == 0; }, 10s));

    start_avahi();
    publish_peer();
    sink.clear();
    const int created_before = counts->created;
    const int browses_before = counts->browses;
    EXPECT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
    EXPECT_EQ(counts->created, created_before + 1);
    EXPECT_EQ(counts->browses, browses_before + 1);
    EXPECT_FALSE(wait_found().is_null());
    EXPECT_TRUE(is_null(mdns_stop(*state)));
    for (ChildProcess* child : {&address_, &service_, &avahi_}) child->stop();
  }
}

// The service record is on the network long before its host's address record: the first resolution runs out,
// and the instance must still be reported once the address arrives, within the same browse.
TEST_F(RealAvahi, AnAddressPublishedLateIsFoundWithinTheSameBrowse) {
  start_avahi();
  publish_service();
  ASSERT_TRUE(is_null(mdns_start(*state, sink, "tarn")));
  // Longer than a resolution is given, so the first one has failed by now (nothing can be found without the
  // address, so this wait is the scenario, not a synchronisation).
  std::this_thread::sleep_for(12s);
  ASSERT_EQ(count("mdns://found"), 0u);

  const auto published = std::chrono::steady_clock::now();
  publish_address("127.0.0.20");
  const auto found = wait_found(5s);
  ASSERT_FALSE(found.is_null()) << "not found within 5 s of the address record's publication";
  std::printf("[figure] found %lld ms after the late address record was published\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - published)
                                         .count()));
  EXPECT_EQ(found["addresses"], nlohmann::ordered_json{"127.0.0.20"});
  EXPECT_EQ(counts->browses, 1);
}

}  // namespace
}  // namespace sluice::mdns
