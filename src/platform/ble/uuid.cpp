/*
 * Converts UUIDs between their 16 bytes and text. to_string writes the lower-case hyphenated form,
 * and from_u16 puts a 16-bit id into bytes 2 and 3 of the fixed base. parse chooses a format by
 * the text's length, checks any braces or prefix, and hands the digits to read_digits. That
 * function fills the bytes two hex digits at a time and reports a bad character by its 1-based
 * position in the whole input text.
 */
#include "platform/ble/uuid.hpp"

#include <cstdio>

namespace sluice::platform::ble {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string describe(char c) {
  // Printable ASCII is quoted as itself; any other byte is shown as an escape such as \x0a, so
  // messages stay on one readable line.
  if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) return std::string(1, c);
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
  return buf;
}

// Reads 32 hexadecimal digits, hyphens allowed only at the 8-4-4-4-12 positions when `hyphenated`.
std::variant<Uuid, std::string> read_digits(std::string_view text, std::size_t offset, bool hyphenated) {
  Uuid u;
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') {
        // offset shifts the index to the caller's full text: in the braced form offset is 1, so a
        // bad separator at i == 8 is reported at 10.
        return "invalid group separator: expected '-', found '" + describe(c) + "' at " + std::to_string(i + offset + 1);
      }
      continue;
    }
    int v = hex_value(c);
    if (v < 0) {
      return "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found '" +
             describe(c) + "' at " + std::to_string(i + offset + 1);
    }
    // An even digit fills the high nibble and the next one the low nibble: "ab" gives 0xa0 after
    // 'a', then 0xab.
    u.bytes[digit / 2] = static_cast<std::uint8_t>(u.bytes[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
    ++digit;
  }
  return u;
}

}  // namespace

std::string Uuid::to_string() const {
  static const char* digits = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (std::size_t i = 0; i < 16; ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 yields the 8-4-4-4-12 grouping of 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(digits[bytes[i] >> 4]);
    s.push_back(digits[bytes[i] & 0xf]);
  }
  return s;
}

Uuid Uuid::from_u16(std::uint16_t id) {
  Uuid u{{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0x80, 0x5f, 0x9b, 0x34, 0xfb}};
  u.bytes[2] = static_cast<std::uint8_t>(id >> 8);
  // Big-endian: id 0x180f gives bytes[2] = 0x18 and bytes[3] = 0x0f.
  u.bytes[3] = static_cast<std::uint8_t>(id & 0xff);
  return u;
}

std::variant<Uuid, std::string> Uuid::parse(std::string_view text) {
  constexpr std::string_view kUrn = "urn:uuid:";
  switch (text.size()) {
    case 32:
      return read_digits(text, 0, false);
    case 36:
      return read_digits(text, 0, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') {
        // Whichever brace is wrong is reported, the opening one first, at position 1 or 38.
        return std::string("invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found '") +
               describe(text.front() != '{' ? text.front() : text.back()) + "' at " +
               std::to_string(text.front() != '{' ? 1 : 38);
      }
      return read_digits(text.substr(1, 36), 1, true);
    case 45:
      // 45 is the 9-character prefix plus the 36-character hyphenated form.
      if (text.substr(0, kUrn.size()) == kUrn) return read_digits(text.substr(kUrn.size()), kUrn.size(), true);
      return std::string("invalid length: expected length 32 for simple format, found 45");
    default:
      return "invalid length: expected length 32 for simple format, found " + std::to_string(text.size());
  }
}

}  // namespace sluice::platform::ble
