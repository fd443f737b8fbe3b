#pragma once
// The shared byte vectors (tests/fixtures/gfdi/vectors.json) and a strict hex reader for them.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace gfdi_test {

using Bytes = std::vector<std::uint8_t>;

inline const nlohmann::json& vectors() {
  static const nlohmann::json v = [] {
    std::ifstream in(SLUICE_FIXTURES_DIR "/gfdi/vectors.json");
    if (!in) throw std::runtime_error("cannot open the gfdi vectors");
    return nlohmann::json::parse(in);
  }();
  return v;
}

/// Reads fixture hex; anything but pairs of hex digits is a broken fixture.
inline Bytes hex(const std::string& text) {
  auto digit = [&](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::runtime_error("bad fixture hex: " + text);
  };
  if (text.size() % 2) throw std::runtime_error("odd fixture hex: " + text);
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
  return out;
}

inline Bytes hex(const char* text) { return hex(std::string(text)); }
inline Bytes hex(const nlohmann::json& text) { return hex(text.get<std::string>()); }

/// A u64 written in the fixture as a number or, beyond 2^53, as decimal text.
inline std::uint64_t u64(const nlohmann::json& value) {
  return value.is_string() ? std::stoull(value.get<std::string>()) : value.get<std::uint64_t>();
}

}  // namespace gfdi_test
