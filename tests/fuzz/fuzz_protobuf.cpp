// The protobuf field reader and the smart-message layer against arbitrary bytes. Every field read must lie
// inside the input, the fields must read back the same once written again, and the other readers (packed
// values, nested identifiers, smart packets, field 22) must stay inside what they were given.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gfdi/builders.hpp"
#include "gfdi/protobuf.hpp"
#include "gfdi/smart_message.hpp"

using namespace sluice::gfdi;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

Bytes tag(std::uint32_t field, std::uint8_t wire) { return encode_varint((static_cast<std::uint64_t>(field) << 3) | wire); }

// The field as a writer would put it (canonical varints).
Bytes write_field(const ProtoField& f) {
  switch (f.wire) {
    case wire_varint: return pb_varint(f.field, f.varint);
    case wire_bytes: return pb_bytes(f.field, *f.bytes);
    default: {
      Bytes out = tag(f.field, f.wire);
      append(out, *f.bytes);
      return out;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);

  const std::vector<ProtoField> fields = decode_fields(input);
  std::size_t carried = 0;
  Bytes rewritten;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const ProtoField& f = fields[i];
    check(f.wire == wire_varint || f.wire == wire_bytes || f.wire == wire_fixed64 || f.wire == wire_fixed32, "known wire type");
    check(f.bytes.has_value() == (f.wire != wire_varint), "bytes exactly for wire types 1, 2 and 5");
    check(f.wire == wire_varint || f.varint == 0, "varint only for wire type 0");
    if (f.bytes) {
      carried += f.bytes->size();
      if (f.wire == wire_fixed64) check(f.bytes->size() == 8 || i + 1 == fields.size(), "short fixed64 only last");
      if (f.wire == wire_fixed32) check(f.bytes->size() == 4 || i + 1 == fields.size(), "short fixed32 only last");
    }
    append(rewritten, write_field(f));
  }
  check(carried <= size, "fields lie inside the input");
  check(decode_fields(rewritten) == fields, "written fields read back the same");

  check(decode_packed_varints(input).size() <= size, "at most one varint per byte");
  check(decode_packed_fixed32(input).size() == size / 4, "one u32 per whole four bytes");

  std::vector<Bytes> blobs;
  collect_byte_blobs(input, 0, blobs);
  for (const Bytes& blob : blobs) check(blob.size() == blob_size, "identifiers are 16 bytes");

  for (const Bytes& payload : smart_field22_payloads(input)) check(payload.size() <= size, "field 22 inside the input");

  // The input as a run of smart packets, each preceded by its length byte.
  SmartMessageAssembler assembler;
  for (std::size_t pos = 0; pos < size;) {
    const std::size_t length = std::min<std::size_t>(data[pos], size - pos - 1);
    const ByteView packet = input.subspan(pos + 1, length);
    check(smart_chunk_status_for(packet).size() == 8, "chunk status is 8 bytes");
    if (auto message = assembler.push(packet)) check(message->data.size() <= size, "joined chunks come from the input");
    pos += 1 + length;
  }

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(hex_decode(text).size() == size / 2, "one byte per two characters");
  check(hex_decode(hex_encode(input)) == Bytes(input.begin(), input.end()), "hex round trip");
  return 0;
}
