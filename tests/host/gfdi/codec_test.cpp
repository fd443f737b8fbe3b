/*
 * Checks the GFDI codec against shared test vectors and seeded random data. It covers the CRC16,
 * COBS framing, message encoding and its payload limit, and the streaming reassembler that turns
 * arbitrary chunks into parsed messages. It also checks bounds on the length field and on the
 * little-endian readers, and the RESPONSE acknowledgement builder. vectors() and hex() supply the
 * expected bytes.
 */
#include <gtest/gtest.h>

#include <random>

#include "gfdi/gfdi.hpp"
#include "vectors.hpp"

using namespace sluice::gfdi;
using gfdi_test::hex;
using gfdi_test::vectors;

namespace {

// A null seq in a vector means a non-compact message, whose seq is expected to be 0.
GfdiMessage expected_message(const nlohmann::json& m) {
  GfdiMessage message;
  message.type = m["type"].get<std::uint16_t>();
  message.compact = !m["seq"].is_null();
  message.seq = message.compact ? m["seq"].get<std::uint8_t>() : 0;
  message.payload = hex(m["payload"]);
  message.crc_ok = m["crcOk"].get<bool>();
  return message;
}

}  // namespace

TEST(GfdiCrc, MatchesTheVectors) {
  for (const auto& c : vectors()["crc16"]) {
    EXPECT_EQ(crc16(hex(c["hex"])), c["crc"].get<std::uint16_t>()) << c["name"];
  }
}

TEST(GfdiCobs, EncodesAndDecodesTheVectors) {
  for (const auto& c : vectors()["cobs"]) {
    const Bytes raw = hex(c["raw"]);
    const Bytes framed = hex(c["framed"]);
    EXPECT_EQ(cobs_encode(raw), framed) << c["name"];
    // Encoded frames start and end with a zero delimiter, and decoding takes only the bytes
    // between them. The size check keeps subspan in range.
    ASSERT_GE(framed.size(), 2u);
    EXPECT_EQ(cobs_decode(ByteView(framed).subspan(1, framed.size() - 2)), raw) << c["name"];
  }
  // These vectors are given only in their decoded direction.
  for (const auto& c : vectors()["cobsDecodeOnly"]) {
    EXPECT_EQ(cobs_decode(hex(c["frame"])), hex(c["decoded"])) << c["name"];
  }
}

TEST(GfdiCobs, FramesHoldNoZeroBetweenTheirDelimitersAndDecodeBack) {
  // A fixed seed keeps each round's data the same from run to run.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    // Lengths 0 to 799, so empty input is covered.
    Bytes raw(rng() % 800);
    // Mostly non-zero bytes so that long runs (and the 254-byte blocks) occur, with zeros sprinkled in.
    for (auto& b : raw) b = rng() % 40 == 0 ? 0 : static_cast<std::uint8_t>(1 + rng() % 255);
    const Bytes framed = cobs_encode(raw);
    ASSERT_EQ(framed.front(), 0);
    ASSERT_EQ(framed.back(), 0);
    const ByteView body = ByteView(framed).subspan(1, framed.size() - 2);
    ASSERT_EQ(std::count(body.begin(), body.end(), 0), 0) << "round " << round;
    ASSERT_EQ(cobs_decode(body), raw) << "round " << round;
  }
}

TEST(GfdiEncode, BuildsTheVectorMessages) {
  for (const auto& c : vectors()["messages"]) {
    const Bytes payload = hex(c["payload"]);
    const auto framed = encode_message(c["type"].get<std::uint16_t>(), payload);
    ASSERT_TRUE(framed) << c["name"];
    EXPECT_EQ(*framed, hex(c["framed"])) << c["name"];
    EXPECT_EQ(*framed, cobs_encode(hex(c["message"]))) << c["name"];
  }
}

TEST(GfdiEncode, RefusesAPayloadWhoseLengthWouldNotFit) {
  // A payload of exactly max_payload encodes and reassembles intact, while one byte more is
  // refused with no frame.
  const Bytes largest(max_payload, 0x5A);
  const auto framed = encode_message(GarminMessage::PROTOBUF_REQUEST, largest);
  ASSERT_TRUE(framed);
  GfdiReassembler reader;
  const auto messages = reader.push(*framed);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].crc_ok);
  EXPECT_EQ(messages[0].payload, largest);

  EXPECT_FALSE(encode_message(GarminMessage::PROTOBUF_REQUEST, Bytes(max_payload + 1, 0x5A)));
}

TEST(GfdiReceive, FollowsTheVectorPushes) {
  for (const auto& c : vectors()["receive"]) {
    GfdiReassembler reader;
    int step = 0;
    for (const auto& push : c["pushes"]) {
      std::vector<GfdiMessage> expected;
      for (const auto& m : push["messages"]) expected.push_back(expected_message(m));
      EXPECT_EQ(reader.push(hex(push["hex"])), expected) << c["name"] << ", push " << step++;
    }
  }
}

