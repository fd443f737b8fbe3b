/*
 * Reads and prints release versions of exactly three dotted decimal numbers; for example "1.2.3"
 * parses to {1, 2, 3}.
 */
#include "updater/version.hpp"

#include <charconv>

namespace sluice::updater {

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  std::size_t part = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (true) {
    // Each part must begin with a digit, which rejects empty parts, signs and spaces.
    if (p == end || *p < '0' || *p > '9') return std::nullopt;  // from_chars would accept nothing else anyway
    // Fails on a number that overflows 64 bits; leading zeros are accepted, so "01.2.3" prints
    // back as "1.2.3".
    auto [next, ec] = std::from_chars(p, end, v.parts[part]);
    if (ec != std::errc()) return std::nullopt;
    p = next;
    // After the third number the loop stops without expecting another dot.
    if (++part == v.parts.size()) break;
    if (p == end || *p != '.') return std::nullopt;
    ++p;
  }
  // Rejects trailing text, such as the suffix in "1.2.3-beta".
  if (p != end) return std::nullopt;
  return v;
}

std::string to_string(const Version& v) {
  return std::to_string(v.parts[0]) + "." + std::to_string(v.parts[1]) + "." + std::to_string(v.parts[2]);
}

}  // namespace sluice::updater
