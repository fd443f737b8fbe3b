#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sluice::ble {

// The DeviceAddress text of a 48-bit Bluetooth address: six upper-case two-digit octets, most significant
// first, joined by ":" ("C4:5B:BE:12:03:7F").
std::string format_device_address(std::uint64_t address);

// The 48-bit address of a DeviceAddress text: exactly six ":"-separated parts, each an unsigned hexadecimal
// number (either case, leading zeros and one leading "+" allowed) that fits an octet, the first the most
// significant. Nothing for anything else.
std::optional<std::uint64_t> parse_device_address(std::string_view text);

}  // namespace sluice::ble
