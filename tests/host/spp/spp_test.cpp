// The GLO commands over the simulated classic platform: discovery reports and serial links on their threads.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <thread>

#include "platform/sim/sim_classic.hpp"
#include "../bluez/waiting_sink.hpp"
#include "spp/spp_commands.hpp"

namespace sluice::spp {
namespace {

namespace sim = sluice::platform::sim;
using commands::CommandError;
using namespace std::chrono_literals;

// kGlo and kGloId are one address, in the platform's numeric form and the commands' text form;
// kPhone and kPhoneId likewise.
constexpr std::uint64_t kGlo = 0x001A7DDA7101ULL;
const std::string kGloId = "00:1A:7D:DA:71:01";
constexpr std::uint64_t kPhone = 0xAABBCC000002ULL;
const std::string kPhoneId = "AA:BB:CC:00:00:02";
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47";

using Sink = test::WaitingSink;

class Glo : public ::testing::Test {
 protected:
  Glo() {
    state.classic = platform;
    // The phone has no name and a false third field: connecting to it fails with no SPP service,
    // and discovery reports its name as empty.
    platform->add_device({kGlo, "GLO 4A1B", true});
    platform->add_device({kPhone, std::nullopt, false});
    // io runs on its own thread, held open by the work guard, so spawned commands finish while the
    // test thread waits on their futures.
    thread = std::thread([this] { io.run(); });
  }
  // Disconnect and stop discovery run first with their answers ignored, since a test may leave
  // nothing to stop.
  ~Glo() override {
    (void)run(glo_disconnect(state));
    (void)run(glo_stop_discovery(state));
    // The connection threads post into io and emit into sink: they are joined before either goes.
    EXPECT_EQ(state.connections.stop_all(5000ms), 0u);
    // The guard is released and io stopped before the join so that run returns even with work
    // still queued.
    work.reset();
    io.stop();
    thread.join();
  }
  // Spawns the command at once and answers a deferred future whose get waits at most 5 s and turns
  // a hang into the error text <no answer>, so a test fails instead of blocking.
  std::future<commands::CommandResult> start(asio::awaitable<commands::CommandResult> c) {
    auto wrap = [](asio::awaitable<commands::CommandResult> inner) -> asio::awaitable<std::optional<commands::CommandResult>> {
      co_return co_await std::move(inner);
    };
    auto f = asio::co_spawn(io, wrap(std::move(c)), asio::use_future);
    return std::async(std::launch::deferred, [f = std::move(f)]() mutable {
      if (f.wait_for(5s) != std::future_status::ready) return commands::CommandResult(CommandError{"<no answer>"});
      return *f.get();
    });
  }
  // Flattens a result to text: an error's message, else the dumped JSON, so a command that
  // succeeds with a null result reads "null".
  std::string run(asio::awaitable<commands::CommandResult> c) {
    auto r = start(std::move(c)).get();
    if (auto* e = std::get_if<CommandError>(&r)) return e->text;
    return std::get<nlohmann::ordered_json>(r).dump();
  }
  std::string connect(const std::string& id) {
    return run(glo_connect(state, sink, id));
  }
  static void send(int fd, const std::string& bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

  std::shared_ptr<sim::SimClassic> platform = sim::SimClassic::create();
  SppState state;
  Sink sink;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread;
};

TEST_F(Glo, ConnectFailuresAreOneTextAndSendNoState) {
  // Too few groups, too many groups and a non-hex digit each fail as an invalid address.
  for (std::string id : {"00:1A:7D:DA:71", "00:1A:7D:DA:71:01:02", "00:1G:7D:DA:71:01"})
    EXPECT_EQ(run(glo_connect(state, sink, id)), "invalid address '" + id + "'");
  EXPECT_EQ(run(glo_connect(state, sink, kPhoneId)), "no SPP service on device");
  platform->fail_connect("org.bluez.Error.Failed: Host is down");
  EXPECT_EQ(run(glo_connect(state, sink, kGloId)), "org.bluez.Error.Failed: Host is down");
  EXPECT_TRUE(sink.wait_n("glo://state", 1, 50ms).empty()) << "no thread is left to send a state late";
}

TEST_F(Glo, LinesArriveExactlyAsSentAndTheLinkEndsWhenTheReceiverCloses) {
  ASSERT_EQ(connect(kGloId), "null");
  EXPECT_EQ(sink.wait_n("glo://state", 1), (std::vector<std::string>{R"({"state":"connected"})"}));
  int device = platform->take_device_end(kGlo);
  ASSERT_GE(device, 0);
  send(device, kGga.substr(0, 12));
  // The sentence spans two writes; the second also carries a whole sentence and an unfinished $GP
  // that never gets its break.
  send(device, kGga.substr(12) + "\r\n$GPRMC,123519,A*6A\r\n$GP");
  auto lines = sink.wait_n("glo://line", 2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["line"], kGga);
  EXPECT_EQ(nlohmann::json::parse(lines[1])["line"], "$GPRMC,123519,A*6A");
  ::close(device);
  // Closing the far end makes the reader see the end and report disconnected by itself, with no
  // command.
  EXPECT_EQ(sink.wait_n("glo://state", 2).back(), R"({"state":"disconnected"})");
  EXPECT_EQ(sink.wait_n("glo://line", 3, 100ms).size(), 2u) << "the unfinished $GP is dropped";
  EXPECT_EQ(run(glo_disconnect(state)), "null");
}

// Nothing is ever sent, so the reader waits with no data and only the stop signal can end it
// within the 1 s bound.
TEST_F(Glo, ASilentLinkStopsAtOnceOnDisconnect) {
  ASSERT_EQ(connect(kGloId), "null");
  int device = platform->take_device_end(kGlo);
  auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(run(glo_disconnect(state)), "null");
  auto states = sink.wait_n("glo://state", 2, 1000ms);
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1], R"({"state":"disconnected"})");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  // The link is closed: the receiver reads the end.
  char c;
  // A read of 0 is end of file: the host side closed the link.
  EXPECT_EQ(::read(device, &c, 1), 0);
  ::close(device);
  EXPECT_EQ(run(glo_disconnect(state)), "null") << "with no connection";
}

TEST_F(Glo, ANewConnectStopsTheOldLink) {
  ASSERT_EQ(connect(kGloId), "null");
  // The phone is added again with a name and a true flag, after which connecting to it succeeds.
  platform->add_device({kPhone, "Phone", true});
  ASSERT_EQ(connect(kPhoneId), "null");
  auto states = sink.wait_n("glo://state", 3);
  EXPECT_EQ(states.size(), 3u) << "the first link's disconnected";
  EXPECT_EQ(std::count(states.begin(), states.end(), R"({"state":"disconnected"})"), 1);
}

TEST_F(Glo, AnOverlappingConnectStopsTheOlderLinkInsteadOfLosingIt) {
  platform->add_device({kPhone, "Phone", true});
  // hold keeps the GLO connect from finishing until release, so the phone's connect completes and
  // stores its link while the GLO's is still in flight.
  platform->hold(kGlo);
  auto first = start(glo_connect(state, sink, kGloId));
  ASSERT_EQ(connect(kPhoneId), "null");  // stored first
  platform->release(kGlo);
  auto r = first.get();
  ASSERT_TRUE(std::holds_alternative<nlohmann::ordered_json>(r));
  // The phone's link, whose signal the later store replaced, was stopped: no link is left running unreachable.
  // The GLO's "connected" and the phone's "disconnected" come from the two links' threads, in no fixed order.
  auto states = sink.wait_n("glo://state", 3);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(std::count(states.begin(), states.end(), R"({"state":"disconnected"})"), 1);
  EXPECT_EQ(run(glo_disconnect(state)), "null");
  EXPECT_EQ(sink.wait_n("glo://state", 4).size(), 4u);
}

TEST_F(Glo, DiscoveryReportsKnownDevicesAndChangesAndASecondStartReplacesTheFirst) {
  EXPECT_EQ(run(glo_start_discovery(state, sink, io.get_executor())), "null");
  auto found = sink.wait_n("glo://found", 2);
  EXPECT_EQ(found, (std::vector<std::string>{R"({"mac":"00:1A:7D:DA:71:01","name":"GLO 4A1B"})",
                                             R"({"mac":"AA:BB:CC:00:00:02","name":""})"}));
  platform->update(kGlo);
  platform->update(kGlo);
  // Each update gives one more found report, so two updates make four.
  EXPECT_EQ(sink.wait_n("glo://found", 4).size(), 4u);
  EXPECT_EQ(run(glo_start_discovery(state, sink, io.get_executor())), "null");
  // The second start replaced the first instead of adding one: one discovery runs.
  EXPECT_EQ(platform->running_discoveries(), 1u);
  EXPECT_EQ(run(glo_stop_discovery(state)), "null");
  EXPECT_EQ(platform->running_discoveries(), 0u);
  EXPECT_EQ(run(glo_stop_discovery(state)), "null");
}

TEST_F(Glo, WithoutAPlatformEveryCommandThatNeedsOneSaysNoAdapter) {
  // With no classic platform both commands answer the same text; the destructor's disconnect and
  // stop still run and their answers are ignored.
  state.classic = nullptr;
  EXPECT_EQ(run(glo_start_discovery(state, sink, io.get_executor())), "no BLE adapter found");
  EXPECT_EQ(run(glo_connect(state, sink, kGloId)), "no BLE adapter found");
}

}  // namespace
}  // namespace sluice::spp
