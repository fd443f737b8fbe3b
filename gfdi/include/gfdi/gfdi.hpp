#pragma once
// GFDI messages on the Garmin ML link: length, type word, payload and CRC-16, framed with COBS between two
// zero bytes; the receiver that splits a byte stream back into checked messages; the RESPONSE body.

#include <cstdint>
#include <optional>
#include <vector>

#include "gfdi/bytes.hpp"

namespace sluice::gfdi {

/// Message type numbers the host speaks (the interface carries the whole table).
namespace GarminMessage {
inline constexpr std::uint16_t RESPONSE = 5000;
inline constexpr std::uint16_t DEVICE_INFORMATION = 5024;
inline constexpr std::uint16_t DEVICE_SETTINGS = 5026;
inline constexpr std::uint16_t SYSTEM_EVENT = 5030;
inline constexpr std::uint16_t SUPPORTED_FILE_TYPES_REQUEST = 5031;
inline constexpr std::uint16_t PROTOBUF_REQUEST = 5043;
inline constexpr std::uint16_t PROTOBUF_RESPONSE = 5044;
}  // namespace GarminMessage

/// Length field, type word and CRC around the payload.
inline constexpr std::size_t message_overhead = 6;
/// The length field is 16 bits and counts the whole message.
inline constexpr std::size_t max_payload = 0xFFFF - message_overhead;

/// One message as received. `seq` and `compact` come from a compact type word; `seq` is 0 otherwise.
/// A message whose CRC does not match is still delivered, with `crc_ok` false.
struct GfdiMessage {
  std::uint16_t type = 0;
  std::uint8_t seq = 0;
  bool compact = false;
  Bytes payload;
  bool crc_ok = false;
  bool operator==(const GfdiMessage&) const = default;
};

/// One message to send; the encoder adds length and CRC.
struct OutgoingMessage {
  std::uint16_t type = 0;
  Bytes payload;
  bool operator==(const OutgoingMessage&) const = default;
};

/// CRC-16/ARC (reflected 0xA001, initial 0, no final XOR).
std::uint16_t crc16(ByteView bytes);

/// COBS-encodes `bytes` into one frame: 0x00, the encoded body, 0x00.
Bytes cobs_encode(ByteView bytes);
/// Decodes the bytes between two zero delimiters. Never reads outside `frame`.
Bytes cobs_decode(ByteView frame);

/// The message in COBS-decoded bytes, or nothing when they are under 6 bytes or the length field is under 6
/// or beyond the bytes. Bytes after the length field's end are ignored.
std::optional<GfdiMessage> parse_message(ByteView decoded);

/// The framed bytes of one message, or nothing when the payload is longer than `max_payload` (its length
/// would not fit the length field).
std::optional<Bytes> encode_message(std::uint16_t type, ByteView payload);
std::optional<Bytes> encode_message(const OutgoingMessage& message);

/// The RESPONSE (type 5000) acknowledging a message of type `acknowledged`: the type, status 0, `extra`.
OutgoingMessage build_response_body(std::uint16_t acknowledged, ByteView extra = {});

/// Splits a received byte stream into messages. Owned by one reader, never shared.
class GfdiReassembler {
 public:
  /// Adds `bytes`; returns the messages whose frames ended in them, in order. Frames that fail the length
  /// checks vanish; bytes after the last zero stay buffered.
  std::vector<GfdiMessage> push(ByteView bytes);
  /// Bytes waiting for their closing zero.
  std::size_t buffered() const { return buffer_.size(); }

 private:
  Bytes buffer_;
};

}  // namespace sluice::gfdi
