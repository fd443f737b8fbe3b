/*
 * Writes protobuf fields by number and reads them back as flat ProtoField lists without a schema.
 * Everything rests on read_varint and encode_varint. decode_fields stops at the first malformed
 * item and keeps what it had read. collect_byte_blobs applies decode_fields recursively to each
 * length-delimited field it finds.
 */
#include "gfdi/protobuf.hpp"

namespace sluice::gfdi {

VarintRead read_varint(ByteView bytes, std::size_t pos) {
  VarintRead read{0, pos, false};
  unsigned shift = 0;
  // For example, AC 02 at `pos` gives 0x2C | 2 << 7 = 300, with `next` = pos + 2.
  for (std::size_t count = 0; read.next < bytes.size(); ++count) {
    // Overlong is set only when the tenth byte still has its continuation bit and more bytes
    // follow it. Ten such bytes that end at the end of the span count as a short read instead.
    if (count == max_varint_bytes) {
      read.overlong = true;
      break;
    }
    const std::uint8_t b = bytes[read.next++];
    // The guard prevents shifts of 64 or more; the tenth byte, at shift 63, adds only its lowest
    // bit.
    if (shift < 64) read.value |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    shift += 7;
    if ((b & 0x80) == 0) break;
  }
  return read;
}

Bytes encode_varint(std::uint64_t value) {
  Bytes out;
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
  return out;
}

namespace {
Bytes tag(std::uint32_t field, std::uint8_t wire) {
  // Field 22 with wire type 2 gives 22 << 3 | 2 = 178, which encodes as the bytes B2 01.
  return encode_varint((static_cast<std::uint64_t>(field) << 3) | wire);
}
}  // namespace

Bytes pb_varint(std::uint32_t field, std::uint64_t value) {
  Bytes out = tag(field, wire_varint);
  append(out, encode_varint(value));
  return out;
}

Bytes pb_bytes(std::uint32_t field, ByteView bytes) {
  Bytes out = tag(field, wire_bytes);
  append(out, encode_varint(bytes.size()));
  append(out, bytes);
  return out;
}

Bytes protobuf_concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView part : parts) append(out, part);
  return out;
}

std::vector<ProtoField> decode_fields(ByteView bytes) {
  std::vector<ProtoField> fields;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const VarintRead tag_read = read_varint(bytes, pos);
    if (tag_read.overlong) break;
    pos = tag_read.next;
    ProtoField f;
    f.field = static_cast<std::uint32_t>(tag_read.value >> 3);
    f.wire = static_cast<std::uint8_t>(tag_read.value & 7);
    if (f.wire == wire_varint) {
      const VarintRead value = read_varint(bytes, pos);
      if (value.overlong) break;
      f.varint = value.value;
      pos = value.next;
    } else if (f.wire == wire_fixed64 || f.wire == wire_fixed32) {
      const std::size_t width = f.wire == wire_fixed64 ? 8 : 4;
      const std::size_t take = std::min(width, bytes.size() - pos);
      const ByteView value = bytes.subspan(pos, take);
      f.bytes.emplace(value.begin(), value.end());
      fields.push_back(std::move(f));
      if (take < width) break;  // cut short by the end: kept, and nothing can follow
      pos += width;
      continue;
    } else if (f.wire == wire_bytes) {
      const VarintRead length = read_varint(bytes, pos);
      // The length is compared with the bytes left after it, so a field that claims more than
      // remains ends the parse and is not kept.
      if (length.overlong || length.value > bytes.size() - length.next) break;
      pos = length.next;
      const ByteView value = bytes.subspan(pos, static_cast<std::size_t>(length.value));
      f.bytes.emplace(value.begin(), value.end());
      pos += value.size();
    } else {
      break;  // groups and unknown wire types cannot be skipped safely
    }
    fields.push_back(std::move(f));
  }
  return fields;
}

// The pointer aims into `fields`, so it is valid only while that vector is neither changed nor
// destroyed.
const ProtoField* find_field(const std::vector<ProtoField>& fields, std::uint32_t field) {
  for (const ProtoField& f : fields) {
    if (f.field == field) return &f;
  }
  return nullptr;
}

std::vector<std::uint64_t> decode_packed_varints(ByteView bytes) {
  std::vector<std::uint64_t> values;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const VarintRead read = read_varint(bytes, pos);
    if (read.overlong) break;
    values.push_back(read.value);
    pos = read.next;
  }
  return values;
}

std::vector<std::uint32_t> decode_packed_fixed32(ByteView bytes) {
  std::vector<std::uint32_t> values;
  values.reserve(bytes.size() / 4);
  // The loop bound guarantees four bytes, so the read always has a value; 1 to 3 trailing bytes
  // are dropped.
  for (std::size_t pos = 0; pos + 4 <= bytes.size(); pos += 4) values.push_back(*read_u32_le(bytes, pos));
  return values;
}

void collect_byte_blobs(ByteView bytes, int depth, std::vector<Bytes>& out) {
  if (depth > blob_max_depth) return;
  for (const ProtoField& f : decode_fields(bytes)) {
    if (f.wire != wire_bytes || !f.bytes) continue;
    // A 16-byte field is both collected and searched. Any field of two or more bytes is tried as a
    // nested message. The depth counts from whatever value the caller passes.
    if (f.bytes->size() == blob_size) out.push_back(*f.bytes);
    if (f.bytes->size() >= 2) collect_byte_blobs(*f.bytes, depth + 1, out);
  }
}

}  // namespace sluice::gfdi
