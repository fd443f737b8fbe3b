#pragma once

// Reading protobuf fields by number as both flows do: the first field n of a decoded list, its bytes (absent
// for a varint) and its varint (0 when it is absent or not a varint).

#include <optional>
#include <vector>

#include "gfdi/protobuf.hpp"

namespace sluice::etrex {

using Fields = std::vector<gfdi::ProtoField>;

// A copy, so that it may be taken from a temporary list.
inline std::optional<gfdi::Bytes> bytes_of(const Fields& fields, std::uint32_t n) {
  auto* f = gfdi::find_field(fields, n);
  if (!f || !f->bytes) return std::nullopt;
  return *f->bytes;
}

inline std::uint64_t varint_of(const Fields& fields, std::uint32_t n) {
  auto* f = gfdi::find_field(fields, n);
  return f && f->wire == gfdi::wire_varint ? f->varint : 0;
}

inline std::optional<std::uint64_t> varint_if(const Fields& fields, std::uint32_t n) {
  auto* f = gfdi::find_field(fields, n);
  if (!f || f->wire != gfdi::wire_varint) return std::nullopt;
  return f->varint;
}

// The decoded fields of the first field n's bytes (empty when it has none).
inline Fields inner(const Fields& fields, std::uint32_t n) {
  auto b = bytes_of(fields, n);
  return b ? gfdi::decode_fields(*b) : Fields{};
}

// The plain answer to a request a flow cannot serve: field n + 1 holding field 1 = 0.
inline gfdi::Bytes plain_answer(std::uint32_t n) { return gfdi::pb_bytes(n + 1, gfdi::pb_varint(1, 0)); }

}  // namespace sluice::etrex
