/*
 * Tests the GATT commands against the simulated instrument. state.gatt_lock serialises reads,
 * writes, descriptor access, subscription and discovery in the order callers began waiting. The
 * list commands answer from the last discovery without taking the lock. Tests park commands by
 * holding the lock themselves with try_lock, then release it and settle. The world's operation
 * record shows what reached the radio and in which order. Other cases cover characteristic lookup
 * across services, error texts, strict base64 values, write types, and that neither reads nor
 * notifications after unsubscribing raise notify events.
 */
#include "ble_fixture.hpp"

namespace sluice::ble::test {
namespace {

using sim::Op;

// The commands take UUIDs as text, so the fixture's UUIDs are kept here in string form.
struct Gatt : BleFixture {
  const std::string svc = kService.to_string();
  const std::string chamber_svc = kChamberService.to_string();
  const std::string data = kData.to_string();
  const std::string control = kControl.to_string();
  const std::string shared = kShared.to_string();
  const std::string chamber_only = kChamberOnly.to_string();
  const std::string cccd = kCccd.to_string();
  // 0x2903 is not among the data characteristic's descriptors in instrument_spec.
  const std::string missing = pble::Uuid::from_u16(0x2903).to_string();
  const std::string unknown_id = "AA:AA:AA:AA:AA:AA";

