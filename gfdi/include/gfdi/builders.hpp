#pragma once
// Small protobuf bodies the eTrex flows share, and the hexadecimal text of identifiers.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "gfdi/bytes.hpp"

namespace sluice::gfdi {

/// The read request of one item: 1 = the id bytes, 2 = varint 2, 3 = varint offset.
Bytes protobuf_item_message(ByteView item_id, std::uint64_t offset);

/// The body that starts reading: 1 = varint 0; when no item is being read and `queue` is not empty, the
/// next id moves from `queue` to `current` and 2 = its read request at offset 0 is added.
Bytes start_read_body(std::deque<Bytes>& queue, std::optional<Bytes>& current);

/// Field `field` holding (1 = varint value, 2 = varint 0).
Bytes protobuf_id_entry(std::uint32_t field, std::uint64_t value);

/// Lower-case hexadecimal, two digits per byte.
std::string hex_encode(ByteView bytes);
/// Two characters per byte, high nibble first; a character that is not a hexadecimal digit counts as 0 and
/// an odd last character is ignored.
Bytes hex_decode(std::string_view text);

}  // namespace sluice::gfdi
