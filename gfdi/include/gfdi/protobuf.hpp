#pragma once
// Protocol-buffer wire fields read and written by number, without a schema.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "gfdi/bytes.hpp"

namespace sluice::gfdi {

inline constexpr std::uint8_t wire_varint = 0;
inline constexpr std::uint8_t wire_fixed64 = 1;
inline constexpr std::uint8_t wire_bytes = 2;
inline constexpr std::uint8_t wire_fixed32 = 5;

/// A varint is at most ten bytes long; a longer one is malformed.
inline constexpr std::size_t max_varint_bytes = 10;

/// One decoded field: `varint` is set for wire type 0 (0 otherwise), `bytes` for wire types 1, 2 and 5.
struct ProtoField {
  std::uint32_t field = 0;
  std::uint8_t wire = 0;
  std::uint64_t varint = 0;
  std::optional<Bytes> bytes;
  bool operator==(const ProtoField&) const = default;
};

/// A varint read at a position. `next` is where the following item starts. A varint cut short by the end of
/// the bytes gives what was gathered; `overlong` marks one that still continues after ten bytes (bits past
/// the 64th are dropped).
struct VarintRead {
  std::uint64_t value = 0;
  std::size_t next = 0;
  bool overlong = false;
};
VarintRead read_varint(ByteView bytes, std::size_t pos);

Bytes encode_varint(std::uint64_t value);
/// Tag with wire type 0, then the value.
Bytes pb_varint(std::uint32_t field, std::uint64_t value);
/// Tag with wire type 2, the length, the bytes.
Bytes pb_bytes(std::uint32_t field, ByteView bytes);
/// The parts joined in order.
Bytes protobuf_concat(std::initializer_list<ByteView> parts);

/// The fields in order of appearance. Malformed input ends the parse; the fields read before it are the result.
std::vector<ProtoField> decode_fields(ByteView bytes);
/// The first field numbered `field`, if any.
const ProtoField* find_field(const std::vector<ProtoField>& fields, std::uint32_t field);

/// Consecutive varints up to the end (an overlong one ends the list).
std::vector<std::uint64_t> decode_packed_varints(ByteView bytes);
/// One little-endian u32 per whole four bytes.
std::vector<std::uint32_t> decode_packed_fixed32(ByteView bytes);

/// Size of the identifiers `collect_byte_blobs` gathers.
inline constexpr std::size_t blob_size = 16;
/// How many levels of enclosing fields `collect_byte_blobs` looks through.
inline constexpr int blob_max_depth = 8;
/// Appends every length-delimited field of exactly 16 bytes found in `bytes` or, recursively, inside its
/// length-delimited fields (a blob before what lies inside it), down to `blob_max_depth` levels.
void collect_byte_blobs(ByteView bytes, int depth, std::vector<Bytes>& out);

}  // namespace sluice::gfdi