  // Keeps only the per-characteristic operations and drops discovery and the rest, so ordering
  // checks compare just these. Discovery is counted separately where needed.
  std::vector<Op> gatt_ops() {
    std::vector<Op> out;
    for (auto& r : world->record())
      if (r.op == Op::Read || r.op == Op::Write || r.op == Op::Subscribe || r.op == Op::ReadDescriptor) out.push_back(r.op);
    return out;
  }
};

// With the test holding the lock, every command parks. Clearing the record after they have all
// started leaves only what ran after the release. The expected order is the start order.
TEST_F(Gatt, OperationsRunInTheOrderTheyBeganWaitingForTheLock) {
  connect_and_discover();
  auto held = state.gatt_lock->try_lock();
  ASSERT_TRUE(held);
  const std::string one = "AQ==";
  std::vector<Pending> pending;
  pending.push_back(start(ble_write(state, kInstrumentId, svc, control, one, true)));
  pending.push_back(start(ble_read(state, kInstrumentId, svc, data)));
  pending.push_back(start(ble_read_descriptor(state, kInstrumentId, svc, data, cccd)));
  pending.push_back(start(ble_subscribe(state, kInstrumentId, svc, data)));
  pending.push_back(start(ble_discover(state, kInstrumentId)));
  for (auto& p : pending) EXPECT_FALSE(p.done());
  world->clear_record();
  // Releasing the lock lets the parked commands take it one after another within the following
  // settle.
  held.reset();
  settle();
  for (auto& p : pending) ASSERT_TRUE(p.done());
  EXPECT_EQ(gatt_ops(), (std::vector<Op>{Op::Write, Op::Read, Op::ReadDescriptor, Op::Subscribe}));
  // gatt_ops leaves discovery out, so the queued discover is checked through its own record.
  EXPECT_EQ(world->record_of(Op::Discover).size(), 1u);
  EXPECT_FALSE(state.gatt_lock->is_locked());
}

// The read holds the lock for 3s of virtual time, and the subscribe waits behind it.
TEST_F(Gatt, SlowOperationHoldsOthersBack) {
  connect_and_discover();
  world->set_latency(Op::Read, 3s);
  auto slow = start(ble_read(state, kInstrumentId, svc, data));
  auto next = start(ble_subscribe(state, kInstrumentId, svc, data));
  advance(2s);
  EXPECT_FALSE(slow.done());
  EXPECT_FALSE(next.done());
  EXPECT_FALSE(world->is_subscribed(kInstrument, kData));
  // This brings the total to 3s, so the read completes. The settle inside advance then lets the
  // subscribe take the lock and finish before advance returns.
  advance(1s);
  EXPECT_EQ(value_of(**slow.result), "AQID");
  ASSERT_TRUE(next.done());
  EXPECT_TRUE(world->is_subscribed(kInstrument, kData));
}

// The abandoned read is queued first. Aborting it while it waits must remove it from the queue, so
// the later read still gets the lock.
TEST_F(Gatt, AnAbortedWaiterDoesNotWedgeTheLock) {
  connect_and_discover();
  auto held = state.gatt_lock->try_lock();
  auto abandoned = start(ble_read(state, kInstrumentId, svc, data));
  auto after = start(ble_read(state, kInstrumentId, svc, shared));
  abandoned.task.abort();
  settle();
  EXPECT_TRUE(abandoned.task.is_finished());
  held.reset();
  settle();
  EXPECT_FALSE(abandoned.done());
  ASSERT_TRUE(after.done());
  // Only one Read reached the world, which shows the aborted waiter never ran. The answer is the
  // 0x53 value of kShared under kService.
  EXPECT_EQ(value_of(**after.result), "Uw==");
  EXPECT_EQ(world->record_of(Op::Read).size(), 1u);
  EXPECT_FALSE(state.gatt_lock->is_locked());
}

// The world holds the read, so the command sits inside its operation with the lock taken. Aborting
// it there must still free the lock.
TEST_F(Gatt, AnOperationAbortedWhileRunningReleasesTheLock) {
  connect_and_discover();
  world->hold(Op::Read);
  auto stuck = start(ble_read(state, kInstrumentId, svc, data));
  EXPECT_TRUE(state.gatt_lock->is_locked());
  stuck.task.abort();
  settle();
  EXPECT_FALSE(state.gatt_lock->is_locked());
  world->release(Op::Read);
}

// The lock is held by the test throughout. run would report "no answer" if a list command waited
// for it.
TEST_F(Gatt, ListCommandsAnswerWhileTheLockIsHeld) {
  connect_and_discover();
  auto held = state.gatt_lock->try_lock();
  EXPECT_EQ(value_of(run(ble_services(state, kInstrumentId))), (nlohmann::json{svc, chamber_svc}));
  // Service lookup compares a UUID prefix, so 0x5301 also matches 0x5300's three characteristics.
  // Together with its own two, that makes 5.
  EXPECT_EQ(value_of(run(ble_characteristics(state, kInstrumentId, chamber_svc))).size(), 5u);  // 0x53xx: both services
  EXPECT_EQ(value_of(run(ble_descriptors(state, kInstrumentId, svc, data))),
            (nlohmann::json{pble::Uuid::from_u16(0x2901).to_string(), cccd}));
}

// The expected order is ascending characteristic UUID: 0x5310, 0x5320, 0x5320, 0x5330, 0x53a4. The
// two kShared entries follow service order, 0x5300 before 0x5301.
TEST_F(Gatt, ServicePrefixListsSiblingServicesInCharacteristicThenServiceOrder) {
  connect_and_discover();
  auto info = [](const pble::Uuid& u, int props) { return nlohmann::json{{"uuid", u.to_string()}, {"properties", props}}; };
  namespace prop = pble::prop;
  // 0x5300 lists 0x5301's characteristics too; kShared appears under both services, 0x5300's first.
  EXPECT_EQ(value_of(run(ble_characteristics(state, kInstrumentId, svc))),
            (nlohmann::json{info(kControl, prop::kWrite | prop::kWriteWithoutResponse), info(kShared, prop::kRead | prop::kIndicate),
                            info(kShared, prop::kRead), info(kChamberOnly, prop::kRead | prop::kNotify),
                            info(kData, prop::kRead | prop::kNotify)}));
  // 0x1800 shares no prefix with either service, so the answer is an empty array.
  const std::string other = pble::Uuid::from_u16(0x1800).to_string();
  EXPECT_EQ(value_of(run(ble_characteristics(state, kInstrumentId, other))), nlohmann::json::array());
  // The page reads each item's keys in this order: uuid, then properties.
  const auto listed = std::get<nlohmann::ordered_json>(run(ble_characteristics(state, kInstrumentId, svc)));
  EXPECT_EQ(listed.at(0).dump(), R"({"uuid":")" + kControl.to_string() + R"(","properties":)" +
                                     std::to_string(prop::kWrite | prop::kWriteWithoutResponse) + "}");
}

// kShared is read once per service to show that the given service wins. kChamberOnly, asked for
// under kService, is found by the fallback to the other service, which holds 0x0C.
TEST_F(Gatt, CharacteristicIsFoundUnderTheGivenServiceFirstThenUnderAnyOther) {
  connect_and_discover();
  EXPECT_EQ(value_of(run(ble_read(state, kInstrumentId, svc, shared))), "Uw==");          // 0x5300's
  EXPECT_EQ(value_of(run(ble_read(state, kInstrumentId, chamber_svc, shared))), "wA=="); // 0x5301's
  EXPECT_EQ(value_of(run(ble_read(state, kInstrumentId, svc, chamber_only))), "DA==");    // only under 0x5301
}

TEST_F(Gatt, LookupFailuresNameWhatIsMissing) {
  connect_and_discover();
  const std::string nowhere = pble::Uuid::from_u16(0x5399).to_string();
  EXPECT_EQ(error_of(run(ble_read(state, kInstrumentId, svc, nowhere))), "characteristic " + nowhere + " not found");
  EXPECT_EQ(error_of(run(ble_read_descriptor(state, kInstrumentId, svc, data, missing))),
            "descriptor " + missing + " not found on characteristic " + data);
  EXPECT_EQ(error_of(run(ble_descriptors(state, kInstrumentId, svc, nowhere))), "characteristic " + nowhere + " not found");
  // "5300" is not a full UUID. Only the prefix is fixed; the rest of the message comes from the
  // parser.
  auto bad = error_of(run(ble_read(state, kInstrumentId, "5300", data)));
  EXPECT_EQ(bad.rfind("invalid uuid '5300': ", 0), 0u) << bad;
  EXPECT_FALSE(state.gatt_lock->is_locked());
}

// No connect is made and the device id is unknown. If the lookup ran first the error would be
// "device not found". Getting an "Invalid" text with an empty record proves that decoding ran
// first.
TEST_F(Gatt, ValueThatIsNoStrictBase64FailsAfterTheLockAndBeforeAnyLookup) {
  world->add_device(instrument_spec());
  // "AQ" lacks padding and "AQ==\n" ends in a line break, so strict decoding refuses both.
  for (const std::string value : {"AQ", "AQ==\n"}) {
    auto held = state.gatt_lock->try_lock();
    world->clear_record();
    auto write = start(ble_write(state, unknown_id, svc, control, value, true));
    EXPECT_FALSE(write.done()) << "the lock is taken before the value is decoded";
    held.reset();
    settle();
    ASSERT_TRUE(write.done());
    auto text = error_of(**write.result);
    EXPECT_TRUE(text.rfind("Invalid", 0) == 0) << text;
    EXPECT_TRUE(world->record().empty()) << "no lookup ran";
    EXPECT_FALSE(state.gatt_lock->is_locked());
  }
}

// The boolean chooses WithResponse or WithoutResponse. An empty string decodes to zero bytes and
// is still sent as a write.
TEST_F(Gatt, WritesCarryTheirTypeAndAnEmptyValueWritesZeroBytes) {
  connect_and_discover();
  const std::string two = "AQI=", none = "";
  EXPECT_EQ(value_of(run(ble_write(state, kInstrumentId, svc, control, two, true))), nullptr);
  EXPECT_EQ(value_of(run(ble_write(state, kInstrumentId, svc, control, none, false))), nullptr);
  auto writes = world->record_of(Op::Write);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].write_type, pble::WriteType::WithResponse);
  EXPECT_EQ(writes[0].value, (pble::Bytes{1, 2}));
  EXPECT_EQ(writes[1].write_type, pble::WriteType::WithoutResponse);
  EXPECT_TRUE(writes[1].value.empty());
  EXPECT_EQ(writes[1].target, control);

