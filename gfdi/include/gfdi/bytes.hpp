#pragma once
// Byte strings and bounds-checked little-endian integers shared by the GFDI codec and its layers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sluice::gfdi {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

/// The u16 at `offset`, or nothing when the two bytes are not all inside `bytes`.
std::optional<std::uint16_t> read_u16_le(ByteView bytes, std::size_t offset);
/// The u32 at `offset`, or nothing when the four bytes are not all inside `bytes`.
std::optional<std::uint32_t> read_u32_le(ByteView bytes, std::size_t offset);

/// Appends `value` to `out`, least significant byte first.
void write_u16_le(Bytes& out, std::uint16_t value);
void write_u32_le(Bytes& out, std::uint32_t value);

/// Appends `more` to `out`.
void append(Bytes& out, ByteView more);

}  // namespace sluice::gfdi
