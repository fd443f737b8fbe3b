// The session engine on the simulated central and a virtual clock.

#include "etrex/download.hpp"
#include "etrex/limits.hpp"
#include "gfdi/builders.hpp"
#include "handheld.hpp"

namespace sluice::etrex::test {
namespace {

using namespace std::chrono_literals;

// Drives the track download session against a simulated BLE world and a scripted handheld, with
// time moving only when a test advances the virtual clock. Each test starts or finishes a download
// coroutine through the fixture. It then checks the world's record of operations, the messages and
// answers the handheld collected, the GATT lock, and the result's finished flag and log. The
// helper runs the download with the fixture's handheld id and request id 1, with a 20 s idle limit
// and a 120 s maximum unless a test overrides them.
asio::awaitable<commands::CommandResult> download(ble::BleState& s, std::uint64_t idle = 20000, std::uint64_t max = 120000) {
  return etrex_download_tracks(s, kHandheldId, 1, idle, max);
}

// A 45-byte frame splits into payloads of 19, 19 and 7 bytes, each behind the one-byte 0x21
// prefix. That gives pieces of 20, 20 and 8 bytes. Since frame[i] is i, the second byte of the
// third piece is frame[38], that is 2 × 19.
TEST(EtrexWire, MlMessagesPiecesAndTheDeviceInformationAnswer) {
  EXPECT_EQ(gfdi::hex_encode(ml_message(5, 0)), "00050200000000000000000000");
  EXPECT_EQ(gfdi::hex_encode(ml_message(0, 1)), "00000200000000000000010000");
  EXPECT_EQ(ml_characteristic_uuid(0x2820).to_string(), "6a4e2820-667b-11e3-949a-0800200c9a66");
  Bytes frame(45);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i);
  auto pieces = gfdi_pieces(frame, 0x21);
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].size(), 20u);
  EXPECT_EQ(pieces[1].size(), 20u);
  EXPECT_EQ(pieces[2].size(), 8u);
  for (auto& p : pieces) EXPECT_EQ(p[0], 0x21);
  EXPECT_EQ(pieces[2][1], 38);
  EXPECT_EQ(device_information_reply().size(), 38u);
}

// Adding past UINT64_MAX clamps to UINT64_MAX, and a deadline that far out becomes
// time_point::max() rather than wrapping to a time in the past.
TEST(EtrexLimits, DeadlinesSaturateInsteadOfWrapping) {
  async::VirtualClock clock;
  EXPECT_EQ(saturating_add(UINT64_MAX - 5, 20000), UINT64_MAX);
  EXPECT_EQ(saturating_add(120000, 20000), 140000u);
  EXPECT_EQ(saturating_deadline(clock, clock.now(), UINT64_MAX), async::Clock::time_point::max());
  EXPECT_EQ(saturating_deadline(clock, clock.now(), 140000), clock.now() + 140000ms);
}

// Each failure before the session opens comes back as one error string: an unknown address, a
// failed connect, a failed subscribe, or a device without the needed characteristics. None of them
// ever writes, and the lock is free afterwards.
TEST_F(SessionFixture, FailuresBeforeTheSessionAreOneTextAndStartNothing) {
  EXPECT_EQ(error(finish(etrex_download_tracks(state, "C4:5B:BE:12:03:00", 1, 20000, 120000))),
            "device C4:5B:BE:12:03:00 not found (not scanned or paired)");
  world->fail_next(sim::Op::Connect, "le-connection-abort-by-local");
  EXPECT_EQ(error(finish(download(state))), "le-connection-abort-by-local");
  world->fail_next(sim::Op::Subscribe, "Notify not permitted");
  EXPECT_EQ(error(finish(download(state))), "Notify not permitted");
  world->add_device(handheld_spec(0x2830));  // no pair in 2810..2814
  EXPECT_EQ(error(finish(download(state))), "Garmin ML characteristics not found");
  EXPECT_TRUE(world->record_of(sim::Op::Write).empty());
  EXPECT_FALSE(state.gatt_lock->is_locked());
}

