#include "ble_fixture.hpp"

namespace sluice::ble::test {
namespace {

using sim::Op;

struct Connection : BleFixture {
  const std::string data_service = kService.to_string();
  const std::string data = kData.to_string();

  // Subscribing to the data characteristic must answer null, or the test stops here.
  void subscribe_data() { ASSERT_EQ(value_of(run(ble_subscribe(state, kInstrumentId, data_service, data))), nullptr); }
  std::size_t notifies() { return sink.of("ble://notify").size(); }
};

TEST_F(Connection, ConnectingTwiceLeavesOneForwarderAndOneWatcherAndReportsNothing) {
  connect_and_discover();
  auto first_forwarder = snapshot(*state.notify_tasks).at(kInstrumentId).value;
  auto first_watcher = snapshot(*state.watch_tasks).at(kInstrumentId).value;
  // A second connect on a connected device issues no platform connect but replaces both tasks: the
  // first forwarder and watcher finish and new ones run.
  ASSERT_EQ(value_of(run(ble_connect(state, sink, kInstrumentId))), nullptr);
  EXPECT_EQ(world->record_of(Op::Connect).size(), 1u) << "a connected device is not connected again";

  auto forwarders = snapshot(*state.notify_tasks);
  auto watchers = snapshot(*state.watch_tasks);
  ASSERT_EQ(forwarders.size(), 1u);
  ASSERT_EQ(watchers.size(), 1u);
  EXPECT_FALSE(forwarders.at(kInstrumentId).value.same_task(first_forwarder));
  EXPECT_TRUE(first_forwarder.is_finished());
  EXPECT_TRUE(first_watcher.is_finished());
  EXPECT_FALSE(forwarders.at(kInstrumentId).value.is_finished());
  EXPECT_FALSE(watchers.at(kInstrumentId).value.is_finished());

  // With a single forwarder left, one notification gives exactly one event, and ten seconds of
  // watcher checks report no loss.
  subscribe_data();
  world->notify(kInstrument, kData, {7});
  settle();
  EXPECT_EQ(notifies(), 1u) << "one forwarder, one event per notification";
  advance(10s);
  EXPECT_TRUE(sink.of("ble://disconnect").empty());
}

// The old watcher has seen the link gone (its answer came late) and waits in its clean-up behind the new
// ble_connect's entries; it must leave the new connection's peripheral, forwarder and watcher alone.
TEST_F(Connection, OldWatcherHeldInItsCleanUpLeavesTheNewConnectionRunning) {
  connect_and_discover();
  subscribe_data();
  advance(500ms);
  world->drop_link(kInstrument, /*unreachable=*/false);

  world->set_latency(Op::Connect, 2s);
  auto reconnect = start(ble_connect(state, sink, kInstrumentId));  // parked in connect until t = 2.5 s
  world->set_latency(Op::IsConnected, 1s);                          // the old watcher's check at t = 2 s answers at 3 s
  // Holding the connected map's lock parks both the reconnect and the old watcher's clean-up on
  // it, so both are waiting when it is released.
  auto held = state.connected_peripherals->try_lock();
  ASSERT_TRUE(held);
  advance(2s);  // t = 2.5 s: the new connection waits for the map
  advance(500ms);  // t = 3 s: the old watcher learns the link was down and waits for the map too
  ASSERT_FALSE(reconnect.done());
  held.reset();
  settle();
  world->set_latency(Op::IsConnected, 0s);

  ASSERT_TRUE(reconnect.done());
  EXPECT_EQ(value_of(**reconnect.result), nullptr);
  auto connected = snapshot(*state.connected_peripherals);
  auto forwarders = snapshot(*state.notify_tasks);
  auto watchers = snapshot(*state.watch_tasks);
  ASSERT_EQ(connected.count(kInstrumentId), 1u);
  ASSERT_EQ(forwarders.count(kInstrumentId), 1u);
  ASSERT_EQ(watchers.count(kInstrumentId), 1u);
  // All three entries carry the same connection value, showing they were written by the reconnect
  // and none was removed by the old watcher.
  EXPECT_EQ(connected.at(kInstrumentId).connection, forwarders.at(kInstrumentId).connection);
  EXPECT_EQ(connected.at(kInstrumentId).connection, watchers.at(kInstrumentId).connection);
  EXPECT_FALSE(forwarders.at(kInstrumentId).value.is_finished()) << "the new forwarder was stopped";
  EXPECT_FALSE(watchers.at(kInstrumentId).value.is_finished());
  EXPECT_TRUE(sink.of("ble://disconnect").empty()) << "a watcher whose entries were replaced reports nothing";

  subscribe_data();
  world->notify(kInstrument, kData, {1});
  settle();
  EXPECT_EQ(notifies(), 1u);
  advance(10s);
  EXPECT_TRUE(sink.of("ble://disconnect").empty());
}

// Disconnect asks the platform for one forced disconnect, stops the forwarder, empties all three
// maps and writes nothing to stderr; later notifications give no event.
TEST_F(Connection, DisconnectReportsNothingAndStopsNotifications) {
  connect_and_discover();
  subscribe_data();
  auto forwarder = snapshot(*state.notify_tasks).at(kInstrumentId).value;
  world->notify(kInstrument, kData, {1});
  settle();
  ASSERT_EQ(notifies(), 1u);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(value_of(run(ble_disconnect(state, kInstrumentId))), nullptr);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(forwarder.is_finished());
  EXPECT_TRUE(snapshot(*state.notify_tasks).empty());
  EXPECT_TRUE(snapshot(*state.watch_tasks).empty());
  EXPECT_TRUE(snapshot(*state.connected_peripherals).empty());
  auto forced = world->record_of(Op::ForceDisconnect);
  ASSERT_EQ(forced.size(), 1u);
  EXPECT_EQ(forced[0].device, kInstrument);

  world->notify(kInstrument, kData, {2});
  advance(10s);
  EXPECT_EQ(notifies(), 1u);
  EXPECT_TRUE(sink.of("ble://disconnect").empty());
}

// The watcher checks the link every 2 s. The check at 2 s saw it up, and the drop at 2.5 s goes
// unseen until the check at 4 s, which reports it once and clears the maps.
TEST_F(Connection, LostLinkIsReportedOnceAtTheFirstCheckAfterTheLoss) {
  connect_instrument();
  advance(2500ms);  // the check at 2 s found the link up
  world->drop_link(kInstrument);
  advance(1400ms);  // 3.9 s
  EXPECT_TRUE(sink.of("ble://disconnect").empty());
  advance(200ms);  // the check at 4 s
  auto events = sink.of("ble://disconnect");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.dump(), R"({"deviceId":"C4:5B:BE:12:03:7F"})");
  advance(20s);
  EXPECT_EQ(sink.of("ble://disconnect").size(), 1u);

