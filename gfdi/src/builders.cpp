/*
 * Builds the nested protobuf bodies the eTrex item reads use, and turns identifiers into
 * hexadecimal text and back. start_read_body is the one with state: it moves at most one id from
 * the caller's queue into `current`, so repeated calls start one read at a time until the caller
 * clears `current`.
 */
#include "gfdi/builders.hpp"

#include "gfdi/protobuf.hpp"

namespace sluice::gfdi {

Bytes protobuf_item_message(ByteView item_id, std::uint64_t offset) {
  return protobuf_concat({pb_bytes(1, item_id), pb_varint(2, 2), pb_varint(3, offset)});
}

Bytes start_read_body(std::deque<Bytes>& queue, std::optional<Bytes>& current) {
  // Field 1 = 0 is written on every call, so the body stays well-formed when nothing is queued.
  Bytes body = pb_varint(1, 0);
  if (!current && !queue.empty()) {
    current = std::move(queue.front());
    queue.pop_front();
    append(body, pb_bytes(2, protobuf_item_message(*current, 0)));
  }
  return body;
}

Bytes protobuf_id_entry(std::uint32_t field, std::uint64_t value) {
  return pb_bytes(field, protobuf_concat({pb_varint(1, value), pb_varint(2, 0)}));
}

std::string hex_encode(ByteView bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    text.push_back(digits[b >> 4]);
    text.push_back(digits[b & 0xF]);
  }
  return text;
}

namespace {
std::uint8_t nibble(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return 0;
}
}  // namespace

Bytes hex_decode(std::string_view text) {
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  // The bound `i + 1 < size` stops before a lone last character, so "abc" gives the single byte
  // 0xab.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>((nibble(text[i]) << 4) | nibble(text[i + 1])));
  }
  return bytes;
}

}  // namespace sluice::gfdi