// The device offers 2811 without a send partner plus the 2812/2822 and 2813/2823 pairs. Only 2812
// should be subscribed, and every write must go to 2822 without response and fit in 20 bytes.
TEST_F(SessionFixture, LowestReceiveCodeWithASendPartnerIsUsed) {
  auto d = handheld_spec(0x2812);
  auto extra = handheld_spec(0x2811);  // 2811 without its send partner 2821
  d.services[0].characteristics.push_back(extra.services[0].characteristics[0]);
  auto lone = handheld_spec(0x2813);
  d.services[0].characteristics.push_back(lone.services[0].characteristics[0]);
  d.services[0].characteristics.push_back(lone.services[0].characteristics[1]);
  world->add_device(d);
  // Tells the scripted handheld which receive characteristic the session is expected to subscribe
  // to.
  handheld.receive = ml_characteristic_uuid(0x2812);
  handheld.script = {v(3, 0)};
  auto r = value(finish(download(state)));
  EXPECT_EQ(r["finished"], true);
  auto subs = world->record_of(sim::Op::Subscribe);
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].target, ml_characteristic_uuid(0x2812).to_string());
  for (auto& w : world->record_of(sim::Op::Write)) {
    EXPECT_EQ(w.target, ml_characteristic_uuid(0x2822).to_string());
    EXPECT_EQ(w.write_type, pble::WriteType::WithoutResponse);
    EXPECT_LE(w.value.size(), 20u);
  }
}

TEST_F(SessionFixture, RegistrationRetriesEvery1200MsAndTimesOutAfterAMinute) {
  handheld.answer_registration = false;
  auto started = clock->now();
  auto p = start(download(state));
  // The 200 s cap on virtual time makes a session that never ends fail the test instead of
  // spinning forever.
  while (!p.done() && clock->now() - started < 200s) {
    advance(50ms);
  }
  ASSERT_TRUE(p.done());
  auto writes = world->record_of(sim::Op::Write);
  ASSERT_GE(writes.size(), 4u);
  for (std::size_t i = 0; i + 1 < writes.size(); i += 2) {
    // Byte 1 of an ML message is its first argument, as in the hex of the first test: 5 for the
    // first write of each pair, 0 for the second.
    EXPECT_EQ(writes[i].value[1], 5) << "CLOSE_ALL first";
    EXPECT_EQ(writes[i + 1].value[1], 0) << "then REGISTER";
  }
  auto r = value(**p.result);
  EXPECT_EQ(r["finished"], false);
  EXPECT_EQ(texts(r["log"]), (std::vector<std::string>{"registering GFDI", "GFDI registration timed out",
                                                         "done: finished=false"}));
  // The raw log entry carries the elapsed-time prefix that texts() leaves out, so the timeout is
  // logged at exactly 60000 ms.
  EXPECT_EQ(r["log"][1], "+60000ms GFDI registration timed out");
  // Attempts at 0, 1200, ..., 58800 ms: 50 of them; at 60000 ms the time is up.
  EXPECT_EQ(writes.size(), 2u * 50u);
  EXPECT_EQ(world->record_of(sim::Op::Disconnect).size(), 1u);
}

// While the handheld answers registration with 14-byte responses, nothing GFDI reaches it. Once
// the normal size is restored, a later retry registers, and the second log line names handle 33.
TEST_F(SessionFixture, RegisterResponsesOfFourteenBytesAreIgnoredAndTheFirstValidOneCounts) {
  handheld.register_response_size = 14;
  auto p = start(download(state, 20000, 120000));
  advance(2000ms);
  EXPECT_TRUE(handheld.received.empty()) << "no GFDI before registration";
  handheld.register_response_size.reset();
  handheld.script = {v(3, 0)};
  while (!p.done()) advance(100ms);
  auto r = value(**p.result);
  EXPECT_EQ(r["finished"], true);
  EXPECT_EQ(texts(r["log"]).at(1), "registered handle=33");
}

