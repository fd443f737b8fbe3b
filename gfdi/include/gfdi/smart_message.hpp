#pragma once
// Smart messages: protobuf payloads carried in PROTOBUF_REQUEST / PROTOBUF_RESPONSE packets with a chunk
// header, acknowledged chunk by chunk and reassembled before a flow sees them; the start-sync request.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "gfdi/bytes.hpp"

namespace sluice::gfdi {

/// Request id, chunk offset, total length, chunk length.
inline constexpr std::size_t smart_header_size = 14;

/// The application's 16-byte identifier, the ASCII text "Sluice eTrex GPS".
inline constexpr std::array<std::uint8_t, 16> app_uuid = {'S', 'l', 'u', 'i', 'c', 'e', ' ', 'e',
                                                          'T', 'r', 'e', 'x', ' ', 'G', 'P', 'S'};

inline constexpr std::uint64_t SYNC_TYPE_FULL = 1;
inline constexpr std::uint64_t SYNC_TYPE_INCREMENTAL = 2;
inline constexpr std::uint64_t SYNC_CAPABILITY_ACTIVE_LINES = 2;
inline constexpr std::uint64_t SYNC_CAPABILITIES_COLLECTION = 30;
inline constexpr std::array<std::uint64_t, 3> SYNC_CAPABILITY_DESCRIPTORS = {4, 8, 2};

struct SmartMessage {
  Bytes data;
  std::uint16_t request_id = 0;
  bool operator==(const SmartMessage&) const = default;
};

/// One packet carrying the whole payload: offset 0, total and chunk length both the payload's length.
Bytes smart_message_wrap(std::uint16_t request_id, ByteView payload);

/// The 8-byte chunk status: request id, offset, two zero bytes.
Bytes smart_chunk_status(std::uint16_t request_id, std::uint32_t offset);
/// The chunk status acknowledging `packet`, its request id and offset read as far as its bytes reach
/// (0 when the packet is too short to hold them).
Bytes smart_chunk_status_for(ByteView packet);

/// Joins the chunks of each request id. Entries live until their message completes.
class SmartMessageAssembler {
 public:
  /// Stores the packet's chunk; returns the whole message once the stored chunks add up to its total.
  /// Packets shorter than the header are ignored.
  std::optional<SmartMessage> push(ByteView packet);
  /// Messages waiting for more chunks.
  std::size_t pending() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint32_t total = 0;
    std::map<std::uint32_t, Bytes> chunks;  // by offset, ascending
  };
  std::map<std::uint16_t, Entry> entries_;
};

/// The bytes of every field 22 that carries bytes, in order.
std::vector<Bytes> smart_field22_payloads(ByteView data);

/// The start-sync body: 22 { 1 { 1: sync type, 2: 2, 3: app_uuid, 4: capabilities, 5 { 1: d, 2: 0 }... } }.
Bytes build_start_sync(std::uint64_t sync_type, std::uint64_t capabilities,
                       std::span<const std::uint64_t> descriptors = {});

}  // namespace sluice::gfdi
