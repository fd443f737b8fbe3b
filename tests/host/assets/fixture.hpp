/*
 * Builds AssetTables for tests from plain text. Each content is Brotli-compressed and the path and
 * stream pairs go to AssetTable::from_streams, so tests write readable text while the table gets
 * real compressed streams.
 */
#pragma once

#include <brotli/encode.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"

namespace sluice::assets::testing {

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> brotli(std::string_view text) {
  // The size starts as the buffer's capacity (the encoder's worst case plus a margin) and comes
  // back as the bytes written, which the vector is then cut to.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  // Quality 5 with a 2^22-byte window; a false return throws, so no test ever uses a partly
  // written stream.
  if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                             &size, out.data())) {
    throw std::runtime_error("brotli");
  }
  out.resize(size);
  return out;
}

using Files = std::vector<std::pair<std::string, std::string>>;  // path, plain content

inline AssetTable table_of(const Files& files) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> streams;
  for (const auto& [path, content] : files) streams.emplace_back(path, brotli(content));
  return AssetTable::from_streams(std::move(streams));
}

}  // namespace sluice::assets::testing
