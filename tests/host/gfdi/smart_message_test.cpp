/*
 * Tests the smart-message layer and the flow builders against the fixture vectors: wrapping a
 * payload into a packet under a request id, the chunk status acknowledgements, reassembly by
 * SmartMessageAssembler, extraction of field-22 payloads, the start-sync and item builders, and
 * the lenient hex codec. The assembler tests feed packets in order and compare what each push
 * returns, so they fix when a message counts as complete and that a completed one leaves the
 * pending set. start_read_body works on a queue and a current item owned by the caller, which it
 * updates in place.
 */
#include <gtest/gtest.h>

#include "gfdi/builders.hpp"
#include "gfdi/gfdi.hpp"
#include "gfdi/protobuf.hpp"
#include "gfdi/smart_message.hpp"
#include "vectors.hpp"

using namespace sluice::gfdi;
using gfdi_test::hex;
using gfdi_test::vectors;

TEST(GfdiSmartMessage, WrapsAndAcknowledgesLikeTheVectors) {
  for (const auto& c : vectors()["smartWrap"]) {
    EXPECT_EQ(smart_message_wrap(c["requestId"].get<std::uint16_t>(), hex(c["payload"])), hex(c["packet"]));
  }
  for (const auto& c : vectors()["smartChunkStatus"]) {
    EXPECT_EQ(smart_chunk_status(c["requestId"].get<std::uint16_t>(), c["offset"].get<std::uint32_t>()), hex(c["hex"]));
  }
  for (const auto& c : vectors()["smartChunkStatusForPacket"]) {
    // Here the acknowledgement is derived from a received packet rather than from an id and an
    // offset; each case is named so a failure shows which packet broke.
    EXPECT_EQ(smart_chunk_status_for(hex(c["packet"])), hex(c["hex"])) << c["name"];
  }
}

TEST(GfdiSmartMessage, AssemblesLikeTheVectors) {
  for (const auto& c : vectors()["smartAssembly"]) {
    SmartMessageAssembler assembler;
    int step = 0;
    for (const auto& p : c["packets"]) {
      std::optional<SmartMessage> expected;
      // A null message in the fixture means this packet must leave its message incomplete, so push
      // must return an empty optional for it.
      if (!p["message"].is_null()) expected = SmartMessage{hex(p["message"]["data"]), p["message"]["requestId"].get<std::uint16_t>()};
      EXPECT_EQ(assembler.push(hex(p["hex"])), expected) << c["name"] << ", packet " << step++;
    }
  }
}

TEST(GfdiSmartMessage, ForgetsAMessageOnceItCompletes) {
  SmartMessageAssembler assembler;
  // Two packets under the same leading id: the first leaves one message pending and the second
  // completes it, after which nothing is pending.
  EXPECT_FALSE(assembler.push(hex("0100" "00000000" "04000000" "02000000" "1111")));
  EXPECT_EQ(assembler.pending(), 1u);
  EXPECT_TRUE(assembler.push(hex("0100" "02000000" "04000000" "02000000" "2222")));
  EXPECT_EQ(assembler.pending(), 0u);
}

TEST(GfdiSmartMessage, AWrappedPayloadCompletesInOnePacket) {
  const Bytes body = build_start_sync(SYNC_TYPE_FULL, SYNC_CAPABILITY_ACTIVE_LINES);
  SmartMessageAssembler assembler;
  // A payload wrapped by smart_message_wrap must come back whole from a single push, with the
  // request id it was wrapped under.
  EXPECT_EQ(assembler.push(smart_message_wrap(42, body)), (SmartMessage{body, 42}));
}

TEST(GfdiSmartMessage, HandsOverEveryField22ThatCarriesBytes) {
  for (const auto& c : vectors()["field22"]) {
    std::vector<Bytes> expected;
    for (const auto& p : c["payloads"]) expected.push_back(hex(p));
    EXPECT_EQ(smart_field22_payloads(hex(c["data"])), expected) << c["name"];
  }
}

