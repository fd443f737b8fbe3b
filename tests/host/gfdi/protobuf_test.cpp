/*
 * Checks the protobuf helpers in gfdi/protobuf.hpp against the shared fixture vectors and against
 * each other: varint encoding and reading, the field writers, field decoding, packed decoding and
 * the search for 16-byte blobs. Each fixture case is read through hex() and u64() from
 * vectors.hpp, which throw on malformed fixture text, so a broken fixture fails the test. A seeded
 * round-trip test writes random fields and requires decode_fields to return them in order. The
 * blob tests pin the depth limit and the output order of collect_byte_blobs.
 */
#include <gtest/gtest.h>

#include <random>

#include "gfdi/protobuf.hpp"
#include "vectors.hpp"

using namespace sluice::gfdi;
using gfdi_test::hex;
using gfdi_test::u64;
using gfdi_test::vectors;

TEST(GfdiProtobuf, VarintsMatchTheVectorsBothWays) {
  for (const auto& c : vectors()["varints"]) {
    const Bytes encoded = hex(c["hex"]);
    // Each vector is checked both ways: the encoder must produce exactly the fixture bytes, and
    // reading those bytes from offset 0 must consume all of them with the overlong flag clear.
    EXPECT_EQ(encode_varint(u64(c["value"])), encoded) << c["hex"];
    const VarintRead read = read_varint(encoded, 0);
    EXPECT_EQ(read.value, u64(c["value"])) << c["hex"];
    EXPECT_EQ(read.next, encoded.size());
    EXPECT_FALSE(read.overlong);
  }
}

TEST(GfdiProtobuf, VarintReadStopsAtTheEndAndAfterTenBytes) {
  const Bytes cut{0x96};
  // 0x96 has its continuation bit set, yet with no further byte the read stops at the end of the
  // buffer and keeps the low seven bits: 0x96 & 0x7f = 22, with next = 1.
  EXPECT_EQ(read_varint(cut, 0).value, 22u);
  EXPECT_EQ(read_varint(cut, 0).next, 1u);
  EXPECT_EQ(read_varint(cut, 1).next, 1u);  // nothing left: value 0 at the end

  // Ten 0xff bytes and then 0x01 make eleven bytes; the reader gives up after ten, flags the
  // varint as overlong and leaves next at 10, pointing at the unread 0x01.
  const Bytes eleven = hex("ffffffffffffffffffff01");
  const VarintRead read = read_varint(eleven, 0);
  EXPECT_TRUE(read.overlong);
  EXPECT_EQ(read.next, 10u);
}

TEST(GfdiProtobuf, FieldWritersMatchTheVectors) {
  for (const auto& c : vectors()["pbVarint"]) {
    EXPECT_EQ(pb_varint(c["field"].get<std::uint32_t>(), u64(c["value"])), hex(c["hex"]));
  }
  for (const auto& c : vectors()["pbBytes"]) {
    EXPECT_EQ(pb_bytes(c["field"].get<std::uint32_t>(), hex(c["bytes"])), hex(c["hex"]));
  }
  // The empty part contributes nothing, so the result is just the two fields back to back.
  EXPECT_EQ(protobuf_concat({hex("0801"), hex(""), hex("1a0161")}), hex("08011a0161"));
}

TEST(GfdiProtobuf, DecodeFieldsFollowsTheVectors) {
  for (const auto& c : vectors()["decodeFields"]) {
    std::vector<ProtoField> expected;
    for (const auto& f : c["fields"]) {
      // Each field starts with varint 0 and no bytes, and the fixture sets only the value its wire
      // type carries, so the comparison also checks that the decoder leaves the other value at
      // these defaults.
      ProtoField field{f["field"].get<std::uint32_t>(), f["wire"].get<std::uint8_t>(), 0, std::nullopt};
      if (f.contains("varint")) field.varint = u64(f["varint"]);
      if (f.contains("bytes")) field.bytes = hex(f["bytes"]);
      expected.push_back(field);
    }
    EXPECT_EQ(decode_fields(hex(c["hex"])), expected) << c["name"];
  }
}

