#include <map>

#include "ble_fixture.hpp"

namespace sluice::ble::test {
namespace {

using sim::Op;

constexpr std::uint64_t kChamber = 0x0A0B0C0D0E0FULL;  // advertises 0x5301
constexpr std::uint64_t kSilent = 0x112233445566ULL;   // no name, no RSSI, no service list
constexpr std::uint64_t kStranger = 0xF0F1F2F3F4F5ULL; // advertises another service

// Devices are given as address, name, RSSI, advertised services and GATT services.
struct Scan : BleFixture {
  Scan() {
    world->add_device(instrument_spec());
    world->add_device({kChamber, "chamber", -70, {kChamberService}, {}});
    world->add_device({kSilent, std::nullopt, std::nullopt, {}, {}});
    world->add_device({kStranger, "stranger", -80, {pble::Uuid::from_u16(0x180f)}, {}});
  }
  // Ids come back in report order, with repeats kept.
  std::vector<std::string> reported_ids() {
    std::vector<std::string> ids;
    for (auto& e : sink.of("ble://scan")) ids.push_back(e.payload["id"]);
    return ids;
  }
  void advertise_all() {
    for (auto a : {kInstrument, kChamber, kSilent, kStranger}) world->advertise(a);
    settle();
  }
};

// Each advertisement is reported, so the instrument's second advertisement gives a fifth event
// carrying its new RSSI of -40. Repeats share an id, so known_peripherals still has 4 entries.
TEST_F(Scan, EmptyFilterReportsEveryDeviceRepeatedlyWithItsCurrentValues) {
  ASSERT_EQ(value_of(run(ble_scan(state, sink, {}))), nullptr);
  EXPECT_TRUE(world->scanning());
  advertise_all();
  world->set_rssi(kInstrument, -40);
  world->advertise(kInstrument);
  settle();
  auto events = sink.of("ble://scan");
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].payload.dump(),
            R"({"id":"C4:5B:BE:12:03:7F","name":"TARN-0042","rssi":-61,)"
            R"("services":["00005300-0000-1000-8000-00805f9b34fb"]})");
  EXPECT_EQ(events[2].payload.dump(), R"({"id":"11:22:33:44:55:66","name":null,"rssi":null,"services":[]})");
  EXPECT_EQ(events[4].payload["rssi"], -40);
  EXPECT_EQ(snapshot(*state.known_peripherals).size(), 4u);
}

// Only the first six characters of each filter entry count, compared without regard to case. A
// full 0x5300 UUID yields "000053", which also matches the chamber's 0x5301. "5300" matches no
// advertised UUID. A non-ASCII entry matches nothing and does not stop the 180f entry from
// matching.
TEST_F(Scan, FilterComparesTheFirstSixCharacters) {
  struct Case {
    std::vector<std::string> filter;
    std::vector<std::string> ids;
  };
  const std::vector<Case> cases = {
      {{"00005300-0000-1000-8000-00805f9b34fb"}, {kInstrumentId, "0A:0B:0C:0D:0E:0F"}},
      {{"00005300-0000-1000-8000-00805F9B34FB"}, {kInstrumentId, "0A:0B:0C:0D:0E:0F"}},
      {{"5300"}, {}},
      {{"000053"}, {kInstrumentId, "0A:0B:0C:0D:0E:0F"}},
      {{"0000180f-0000-1000-8000-00805f9b34fb", "ÄÖÜ€"}, {"F0:F1:F2:F3:F4:F5"}},
  };
  for (const auto& c : cases) {
    // Each case starts its own scan, which replaces the one before, so only this case's reports
    // are counted.
    sink.events.clear();
    ASSERT_EQ(value_of(run(ble_scan(state, sink, c.filter))), nullptr);
    advertise_all();
    EXPECT_EQ(reported_ids(), c.ids) << c.filter.front();
  }
}

// The filter lets the chamber through with the instrument; each report names what the device advertises,
// so the page can tell them apart.
TEST_F(Scan, ReportsCarryTheAdvertisedServices) {
  // This device advertises both services, the chamber service first.
  world->add_device({0x0A0B0C0D0E10ULL, "both", -72, {kChamberService, kService}, {}});
  ASSERT_EQ(value_of(run(ble_scan(state, sink, {"00005300-0000-1000-8000-00805f9b34fb"}))), nullptr);
  advertise_all();
  world->advertise(0x0A0B0C0D0E10ULL);
  settle();
  std::map<std::string, std::string> services;
  // Reports list services in the order the device advertises them.
  for (auto& e : sink.of("ble://scan")) services[e.payload["id"]] = e.payload["services"].dump();
  EXPECT_EQ(services, (std::map<std::string, std::string>{
                          {kInstrumentId, R"(["00005300-0000-1000-8000-00805f9b34fb"])"},
                          {"0A:0B:0C:0D:0E:0F", R"(["00005301-0000-1000-8000-00805f9b34fb"])"},
                          {"0A:0B:0C:0D:0E:10",
                           R"(["00005301-0000-1000-8000-00805f9b34fb","00005300-0000-1000-8000-00805f9b34fb"])"},
                      }));
}

