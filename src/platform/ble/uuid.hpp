#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace sluice::platform::ble {

// A 128-bit UUID. Orders as its 16 bytes compare, which is also the order of the lower-case texts.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  auto operator<=>(const Uuid&) const = default;

  // The 36-character lower-case hyphenated form, e.g. "00005300-0000-1000-8000-00805f9b34fb".
  std::string to_string() const;

  // A 16-bit Bluetooth id inside the Bluetooth base UUID.
  static Uuid from_u16(std::uint16_t id);

  // Accepts the standard text forms: 36 characters hyphenated (8-4-4-4-12), 32 hexadecimal digits, the
  // hyphenated form in braces, and "urn:uuid:" + the hyphenated form; digits of either case. Anything else
  // answers the parser's message ("invalid length: expected ...", "invalid character: ...", ...).
  static std::variant<Uuid, std::string> parse(std::string_view text);
};

}  // namespace sluice::platform::ble