TEST(GfdiReceive, KeepsBytesAfterTheLastZeroForTheNextPush) {
  const Bytes framed = *encode_message(GarminMessage::SYSTEM_EVENT, Bytes{0x08, 0x00});
  GfdiReassembler reader;
  EXPECT_TRUE(reader.push(ByteView(framed).first(5)).empty());
  EXPECT_EQ(reader.buffered(), 4u);  // the leading zero closed an empty frame
  EXPECT_EQ(reader.push(ByteView(framed).subspan(5)).size(), 1u);
  EXPECT_EQ(reader.buffered(), 0u);
}

TEST(GfdiReceive, AnyCutOfAStreamGivesTheSameMessages) {
  // Sixty messages with types 5000 to 5119 and payloads up to 599 bytes, about a third of them
  // zeros, are joined into one stream. Cutting the stream into random chunks of 1 to 300 bytes
  // must yield the same messages.
  std::mt19937 rng(11);
  std::vector<OutgoingMessage> sent;
  Bytes stream;
  for (int i = 0; i < 60; ++i) {
    OutgoingMessage m{static_cast<std::uint16_t>(5000 + rng() % 120), Bytes(rng() % 600)};
    for (auto& b : m.payload) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0 : rng());
    append(stream, *encode_message(m));
    sent.push_back(std::move(m));
  }
  for (int round = 0; round < 20; ++round) {
    GfdiReassembler reader;
    std::vector<GfdiMessage> got;
    for (std::size_t pos = 0; pos < stream.size();) {
      const std::size_t piece = std::min<std::size_t>(1 + rng() % 300, stream.size() - pos);
      for (auto& m : reader.push(ByteView(stream).subspan(pos, piece))) got.push_back(std::move(m));
      pos += piece;
    }
    ASSERT_EQ(got.size(), sent.size()) << "round " << round;
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_TRUE(got[i].crc_ok);
      EXPECT_FALSE(got[i].compact);
      EXPECT_EQ(got[i].type, sent[i].type);
      EXPECT_EQ(got[i].payload, sent[i].payload);
    }
  }
}

TEST(GfdiParse, ChecksLengthsBeforeReading) {
  struct Case {
    const char* name;
    Bytes decoded;
    bool delivered;
  };
  // The first two bytes are the little-endian length of the whole decoded message. A message is
  // delivered only when that length is at least 6 and fits in the bytes given; trailing bytes
  // beyond it are tolerated.
  const Case cases[] = {
      {"nothing", {}, false},
      {"five bytes", {0x06, 0x00, 0x88, 0x13, 0x00}, false},
      {"length 0xffff over six bytes", {0xFF, 0xFF, 0x88, 0x13, 0x00, 0x00}, false},
      {"length 6 over more bytes", {0x06, 0x00, 0x88, 0x13, 0x00, 0x00, 0xEE, 0xEE}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_message(c.decoded).has_value(), c.delivered) << c.name;
}

TEST(GfdiResponse, BuildsTheAcknowledgements) {
  for (const auto& c : vectors()["responses"]) {
    const OutgoingMessage response = build_response_body(c["acknowledged"].get<std::uint16_t>(), hex(c["extra"]));
    EXPECT_EQ(response.type, GarminMessage::RESPONSE) << c["name"];
    EXPECT_EQ(response.payload, hex(c["body"])) << c["name"];
  }
  // The whole outgoing acknowledgement of DEVICE_SETTINGS, as it goes on the link.
  const auto& ack = vectors()["messages"][2];
  EXPECT_EQ(encode_message(build_response_body(GarminMessage::DEVICE_SETTINGS)), hex(ack["framed"]));
}

TEST(GfdiBytes, ReadsOnlyInsideTheBuffer) {
  const Bytes b{0x01, 0x02, 0x03, 0x04, 0x05};
  EXPECT_EQ(read_u16_le(b, 0), 0x0201);
  EXPECT_EQ(read_u16_le(b, 3), 0x0504);
  // An offset of 4 leaves one byte, so no u16. SIZE_MAX offsets must return nullopt instead of
  // wrapping the end check.
  EXPECT_EQ(read_u16_le(b, 4), std::nullopt);
  EXPECT_EQ(read_u16_le(b, SIZE_MAX), std::nullopt);
  EXPECT_EQ(read_u32_le(b, 1), 0x05040302u);
  EXPECT_EQ(read_u32_le(b, 2), std::nullopt);
  EXPECT_EQ(read_u32_le(b, SIZE_MAX - 1), std::nullopt);
  Bytes out;
  write_u16_le(out, 0xBEEF);
  write_u32_le(out, 0x01020304);
  EXPECT_EQ(out, (Bytes{0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01}));
}