TEST(GfdiSmartMessage, StartSyncMatchesTheVectors) {
  for (const auto& c : vectors()["startSync"]) {
    // Cases flagged uiOnly are skipped; only the others are built and compared byte for byte.
    if (c.value("uiOnly", false)) continue;
    const auto descriptors = c["descriptors"].get<std::vector<std::uint64_t>>();
    const Bytes body = build_start_sync(c["syncType"].get<std::uint64_t>(), c["capabilities"].get<std::uint64_t>(), descriptors);
    EXPECT_EQ(body, hex(c["hex"])) << c["name"];
    // Where a case also gives the packet for request id 1, the body is wrapped and that packet is
    // compared too.
    if (c.contains("wrappedId1")) EXPECT_EQ(smart_message_wrap(1, body), hex(c["wrappedId1"])) << c["name"];
  }
  // The named constants must reproduce the third startSync vector, which ties them to the
  // fixture's numbers.
  EXPECT_EQ(build_start_sync(SYNC_TYPE_FULL, SYNC_CAPABILITIES_COLLECTION, SYNC_CAPABILITY_DESCRIPTORS),
            hex(vectors()["startSync"][2]["hex"]));
  // app_uuid is compared as raw bytes in its stored order.
  EXPECT_EQ(Bytes(app_uuid.begin(), app_uuid.end()), hex(vectors()["appUuid"]));
}

TEST(GfdiFlowBuilders, MatchTheVectors) {
  for (const auto& c : vectors()["itemMessage"]) {
    EXPECT_EQ(protobuf_item_message(hex(c["id"]), c["offset"].get<std::uint64_t>()), hex(c["hex"]));
  }
  for (const auto& c : vectors()["idEntry"]) {
    EXPECT_EQ(protobuf_id_entry(c["field"].get<std::uint32_t>(), c["value"].get<std::uint64_t>()), hex(c["hex"]));
  }
}

TEST(GfdiFlowBuilders, StartReadTakesTheNextItemOnlyWhenNoneIsBeingRead) {
  const auto& v = vectors()["startReadBody"];
  const Bytes id = hex(v["id"]);
  const Bytes other(16, 0x77);

  // The fixture id is at the front and a second 16-byte id is behind it; only the front should be
  // taken.
  std::deque<Bytes> queue{id, other};
  std::optional<Bytes> current;
  // With nothing current, the front item is popped into current and the body takes the withNext
  // form.
  EXPECT_EQ(start_read_body(queue, current), hex(v["withNext"]));
  EXPECT_EQ(current, id);
  EXPECT_EQ(queue, std::deque<Bytes>{other});

  EXPECT_EQ(start_read_body(queue, current), hex(v["withoutNext"]));  // still reading the first
  EXPECT_EQ(current, id);
  EXPECT_EQ(queue.size(), 1u);

  std::deque<Bytes> empty;
  std::optional<Bytes> none;
  // An empty queue with nothing current still yields the withoutNext body and leaves current
  // empty.
  EXPECT_EQ(start_read_body(empty, none), hex(v["withoutNext"]));
  EXPECT_FALSE(none);
}

TEST(GfdiHex, DecodesLeniently) {
  for (const auto& c : vectors()["hexDecode"]) {
    // Each case pairs free-form text with the strict hex of the bytes that hex_decode must make of
    // it.
    EXPECT_EQ(hex_decode(c["text"].get<std::string>()), hex(c["hex"])) << c["text"];
  }
}

TEST(GfdiHex, EncodesLowerCaseAndReadsBack) {
  // All 256 byte values in order, so every digit pair from 00 to ff appears once.
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = hex_encode(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 4), "feff");
  // The strict fixture reader accepts only lower-case digits, so this read-back also proves the
  // encoder writes lower case.
  EXPECT_EQ(hex(text), all);
  EXPECT_EQ(hex_decode(text), all);
}