// The filter drops the stranger before it is recorded. ble_connect still finds it through the list
// search and records it afterwards.
TEST_F(Scan, DeviceDroppedByTheFilterIsStillFoundByTheListSearch) {
  const std::vector<std::string> filter = {"00005300-0000-1000-8000-00805f9b34fb"};
  ASSERT_EQ(value_of(run(ble_scan(state, sink, filter))), nullptr);
  advertise_all();
  const std::string stranger = "F0:F1:F2:F3:F4:F5";
  EXPECT_EQ(snapshot(*state.known_peripherals).count(stranger), 0u);
  EXPECT_EQ(value_of(run(ble_connect(state, sink, stranger))), nullptr);
  EXPECT_EQ(snapshot(*state.known_peripherals).at(stranger), kStranger);
}

// The id is known from the scan, but looking up its peripheral fails. The command then searches
// the list, where the device still exists and is not connected. Once the device is removed,
// neither way finds it.
TEST_F(Scan, KnownIdWhosePeripheralIsGoneFallsBackToTheList) {
  ASSERT_EQ(value_of(run(ble_scan(state, sink, {}))), nullptr);
  advertise_all();
  world->fail(Op::Peripheral, "org.freedesktop.DBus.Error.UnknownObject");
  EXPECT_EQ(value_of(run(ble_is_connected(state, kInstrumentId))), false);
  world->remove_device(kInstrument);
  EXPECT_EQ(error_of(run(ble_is_connected(state, kInstrumentId))),
            "device " + kInstrumentId + " not found (not scanned or paired)");
}

// The second scan must abort the first task. Four reports for four advertisements show that only
// one task is reporting.
TEST_F(Scan, ANewScanReplacesTheRunningOneAndStopLeavesNone) {
  ASSERT_EQ(value_of(run(ble_scan(state, sink, {}))), nullptr);
  auto first = *snapshot(state.scan_task_slot);
  ASSERT_EQ(value_of(run(ble_scan(state, sink, {}))), nullptr);
  auto second = *snapshot(state.scan_task_slot);
  EXPECT_TRUE(first.is_finished());
  EXPECT_FALSE(second.is_finished());
  advertise_all();
  EXPECT_EQ(reported_ids().size(), 4u) << "one task reports";

  EXPECT_EQ(value_of(run(ble_stop_scan(state))), nullptr);
  EXPECT_TRUE(second.is_finished());
  EXPECT_FALSE(snapshot(state.scan_task_slot).has_value());
  EXPECT_FALSE(world->scanning());
  // Stopping with no scan running still answers null.
  EXPECT_EQ(value_of(run(ble_stop_scan(state))), nullptr);
}

// Failing to start the backend scan, or to get its event stream, answers the error and leaves the
// running task in the slot.
TEST_F(Scan, FailuresToStartLeaveTheRunningScan) {
  ASSERT_EQ(value_of(run(ble_scan(state, sink, {}))), nullptr);
  auto running = *snapshot(state.scan_task_slot);
  world->fail_next(Op::StartScan, "org.bluez.Error.InProgress");
  EXPECT_EQ(error_of(run(ble_scan(state, sink, {}))), "org.bluez.Error.InProgress");
  world->fail_next(Op::Events, "org.bluez.Error.Failed");
  EXPECT_EQ(error_of(run(ble_scan(state, sink, {}))), "org.bluez.Error.Failed");
  EXPECT_TRUE(snapshot(state.scan_task_slot)->same_task(running));
  EXPECT_FALSE(running.is_finished());
  // ble_stop_scan answers null even when the backend's stop fails.
  world->fail_next(Op::StopScan, "org.bluez.Error.Failed");
  EXPECT_EQ(value_of(run(ble_stop_scan(state))), nullptr);
}

// An advertisement whose peripheral or properties cannot be fetched is dropped without a report.
TEST_F(Scan, EventsWhosePeripheralOrPropertiesCannotBeHadAreDropped) {
  ASSERT_EQ(value_of(run(ble_scan(state, sink, {}))), nullptr);
  world->fail_next(Op::Peripheral, "gone");
  world->advertise(kInstrument);
  settle();
  world->fail_next(Op::Properties, "gone");
  world->advertise(kInstrument);
  settle();
  EXPECT_TRUE(sink.of("ble://scan").empty());
  world->advertise(kInstrument);
  settle();
  EXPECT_EQ(sink.of("ble://scan").size(), 1u) << "the task goes on after dropped events";
}

}  // namespace
}  // namespace sluice::ble::test
