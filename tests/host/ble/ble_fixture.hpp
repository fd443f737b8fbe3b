/*
 * Shared harness for the BLE command tests. Each test gets its own io_context, a virtual clock and
 * a simulated radio world, and these are wired into a BleState that takes its backend from the
 * world and its clock from the clock. Commands are coroutines spawned on the io_context and driven
 * by settle() until no handler is ready, so tests only look at state once all runnable work has
 * finished. advance() moves virtual time and settles. RecordingSink keeps emitted events for later
 * filtering by name. The destructor aborts notification, watch and scan tasks before the members
 * are destroyed.
 */
#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/clock.hpp"
#include "async/task.hpp"
#include "ble/ble_commands.hpp"
#include "ble/device_address.hpp"
#include "platform/sim/sim_backend.hpp"

namespace sluice::ble::test {

namespace sim = sluice::platform::sim;
using namespace std::chrono_literals;

// Keeps every emitted event in arrival order. emit and of both take the mutex, so emits and reads
// may come from different threads.
struct RecordingSink : EventSink {
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };
  void emit(std::string_view name, nlohmann::ordered_json payload) override {
    std::lock_guard lock(mutex);
    events.push_back({std::string(name), std::move(payload)});
  }
  // Returns copies of the events with this name, in emission order, or an empty vector if there
  // are none. Callers can keep the result while further events arrive.
  std::vector<Event> of(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<Event> out;
    for (auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  std::mutex mutex;
  std::vector<Event> events;
};

// The simulated instrument's 48-bit address. kInstrumentId is the same address in the colon text
// form the commands take.
inline constexpr std::uint64_t kInstrument = 0xC45BBE12037FULL;
inline const std::string kInstrumentId = "C4:5B:BE:12:03:7F";
inline const pble::Uuid kService = pble::Uuid::from_u16(0x5300);
inline const pble::Uuid kChamberService = pble::Uuid::from_u16(0x5301);
inline const pble::Uuid kData = pble::Uuid::from_u16(0x53a4);
inline const pble::Uuid kControl = pble::Uuid::from_u16(0x5310);
inline const pble::Uuid kShared = pble::Uuid::from_u16(0x5320);  // under both services
inline const pble::Uuid kChamberOnly = pble::Uuid::from_u16(0x5330);
inline const pble::Uuid kUserDescription = pble::Uuid::from_u16(0x2901);
inline const pble::Uuid kCccd = pble::Uuid::from_u16(0x2902);

// kShared sits under both services with different values: 0xC0 under the chamber service and 0x53
// under kService. Tests can therefore tell which copy a lookup picked. kChamberOnly exists only
// under the chamber service. Only kService is advertised, and the chamber service is listed first.
inline sim::SimDeviceSpec instrument_spec() {
  namespace prop = pble::prop;
  sim::SimDeviceSpec d;
  d.address = kInstrument;
  d.name = "TARN-0042";
  d.rssi = -61;
  d.advertised = {kService};
  d.services = {
      {kChamberService,
       {{kShared, prop::kRead, {0xC0}, {}}, {kChamberOnly, prop::kRead | prop::kNotify, {0x0C}, {}}}},
      {kService,
       {{kData, prop::kRead | prop::kNotify, {1, 2, 3}, {{kUserDescription, {'d'}}, {kCccd, {0, 0}}}},
        {kControl, prop::kWrite | prop::kWriteWithoutResponse, {}, {}},
        {kShared, prop::kRead | prop::kIndicate, {0x53}, {}}}},
  };
  return d;
}

struct BleFixture : ::testing::Test {
  asio::io_context io;
  // Declared before world because the world is built on it, and members are initialised in
  // declaration order.
  std::shared_ptr<async::VirtualClock> clock = std::make_shared<async::VirtualClock>();
  std::shared_ptr<sim::SimWorld> world = sim::SimWorld::create(*clock);
  BleState state;
  RecordingSink sink;

  BleFixture() {
    state.backend = world->backend();
    state.clock = clock;
  }

  ~BleFixture() override {
    abort_all();  // no task outlives the fixture
  }

  // Each abort runs in its own spawned coroutine because the task maps and the scan slot sit
  // behind async locks that must be awaited. settle then runs these coroutines, and the tasks they
  // abort, to completion.
  void abort_all() {
    auto stop = [](BleState::TaskMap& m) -> asio::awaitable<void> {
      auto map = co_await m.lock();
      for (auto& [k, v] : *map) v.value.abort();
    };
    async::spawn(io.get_executor(), stop(*state.notify_tasks));
    async::spawn(io.get_executor(), stop(*state.watch_tasks));
    async::spawn(io.get_executor(), [](BleState& s) -> asio::awaitable<void> {
      auto slot = co_await s.scan_task_slot.lock();
      if (slot->has_value()) (*slot)->abort();
    }(state));
    settle();
  }

  // Polls until one pass runs no handler. restart is needed because poll leaves the context
  // stopped once it runs out of work. The cap of 100000 passes turns a handler that keeps
  // rescheduling itself into a test failure instead of a hang.
  void settle() {
    for (int i = 0; i < 100000; ++i) {
      io.restart();
      if (io.poll() == 0) return;
    }
    ADD_FAILURE() << "io_context never became idle";
  }
  // Passes settle as the callback, so work woken by the advanced time runs before advance returns.
  void advance(async::Clock::duration d) { clock->advance(d, [this] { settle(); }); }

  // A command started as its own task; `result` is filled when it answers.
  struct Pending {
    // Shared with the spawned coroutine, so the answer still lands here after the Pending value
    // has been copied or moved.
    std::shared_ptr<std::optional<CommandResult>> result = std::make_shared<std::optional<CommandResult>>();
    async::TaskHandle task;
    bool done() const { return result->has_value(); }
  };

  // Settles once after spawning. On return, the command has either answered or is parked on
  // something such as a held lock, a held operation or a timer. done() tells which.
  Pending start(asio::awaitable<CommandResult> command) {
    Pending p;
    p.task = async::spawn(io.get_executor(), [](asio::awaitable<CommandResult> c,
                                                std::shared_ptr<std::optional<CommandResult>> out) -> asio::awaitable<void> {
      auto r = co_await std::move(c);
      *out = std::move(r);
    }(std::move(command), p.result));
    settle();
    return p;
  }

  // If the command is still waiting, this records a failure and returns a placeholder error, so
  // the caller's own check fails with a readable value.
  CommandResult run(asio::awaitable<CommandResult> command) {
    auto p = start(std::move(command));
    EXPECT_TRUE(p.done()) << "the command did not answer";
    if (!p.done()) return commands::CommandError{"<no answer>"};
    return **p.result;
  }

  // For a success, returns the JSON wrapped in "<no error: ...>", so a comparison with an expected
  // message fails while showing what actually came back.
  static std::string error_of(const CommandResult& r) {
    auto* e = std::get_if<commands::CommandError>(&r);
    return e ? e->text : std::string("<no error: ") + std::get<nlohmann::ordered_json>(r).dump() + ">";
  }
  // Commands that succeed without data answer null. The null returned for an error is therefore
  // told apart only by the recorded failure.
  static nlohmann::json value_of(const CommandResult& r) {
    if (auto* e = std::get_if<commands::CommandError>(&r)) {
      ADD_FAILURE() << "unexpected error: " << e->text;
      return nullptr;
    }
    return std::get<nlohmann::ordered_json>(r);
  }

  // ASSERT_EQ here only leaves this helper. The calling test keeps running after a failure, but
  // the failure stays recorded.
  void connect_instrument() {
    world->add_device(instrument_spec());
    ASSERT_EQ(value_of(run(ble_connect(state, sink, kInstrumentId))), nullptr);
  }
  void connect_and_discover() {
    connect_instrument();
    ASSERT_EQ(value_of(run(ble_discover(state, kInstrumentId))), nullptr);
  }

  // A map's content, read while nobody holds its lock.
  template <typename Locked>
  auto snapshot(Locked& m) {
    // Uses try_lock because the test body is not a coroutine and cannot await. A held lock gives a
    // failure and an empty default value. Otherwise the result is a copy of the content.
    auto access = m.try_lock();
    EXPECT_TRUE(access.has_value()) << "map lock unexpectedly held";
    return access ? **access : std::decay_t<decltype(**access)>{};
  }
};

}  // namespace sluice::ble::test