  // Reading the descriptor back gives the written text, so descriptor writes change the world's
  // stored value.
  const std::string cccd_on = "AQA=";
  EXPECT_EQ(value_of(run(ble_write_descriptor(state, kInstrumentId, svc, data, cccd, cccd_on))), nullptr);
  EXPECT_EQ(value_of(run(ble_read_descriptor(state, kInstrumentId, svc, data, cccd))), "AQA=");
}

TEST_F(Gatt, LibraryFailuresAreAnsweredAsTheirTextAndReleaseTheLock) {
  connect_and_discover();
  // The data characteristic has no write property, so the simulation refuses the write. The test
  // checks that this comes back as plain text.
  EXPECT_EQ(error_of(run(ble_write(state, kInstrumentId, svc, data, "AQ==", true))), "Write not permitted");
  world->fail_next(Op::Subscribe, "org.bluez.Error.NotPermitted");
  EXPECT_EQ(error_of(run(ble_subscribe(state, kInstrumentId, svc, data))), "org.bluez.Error.NotPermitted");
  world->fail_next(Op::Discover, "org.bluez.Error.Failed");
  EXPECT_EQ(error_of(run(ble_discover(state, kInstrumentId))), "org.bluez.Error.Failed");
  EXPECT_FALSE(state.gatt_lock->is_locked());
  // Failed commands emit no events.
  EXPECT_TRUE(sink.events.empty());
}

// A read of a subscribed characteristic must not also produce a notify event. After unsubscribing,
// a value pushed by the world must not produce one either.
TEST_F(Gatt, ReadNeverBecomesANotification) {
  connect_and_discover();
  ASSERT_EQ(value_of(run(ble_subscribe(state, kInstrumentId, svc, data))), nullptr);
  EXPECT_EQ(value_of(run(ble_read(state, kInstrumentId, svc, data))), "AQID");
  settle();
  EXPECT_TRUE(sink.of("ble://notify").empty());
  ASSERT_EQ(value_of(run(ble_unsubscribe(state, kInstrumentId, svc, data))), nullptr);
  world->notify(kInstrument, kData, {9});
  settle();
  EXPECT_TRUE(sink.of("ble://notify").empty());
}

// Only a connect is made, so no discovery has run. The list answers empty and must not start a
// discovery on its own.
TEST_F(Gatt, ListsReportOnlyWhatTheLastDiscoveryLeft) {
  connect_instrument();
  world->clear_record();
  EXPECT_EQ(value_of(run(ble_services(state, kInstrumentId))), nlohmann::json::array());
  for (auto& r : world->record()) EXPECT_NE(r.op, Op::Discover) << "a list command discovers nothing";
}

}  // namespace
}  // namespace sluice::ble::test