  EXPECT_TRUE(snapshot(*state.connected_peripherals).empty());
  EXPECT_TRUE(snapshot(*state.notify_tasks).empty());
  EXPECT_TRUE(snapshot(*state.watch_tasks).empty());
  // Once the loss is reported, is_connected answers false rather than failing, since the device is
  // still known.
  EXPECT_EQ(value_of(run(ble_is_connected(state, kInstrumentId))), false);
}

// A failing link check counts as a lost link for the watcher, while a direct is_connected passes
// the platform's text on as its error.
TEST_F(Connection, FailingLinkQuestionCountsAsALostLink) {
  connect_instrument();
  world->fail(Op::IsConnected, "org.bluez.Error.Failed");
  advance(2s);
  EXPECT_EQ(sink.of("ble://disconnect").size(), 1u);
  EXPECT_EQ(error_of(run(ble_is_connected(state, kInstrumentId))), "org.bluez.Error.Failed");
}

TEST_F(Connection, EmptyNotificationGivesAnEmptyValue) {
  connect_and_discover();
  subscribe_data();
  world->notify(kInstrument, kData, {});
  world->notify(kInstrument, kData, {0xfb, 0xff});
  settle();
  auto events = sink.of("ble://notify");
  ASSERT_EQ(events.size(), 2u);
  // An empty notification gives an empty value string; values are base64, as the two bytes
  // becoming "+/8=" show.
  EXPECT_EQ(events[0].payload.dump(),
            R"({"deviceId":"C4:5B:BE:12:03:7F","characteristic":"000053a4-0000-1000-8000-00805f9b34fb","value":""})");
  EXPECT_EQ(events[1].payload["value"], "+/8=");
}

// A failed connect returns the platform's text and leaves all three maps empty.
TEST_F(Connection, FailingConnectWritesNoEntryAndStartsNoTask) {
  world->add_device(instrument_spec());
  world->fail_next(Op::Connect, "le-connection-abort-by-local");
  EXPECT_EQ(error_of(run(ble_connect(state, sink, kInstrumentId))), "le-connection-abort-by-local");
  EXPECT_TRUE(snapshot(*state.connected_peripherals).empty());
  EXPECT_TRUE(snapshot(*state.notify_tasks).empty());
  EXPECT_TRUE(snapshot(*state.watch_tasks).empty());
}

// The lower-case form of the instrument's id is unknown both to connect and to is_connected, while
// the exact id connects.
TEST_F(Connection, IdsAreComparedAsTextSoALowerCaseIdIsNotFound) {
  world->add_device(instrument_spec());
  EXPECT_EQ(error_of(run(ble_connect(state, sink, "c4:5b:be:12:03:7f"))),
            "device c4:5b:be:12:03:7f not found (not scanned or paired)");
  EXPECT_EQ(value_of(run(ble_connect(state, sink, kInstrumentId))), nullptr);
  EXPECT_EQ(error_of(run(ble_is_connected(state, "c4:5b:be:12:03:7f"))),
            "device c4:5b:be:12:03:7f not found (not scanned or paired)");
}

// An unknown id fails before any platform disconnect is asked for, leaving the connected device's
// entry and tasks as they were.
TEST_F(Connection, DisconnectOfAnIdNeverSeenFailsAndTouchesNothingElse) {
  connect_instrument();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(error_of(run(ble_disconnect(state, "AA:BB:CC:DD:EE:FF"))),
            "device AA:BB:CC:DD:EE:FF not found (not scanned or paired)");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(snapshot(*state.connected_peripherals).size(), 1u);
  EXPECT_EQ(snapshot(*state.notify_tasks).size(), 1u);
  EXPECT_EQ(snapshot(*state.watch_tasks).size(), 1u);
  EXPECT_TRUE(world->record_of(Op::Disconnect).empty());
}

TEST_F(Connection, FailingDisconnectsWriteTheirLinesAndStillAnswerNull) {
  struct Case {
    Op op;
    const char* platform_text;
    std::string line;
  };
  const Case cases[] = {
      {Op::Disconnect, "org.bluez.Error.NotConnected", "[ble] disconnect(" + kInstrumentId + ") error: org.bluez.Error.NotConnected\n"},
      {Op::ForceDisconnect, "Element not found.", "[ble] force_os_disconnect(" + kInstrumentId + ") failed: Element not found.\n"},
  };
  world->add_device(instrument_spec());
  // Each pass connects again, fails only the next call of one platform operation, and expects
  // exactly that line on stderr while disconnect still answers null and removes the entry.
  for (const auto& c : cases) {
    ASSERT_EQ(value_of(run(ble_connect(state, sink, kInstrumentId))), nullptr);
    world->fail_next(c.op, c.platform_text);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(value_of(run(ble_disconnect(state, kInstrumentId))), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_TRUE(snapshot(*state.connected_peripherals).empty());
  }
}

TEST_F(Connection, NoAdapterFailsScanAndLookupsWhileStopScanAnswersNull) {
  world->set_adapter_present(false);
  // Without an adapter, scan and lookups fail with one message, while stop_scan answers null and
  // leaves no scan task.
  EXPECT_EQ(error_of(run(ble_scan(state, sink, {}))), "no BLE adapter found");
  EXPECT_EQ(error_of(run(ble_is_connected(state, kInstrumentId))), "no BLE adapter found");
  EXPECT_EQ(value_of(run(ble_stop_scan(state))), nullptr);
  EXPECT_FALSE(snapshot(state.scan_task_slot).has_value());

  world->set_adapter_present(true);  // a failed acquisition leaves the slot empty, so a later call tries again
  world->add_device(instrument_spec());
  EXPECT_EQ(value_of(run(ble_is_connected(state, kInstrumentId))), false);
  world->set_adapter_present(false);  // once found, the adapter stays
  EXPECT_EQ(value_of(run(ble_is_connected(state, kInstrumentId))), false);
}

// Once found, the adapter stays; only an adapter whose platform connection is gone for good is replaced, by
// the next command, from a new manager. Until a new one is had, the lost one stays in the slot.
TEST_F(Connection, ALostAdapterIsReplacedByTheNextCommand) {
  world->add_device(instrument_spec());
  // Counts how many managers were created. The first lookup makes one and the second reuses it.
  // After the loss, one command fails to make a new one and returns the platform text, the next
  // succeeds, and the third reuses it, for three in all.
  auto managers = [&] { return world->record_of(Op::CreateCentral).size(); };
  EXPECT_EQ(value_of(run(ble_is_connected(state, kInstrumentId))), false);
  EXPECT_EQ(value_of(run(ble_is_connected(state, kInstrumentId))), false);
  EXPECT_EQ(managers(), 1u);

  world->lose_adapters();
  world->fail_next(Op::CreateCentral, "cannot reach the system D-Bus");
  EXPECT_EQ(error_of(run(ble_is_connected(state, kInstrumentId))), "cannot reach the system D-Bus");
  EXPECT_EQ(value_of(run(ble_is_connected(state, kInstrumentId))), false);
  EXPECT_EQ(value_of(run(ble_is_connected(state, kInstrumentId))), false);
  EXPECT_EQ(managers(), 3u);
  auto slot = snapshot(state.adapter_slot);
  ASSERT_TRUE(slot.has_value());
  // The slot ends holding the new adapter, not the lost one.
  EXPECT_FALSE((*slot)->lost());
}

// A connected device whose peripheral object is lost is looked up through a new adapter, so a ble_connect
// right after the loss connects at once; it replaces the old connection's tasks, whose watcher reports nothing.
TEST_F(Connection, AConnectedDeviceOfALostAdapterIsConnectedAgainThroughANewOne) {
  connect_instrument();
  world->lose_adapters();
  EXPECT_EQ(value_of(run(ble_connect(state, sink, kInstrumentId))), nullptr);
  // Two managers: the first from connect_instrument, the second made because the adapter was lost.
  EXPECT_EQ(world->record_of(Op::CreateCentral).size(), 2u);
  auto connected = snapshot(*state.connected_peripherals);
  ASSERT_EQ(connected.count(kInstrumentId), 1u);
  EXPECT_FALSE(connected.at(kInstrumentId).value->lost());
  // Five seconds take in two link checks of the new watcher, and neither reports a loss.
  advance(5s);
  EXPECT_TRUE(sink.of("ble://disconnect").empty());
  EXPECT_EQ(value_of(run(ble_is_connected(state, kInstrumentId))), true);
}

// A manager that cannot be created fails the command with the library's text unchanged.
TEST_F(Connection, FailingManagerAnswersTheLibraryText) {
  world->fail_next(Op::CreateCentral, "org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_EQ(error_of(run(ble_is_connected(state, kInstrumentId))), "org.freedesktop.DBus.Error.ServiceUnknown");
}

}  // namespace
}  // namespace sluice::ble::test
