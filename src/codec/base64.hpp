#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace sluice::codec {

// Standard base64 (A-Z a-z 0-9 + /) with "=" padding.
std::string encode_base64(const std::vector<std::uint8_t>& bytes);

// Strict decoding: the length is a multiple of four, padding present and canonical, unused trailing bits zero,
// no other character (white space included). An empty text is zero bytes. Fails with the decoder's message:
// "Invalid symbol {code}, offset {n}.", "Invalid input length.", "Invalid padding." or
// "Invalid last symbol {code}, offset {n}.".
std::variant<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text);

}  // namespace sluice::codec
