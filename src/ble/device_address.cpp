/*
 * Formats a 48-bit Bluetooth address as six ':'-separated upper-case hex octets and parses such
 * text back into the number.
 */
#include "ble/device_address.hpp"

#include <cstdio>

namespace sluice::ble {

std::string format_device_address(std::uint64_t address) {
  // The buffer holds 17 characters plus the terminator, and bits above the low 48 are ignored.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", unsigned(address >> 40) & 0xff,
                unsigned(address >> 32) & 0xff, unsigned(address >> 24) & 0xff, unsigned(address >> 16) & 0xff,
                unsigned(address >> 8) & 0xff, unsigned(address) & 0xff);
  return buf;
}

namespace {

std::optional<unsigned> parse_octet(std::string_view part) {
  // One leading '+' is dropped, and a part that is empty or only '+' fails.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : part) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    value = value * 16 + unsigned(digit);
    // This is checked after each digit, so leading zeros pass ("00ff") but a value over 0xff fails
    // as soon as it appears.
    if (value > 0xff) return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> parse_device_address(std::string_view text) {
  std::uint64_t address = 0;
  int parts = 0;
  for (;;) {
    auto colon = text.find(':');
    auto octet = parse_octet(text.substr(0, colon));
    // A seventh part fails at once. When no colon is left, substr takes the rest of the text as
    // the last part, e.g. "C4:5B:BE:12:03:7F" gives 0xC45BBE12037F.
    if (!octet || ++parts > 6) return std::nullopt;
    address = (address << 8) | *octet;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  if (parts != 6) return std::nullopt;
  return address;
}

}  // namespace sluice::ble