TEST_F(SessionFixture, PreludeThenStartSyncAndEveryMessageAnsweredByItsRule) {
  // 5050 (no rule of its own) gets a plain RESPONSE; a RESPONSE from the handheld gets nothing; the device
  // information gets the 38-byte answer.
  auto raw = [](std::uint16_t type, Bytes payload) {
    Bytes out;
    gfdi::write_u16_le(out, type);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  };
  // Each extra message's payload starts with the acknowledged type in little-endian, so {0xB3,
  // 0x13} is 0x13B3, which is 5043, the start-sync type.
  handheld.extra_messages = {raw(5050, {1, 2}), raw(5000, {0xB3, 0x13, 0}), raw(5024, {9, 9, 9})};
  // An unknown request 99 comes first, then v(3, 0), after which the session reports finished.
  handheld.script = {v(99, 1), v(3, 0)};
  auto r = value(finish(download(state)));
  EXPECT_EQ(r["finished"], true);
  std::vector<std::uint16_t> types;
  for (auto& m : handheld.received) {
    EXPECT_TRUE(m.crc_ok);
    types.push_back(m.type);
  }
  // Prelude (5031, 5026, 5030), start sync (5043), then the answers.
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ((std::vector<std::uint16_t>(types.begin(), types.begin() + 4)), (std::vector<std::uint16_t>{5031, 5026, 5030, 5043}));
  EXPECT_TRUE(handheld.received[0].payload.empty());
  EXPECT_EQ(gfdi::hex_encode(handheld.received[1].payload), "03060101070101080100");
  EXPECT_EQ(gfdi::hex_encode(handheld.received[2].payload), "0800");
  // The start-sync body of a full download, with request id 1.
  EXPECT_EQ(gfdi::hex_encode(handheld.received[3].payload),
            "0100000000001d0000001d000000" "b2011a0a180801100" "21a10" + gfdi::hex_encode(gfdi::app_uuid) + "2002");
  std::vector<std::string> responses;
  for (auto& m : handheld.received)
    if (m.type == 5000) responses.push_back(gfdi::hex_encode(m.payload));
  // In the payload, 5050 (0x13BA) shows up little-endian as "ba13" and 5024 (0x13A0) as "a013".
  EXPECT_NE(std::find(responses.begin(), responses.end(), "ba1300"), responses.end()) << "5050 plain RESPONSE";
  EXPECT_NE(std::find(responses.begin(), responses.end(), "a01300" + gfdi::hex_encode(device_information_reply())),
            responses.end());
  // "8813" is 5000 (0x1388) little-endian, so no acknowledgement in the payloads names a RESPONSE.
  for (auto& r : responses) EXPECT_NE(r.substr(0, 4), "8813") << "a RESPONSE is never answered";
  // The unknown request 99 got field 100 holding field 1 = 0.
  ASSERT_EQ(handheld.answers.size(), 1u);
  EXPECT_EQ(handheld.answers[0], b(100, v(1, 0)));
}

TEST_F(SessionFixture, SilentHandheldEndsAtTheIdleLimitAndTheLockIsHeldMeanwhile) {
  auto before = clock->now();
  // A maximum of UINT64_MAX leaves only the 20 s idle limit to end the session. The result must
  // fall between 20 s and 40 s, and the lock must be held while the session runs and free after.
  auto p = start(download(state, 20000, UINT64_MAX));
  advance(5000ms);
  EXPECT_TRUE(state.gatt_lock->is_locked());
  while (!p.done()) advance(100ms);
  auto r = value(**p.result);
  EXPECT_EQ(r["finished"], false);
  auto took = clock->now() - before;
  EXPECT_GE(took, 20000ms);
  EXPECT_LT(took, 40000ms) << "a maxMs near 2^64 must not wrap into a short or an endless wait";
  EXPECT_FALSE(state.gatt_lock->is_locked());
}

TEST_F(SessionFixture, LinkLossEndsTheSessionAtOnceWithWhatWasCollected) {
  // The link drops after two script entries. v(2, 0) gets no answer and the first v(99, 0) gets
  // one, so exactly one answer is collected, well before the idle limit.
  handheld.script = {v(2, 0), v(99, 0), v(99, 0)};
  handheld.drop_link_after = 2;
  auto before = clock->now();
  auto r = value(finish(download(state, 20000, 120000)));
  EXPECT_EQ(r["finished"], false);
  EXPECT_LT(clock->now() - before, 15000ms) << "before the idle limit";
  EXPECT_EQ(handheld.answers.size(), 1u);
}

TEST_F(SessionFixture, ABusyHandheldEndsAtMaxMs) {
  // A handheld that keeps asking unknown questions is never idle (each write takes a millisecond).
  world->set_latency(sim::Op::Write, 1ms);
  handheld.script.assign(100000, v(99, 0));
  auto before = clock->now();
  auto r = value(finish(download(state, 20000, 6000)));
  EXPECT_EQ(r["finished"], false);
  EXPECT_GE(clock->now() - before, 6000ms);
  EXPECT_LT(clock->now() - before, 7000ms);
  EXPECT_GT(handheld.answers.size(), 100u);
}

TEST_F(SessionFixture, SlowWritesNeverInterleaveTwoMessages) {
  world->set_latency(sim::Op::Write, 3ms);
  // Each request carries a 60-byte extra field. With writes taking 3 ms, messages span several
  // pieces, and any interleaving would show up as a CRC failure in what the handheld reassembles.
  handheld.script.assign(40, cat({v(99, 0), b(5, Bytes(60, 7))}));
  handheld.script.push_back(v(3, 0));
  auto r = value(finish(download(state)));
  EXPECT_EQ(r["finished"], true);
  for (auto& m : handheld.received) EXPECT_TRUE(m.crc_ok);
  EXPECT_EQ(handheld.answers.size(), 40u);
}

