/*
 * Bounds-checked little-endian reads that answer nothing rather than read past the span, and
 * writers that append to a byte vector.
 */
#include "gfdi/bytes.hpp"

namespace sluice::gfdi {

std::optional<std::uint16_t> read_u16_le(ByteView bytes, std::size_t offset) {
  // Checking the offset first keeps `size - offset` from wrapping. Offset 5 into 6 bytes leaves 1
  // byte, which is too few, so the answer is nothing.
  if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

std::optional<std::uint32_t> read_u32_le(ByteView bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  return static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) | (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

void write_u16_le(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void write_u32_le(Bytes& out, std::uint32_t value) {
  // The shifts are 0, 8, 16 and 24, so 0x12345678 appends 78 56 34 12.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
}

void append(Bytes& out, ByteView more) { out.insert(out.end(), more.begin(), more.end()); }

}  // namespace sluice::gfdi
