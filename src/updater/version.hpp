#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sluice::updater {

// A release version: three dotted decimal numbers ("0.13.0"), compared number by number.
struct Version {
  std::array<std::uint64_t, 3> parts{};
  auto operator<=>(const Version&) const = default;
};

// Parses "MAJOR.MINOR.PATCH"; anything else (missing or extra parts, signs, spaces, suffixes, numbers that
// do not fit 64 bits) gives nothing.
std::optional<Version> parse_version(std::string_view text);

std::string to_string(const Version& v);

}  // namespace sluice::updater