TEST_F(SessionFixture, TwoSendersWaitingForQueueRoomNeverInterleaveTheirPieces) {
  // With the writes held, the handheld asks for more answers than the send queue holds, so the reader waits for
  // room in the middle of its answers; then the quiet that lets the prelude go passes and the supervisor waits
  // for room too. Once the writes go on, both senders take the room as it frees.
  namespace msg = gfdi::GarminMessage;
  constexpr std::size_t kRequests = 120;  // three pieces an answer: well past the queue
  handheld.script = {v(3, 0)};
  auto p = start(download(state));
  // Starting the session runs it until it first suspends, and by then the two management writes
  // have been answered.
  ASSERT_EQ(handheld.management.size(), 2u) << "CLOSE_ALL and REGISTER, answered";
  world->hold(sim::Op::Write);
  for (std::size_t i = 0; i < kRequests; ++i) handheld.send(msg::DEVICE_INFORMATION, {9, 9, 9});
  settle();
  advance(2000ms);
  // With the writes held, only one piece is in flight and nothing has been reassembled yet.
  ASSERT_EQ(world->held_count(sim::Op::Write), 1u) << "the writer waits on its first piece";
  ASSERT_TRUE(handheld.received.empty());
  world->release(sim::Op::Write);
  // Runs for at most 60 s of virtual time, so a stuck sender fails the ASSERT below rather than
  // hanging.
  for (auto until = clock->now() + 60s; !p.done() && clock->now() < until;) advance(100ms);
  ASSERT_TRUE(p.done());
  EXPECT_EQ(value(**p.result)["finished"], true);

  const auto answer = "a01300" + gfdi::hex_encode(device_information_reply());
  std::size_t answers = 0;
  std::size_t last_answer = 0;
  std::optional<std::size_t> first_prelude;
  std::vector<std::uint16_t> others;
  // Splits what the handheld received into the device-information answers and everything else. It
  // also records where the first prelude message and the last answer landed.
  for (std::size_t i = 0; i < handheld.received.size(); ++i) {
    auto& m = handheld.received[i];
    EXPECT_TRUE(m.crc_ok) << "message " << i;
    if (m.type == msg::RESPONSE && gfdi::hex_encode(m.payload) == answer) {
      ++answers;
      last_answer = i;
      continue;
    }
    if (m.type == msg::SUPPORTED_FILE_TYPES_REQUEST && !first_prelude) first_prelude = i;
    others.push_back(m.type);
  }
  EXPECT_EQ(answers, kRequests);
  // Apart from the 120 answers, only the three prelude messages, start sync and one RESPONSE
  // arrive, in that order, each whole.
  EXPECT_EQ(others, (std::vector<std::uint16_t>{msg::SUPPORTED_FILE_TYPES_REQUEST, msg::DEVICE_SETTINGS,
                                                 msg::SYSTEM_EVENT, msg::PROTOBUF_REQUEST, msg::RESPONSE}));
  ASSERT_TRUE(first_prelude);
  EXPECT_LT(*first_prelude, last_answer) << "the prelude was waiting while answers were still owed";
}

TEST_F(SessionFixture, ABleReadWaitsForTheWholeSession) {
  handheld.script = {v(99, 0), v(3, 0)};
  world->set_latency(sim::Op::Write, 5ms);
  auto session = start(download(state));
  const std::string service = "6a4e2800-667b-11e3-949a-0800200c9a66";
  const std::string receive = "6a4e2810-667b-11e3-949a-0800200c9a66";
  // The read goes to the same handheld while the session holds the GATT lock, so it must wait
  // until the session is over.
  auto other = start(ble::ble_read(state, kHandheldId, service, receive));
  advance(1000ms);
  EXPECT_FALSE(session.done());
  EXPECT_FALSE(other.done());
  while (!session.done()) advance(100ms);
  settle();
  ASSERT_TRUE(other.done());
  // By the time the read runs, the session has already disconnected, so the read fails with "Not
  // connected".
  EXPECT_EQ(error(**other.result), "Not connected") << "the session disconnected the handheld";
  // The read reached the device only after the session had let it go.
  auto ops = world->record();
  auto disconnect = std::find_if(ops.begin(), ops.end(), [](auto& o) { return o.op == sim::Op::Disconnect; });
  auto read = std::find_if(ops.begin(), ops.end(), [](auto& o) { return o.op == sim::Op::Read; });
  ASSERT_NE(disconnect, ops.end());
  ASSERT_NE(read, ops.end());
  // The first Disconnect in the record comes before the first Read.
  EXPECT_LT(disconnect - ops.begin(), read - ops.begin());
}

}  // namespace
}  // namespace sluice::etrex::test
