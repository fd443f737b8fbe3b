/*
 * Turns messages into framed bytes and back. encode_message writes length, type and payload,
 * appends their CRC-16 and COBS-frames the result. On receipt, GfdiReassembler cuts buffered bytes
 * at zeros, COBS-decodes each frame and passes it to parse_message, which checks the length and
 * the CRC. COBS removes every zero from the body, so a zero on the wire can only be a delimiter.
 */
#include "gfdi/gfdi.hpp"

#include <algorithm>
#include <array>

namespace sluice::gfdi {

namespace {

// Nibble table of the reflected polynomial 0xA001.
constexpr std::array<std::uint16_t, 16> crc_nibbles = [] {
  // Entry n is the register after n goes through four reflected shift steps; entry 1 comes out as
  // 0xCC01.
  std::array<std::uint16_t, 16> table{};
  for (std::uint16_t n = 0; n < 16; ++n) {
    std::uint16_t crc = n;
    for (int bit = 0; bit < 4; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    table[n] = crc;
  }
  return table;
}();

std::uint16_t crc_step(std::uint16_t crc, std::uint8_t nibble) {
  return static_cast<std::uint16_t>(((crc >> 4) & 0x0FFF) ^ crc_nibbles[crc & 0xF] ^ crc_nibbles[nibble & 0xF]);
}

constexpr std::uint8_t max_block = 0xFF;   // code byte of a full block: 254 data bytes, no zero after
constexpr std::size_t block_data = 254;

}  // namespace

std::uint16_t crc16(ByteView bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc = crc_step(crc, b & 0x0F);
    // The low nibble goes in before the high nibble, following the reflected bit order; empty
    // input gives 0.
    crc = crc_step(crc, static_cast<std::uint8_t>(b >> 4));
  }
  return crc;
}

Bytes cobs_encode(ByteView bytes) {
  Bytes out;
  out.reserve(bytes.size() + bytes.size() / block_data + 4);
  out.push_back(0x00);
  std::size_t pos = 0;
  while (true) {
    const auto zero = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end(), 0);
    const std::size_t run_end = static_cast<std::size_t>(zero - bytes.begin());
    // A run of 254 or more non-zero bytes is cut into 0xFF blocks, and those blocks stand for no
    // zero.
    while (run_end - pos >= block_data) {
      out.push_back(max_block);
      append(out, bytes.subspan(pos, block_data));
      pos += block_data;
    }
    // Each code byte is one more than the number of bytes up to the next zero: 11 00 22 encodes as
    // 00 02 11 02 22 00.
    out.push_back(static_cast<std::uint8_t>(run_end - pos + 1));
    append(out, bytes.subspan(pos, run_end - pos));
    if (run_end >= bytes.size()) break;
    pos = run_end + 1;  // step over the zero the code byte stands for
    if (pos >= bytes.size()) break;
  }
  // A trailing zero needs an empty group of its own: 11 00 becomes 00 02 11 01 00.
  if (!bytes.empty() && bytes.back() == 0x00) out.push_back(0x01);
  out.push_back(0x00);
  return out;
}

Bytes cobs_decode(ByteView frame) {
  Bytes out;
  out.reserve(frame.size());
  std::size_t pos = 0;
  while (pos < frame.size()) {
    const std::uint8_t code = frame[pos++];
    if (code == 0x00) break;  // a delimiter ends the frame
    const std::size_t take = std::min<std::size_t>(code - 1u, frame.size() - pos);
    append(out, frame.subspan(pos, take));
    pos += take;
    // A group's implied zero is added only when more bytes follow, so the last group adds none; 02
    // 11 01 decodes to 11 00.
    if (code != max_block && pos < frame.size()) out.push_back(0x00);
  }
  return out;
}

std::optional<GfdiMessage> parse_message(ByteView decoded) {
  const auto length = read_u16_le(decoded, 0);
  if (!length || *length < message_overhead || *length > decoded.size()) return std::nullopt;
  const auto word = read_u16_le(decoded, 2);
  const auto crc = read_u16_le(decoded, *length - 2u);
  if (!word || !crc) return std::nullopt;  // cannot happen once the length is checked; kept as a guard

  GfdiMessage message;
  // A compact word has bit 15 set, the type as an offset from 5000 in the low byte, and the
  // sequence in bits 8 to 14. For example, 0x8305 gives type 5005 and seq 3.
  if (*word & 0x8000) {
    message.compact = true;
    message.type = static_cast<std::uint16_t>(5000 + (*word & 0xFF));
    message.seq = static_cast<std::uint8_t>((*word >> 8) & 0x7F);
  } else {
    message.type = *word;
  }
  const ByteView payload = decoded.subspan(4, *length - message_overhead);
  message.payload.assign(payload.begin(), payload.end());
  // The CRC covers every byte before it, the length field included.
  message.crc_ok = crc16(decoded.first(*length - 2u)) == *crc;
  return message;
}

std::optional<Bytes> encode_message(std::uint16_t type, ByteView payload) {
  if (payload.size() > max_payload) return std::nullopt;
  Bytes message;
  message.reserve(payload.size() + message_overhead);
  write_u16_le(message, static_cast<std::uint16_t>(payload.size() + message_overhead));
  write_u16_le(message, type);
  append(message, payload);
  write_u16_le(message, crc16(message));
  return cobs_encode(message);
}

std::optional<Bytes> encode_message(const OutgoingMessage& message) {
  return encode_message(message.type, message.payload);
}

OutgoingMessage build_response_body(std::uint16_t acknowledged, ByteView extra) {
  OutgoingMessage response{GarminMessage::RESPONSE, {}};
  response.payload.reserve(3 + extra.size());
  write_u16_le(response.payload, acknowledged);
  response.payload.push_back(0x00);  // status: this system always reports success
  append(response.payload, extra);
  return response;
}

std::vector<GfdiMessage> GfdiReassembler::push(ByteView bytes) {
  append(buffer_, bytes);
  std::vector<GfdiMessage> messages;
  auto start = buffer_.begin();
  while (true) {
    // `start` sits one past the last delimiter seen. The buffer is not changed inside the loop, so
    // the iterators stay valid until the erase.
    const auto zero = std::find(start, buffer_.end(), 0);
    if (zero == buffer_.end()) break;
    // A frame's closing zero followed by the next frame's opening zero leaves an empty stretch
    // between them, and that stretch is skipped.
    if (zero != start) {
      const ByteView frame(&*start, static_cast<std::size_t>(zero - start));
      if (auto message = parse_message(cobs_decode(frame))) messages.push_back(std::move(*message));
    }
    start = zero + 1;
  }
  buffer_.erase(buffer_.begin(), start);
  return messages;
}

}  // namespace sluice::gfdi
