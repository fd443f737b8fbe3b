/*
 * Builds and reads smart-message packets, whose 14-byte header holds the request id at 0, the
 * chunk offset at 2, the total length at 6 and the chunk length at 10. smart_message_wrap sends a
 * payload as one chunk. SmartMessageAssembler stores chunks per request id until their sizes add
 * up to the total.
 */
#include "gfdi/smart_message.hpp"

#include "gfdi/protobuf.hpp"

namespace sluice::gfdi {

Bytes smart_message_wrap(std::uint16_t request_id, ByteView payload) {
  Bytes packet;
  packet.reserve(smart_header_size + payload.size());
  const auto length = static_cast<std::uint32_t>(payload.size());
  write_u16_le(packet, request_id);
  write_u32_le(packet, 0);
  write_u32_le(packet, length);
  write_u32_le(packet, length);
  append(packet, payload);
  return packet;
}

Bytes smart_chunk_status(std::uint16_t request_id, std::uint32_t offset) {
  Bytes status;
  status.reserve(8);
  write_u16_le(status, request_id);
  write_u32_le(status, offset);
  status.push_back(0x00);
  status.push_back(0x00);
  return status;
}

Bytes smart_chunk_status_for(ByteView packet) {
  return smart_chunk_status(read_u16_le(packet, 0).value_or(0), read_u32_le(packet, 2).value_or(0));
}

std::optional<SmartMessage> SmartMessageAssembler::push(ByteView packet) {
  if (packet.size() < smart_header_size) return std::nullopt;
  const std::uint16_t id = *read_u16_le(packet, 0);
  const std::uint32_t offset = *read_u32_le(packet, 2);
  const std::uint32_t total = *read_u32_le(packet, 6);
  const std::uint32_t chunk_length = *read_u32_le(packet, 10);

  Entry& entry = entries_[id];
  entry.total = total;  // the latest packet's total wins
  // The chunk is capped at the bytes the packet actually holds, so a chunk length that reaches
  // beyond them takes only what is there.
  const ByteView chunk = packet.subspan(smart_header_size).first(
      std::min<std::size_t>(chunk_length, packet.size() - smart_header_size));
  // operator[] above creates the entry on a request id's first chunk; a second chunk at an offset
  // already stored replaces the first.
  entry.chunks[offset] = Bytes(chunk.begin(), chunk.end());

  std::uint64_t stored = 0;
  for (const auto& [_, bytes] : entry.chunks) stored += bytes.size();
  // Completion is judged by the summed sizes alone. For example, total 10 with chunks of 6 bytes
  // at offset 0 and 4 bytes at offset 6 completes, and the chunks are joined in offset order.
  if (stored < entry.total) return std::nullopt;

  SmartMessage message{{}, id};
  message.data.reserve(static_cast<std::size_t>(stored));
  for (const auto& [_, bytes] : entry.chunks) append(message.data, bytes);
  entries_.erase(id);
  return message;
}

std::vector<Bytes> smart_field22_payloads(ByteView data) {
  std::vector<Bytes> payloads;
  for (ProtoField& f : decode_fields(data)) {
    if (f.field == 22 && f.bytes) payloads.push_back(std::move(*f.bytes));
  }
  return payloads;
}

Bytes build_start_sync(std::uint64_t sync_type, std::uint64_t capabilities,
                       std::span<const std::uint64_t> descriptors) {
  Bytes request = protobuf_concat({pb_varint(1, sync_type), pb_varint(2, 2), pb_bytes(3, app_uuid),
                                   pb_varint(4, capabilities)});
  for (std::uint64_t descriptor : descriptors) {
    // Each descriptor becomes its own field 5, the same bytes that protobuf_id_entry(5, d) builds.
    append(request, pb_bytes(5, protobuf_concat({pb_varint(1, descriptor), pb_varint(2, 0)})));
  }
  return pb_bytes(22, pb_bytes(1, request));
}

}  // namespace sluice::gfdi
