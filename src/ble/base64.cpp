/*
 * Encodes bytes as standard padded base64 and decodes it strictly, answering either the bytes or
 * an error text. Decoding checks every symbol and the padding first, then the length, and only
 * then packs six bits per symbol into bytes. It rejects a last symbol whose unused bits are not
 * zero.
 */
#include "ble/base64.hpp"

namespace sluice::ble {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Answers -1 for any other byte, '=' included, and callers treat that as an invalid symbol.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string invalid_symbol(unsigned char c, std::size_t offset) {
  return "Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

std::string encode_base64(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = std::uint32_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= std::uint32_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= bytes[i + 2];
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    // With one byte left, e.g. {0x4D}, n is 0x4D0000 and the group becomes "TQ==".
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back(i + 2 < bytes.size() ? kAlphabet[n & 63] : '=');
  }
  return out;
}

std::variant<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t data_end = n;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The first '=' ends the data, and every character after it must also be '='.
    if (c == '=') {
      data_end = i;
      break;
    }
    if (symbol_value(c) < 0) return invalid_symbol(c, i);
  }
  for (std::size_t i = data_end; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c != '=') return invalid_symbol(c, i);
  }
  // This is checked after the symbols, so a bad symbol is reported before a wrong length.
  if (n % 4 != 0) return std::string("Invalid input length.");
  const std::size_t padding = n - data_end;
  if (padding > 2) return std::string("Invalid padding.");

  std::vector<std::uint8_t> out;
  out.reserve(n / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_end; ++i) {
    acc = (acc << 6) | std::uint32_t(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    // bits never exceeds 12, so the finished byte always sits just above the leftover bits, and
    // the mask drops anything older.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  // "TQ==" leaves the 4 low bits of Q (16) unused and all zero, giving {0x4D}; "TR==" leaves 0001
  // and is rejected.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return "Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[data_end - 1])) + ", offset " +
           std::to_string(data_end - 1) + ".";
  }
  return out;
}

}  // namespace sluice::ble