TEST(GfdiProtobuf, WrittenFieldsDecodeBack) {
  std::mt19937_64 rng(3);
  for (int round = 0; round < 200; ++round) {
    Bytes message;
    std::vector<ProtoField> written;
    for (int i = 0; i < 6; ++i) {
      // Field numbers run from 1 to 0x1FFFFFFF, the full range a protobuf tag allows, because zero
      // is not a valid field number.
      const auto number = static_cast<std::uint32_t>(1 + rng() % 0x1FFFFFFF);
      if (rng() % 2) {
        // Shifting right by a random amount spreads the values over every varint length from one
        // byte to ten, instead of nearly always ten.
        const std::uint64_t value = rng() >> (rng() % 64);
        append(message, pb_varint(number, value));
        written.push_back({number, wire_varint, value, std::nullopt});
      } else {
        // Lengths up to 299 cross the 128-byte point where the length prefix grows to two bytes,
        // and zero-length strings are included.
        Bytes bytes(rng() % 300);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        append(message, pb_bytes(number, bytes));
        written.push_back({number, wire_bytes, 0, bytes});
      }
    }
    // ASSERT ends the test at the first failing round, so the fixed seed and the printed round
    // number reproduce it.
    ASSERT_EQ(decode_fields(message), written) << "round " << round;
  }
}

TEST(GfdiProtobuf, FindFieldGivesTheFirstOfItsNumber) {
  // Field 1 appears twice, as 0801 and 0802, so find_field must return the earlier one, which
  // holds 1.
  const auto fields = decode_fields(hex("0801" "1203616263" "0802"));
  ASSERT_NE(find_field(fields, 1), nullptr);
  EXPECT_EQ(find_field(fields, 1)->varint, 1u);
  EXPECT_EQ(find_field(fields, 2)->bytes, hex("616263"));
  EXPECT_EQ(find_field(fields, 3), nullptr);
}

TEST(GfdiProtobuf, PackedValuesFollowTheVectors) {
  for (const auto& c : vectors()["packedVarints"]) {
    std::vector<std::uint64_t> expected;
    for (const auto& v : c["values"]) expected.push_back(u64(v));
    EXPECT_EQ(decode_packed_varints(hex(c["hex"])), expected) << c["hex"];
  }
  for (const auto& c : vectors()["packedFixed32"]) {
    EXPECT_EQ(decode_packed_fixed32(hex(c["hex"])), c["values"].get<std::vector<std::uint32_t>>()) << c["hex"];
  }
}

namespace {
// `blob` as a field of its own, wrapped in `levels` enclosing length-delimited fields.
Bytes nested(const Bytes& blob, int levels) {
  // With levels = 2 the result is field 1 holding field 1 holding field 3 holding the blob; levels
  // = 0 leaves only the field-3 wrapper.
  Bytes bytes = pb_bytes(3, blob);
  for (int i = 0; i < levels; ++i) bytes = pb_bytes(1, bytes);
  return bytes;
}
}  // namespace

TEST(GfdiProtobufBlobs, LooksThroughEightEnclosingLevelsButNotNine) {
  const Bytes blob = hex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0");
  struct Case {
    int levels;
    bool found;
  };
  // Zero through eight enclosing fields must yield the blob and nine or more must yield nothing,
  // so the limit falls exactly between 8 and 9 when collection starts at depth 0.
  for (const Case c : {Case{0, true}, Case{1, true}, Case{8, true}, Case{9, false}, Case{12, false}}) {
    std::vector<Bytes> out;
    collect_byte_blobs(nested(blob, c.levels), 0, out);
    EXPECT_EQ(out, c.found ? std::vector<Bytes>{blob} : std::vector<Bytes>{}) << c.levels << " levels";
  }
}

TEST(GfdiProtobufBlobs, GivesBlobsInTheOrderTheyAppear) {
  // A blob nested inside a wrapper comes before a later top-level blob; a 16-byte field is taken whatever
  // lies inside it, and shorter or longer byte strings are not.
  const Bytes nested_blob = hex("a1a2a3a4a5a6a7a8a9aaabacadaeafb0");
  // A one-byte tag, a one-byte length and 14 content bytes make 16, so holder counts as a blob by
  // its size even though it parses as a nested field.
  const Bytes holder = pb_bytes(2, hex("0102030405060708090a0b0c0d0e"));
  ASSERT_EQ(holder.size(), 16u);
  const Bytes later = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  // The field-1 wrapper holds an 18-byte field, so only the blob inside it is taken. The field-6
  // string is 15 bytes and is not taken, and the 0801 varint is skipped.
  const Bytes message = protobuf_concat({pb_bytes(1, pb_bytes(2, nested_blob)), hex("0801"), pb_bytes(4, holder),
                                         pb_bytes(5, later), pb_bytes(6, hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfe"))});
  std::vector<Bytes> out;
  collect_byte_blobs(message, 0, out);
  EXPECT_EQ(out, (std::vector<Bytes>{nested_blob, holder, later}));
}
