// The GLO line splitter against arbitrary reads: every line is non-empty valid UTF-8 without a line feed, not
// ending in CR, and no longer than the bound.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "spp/lines.hpp"

using namespace sluice;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  spp::LineSplitter splitter;
  std::size_t at = 0;
  while (at < size) {
    std::size_t n = std::min<std::size_t>(std::size_t{data[at++]} * 8 + 1, size - at);  // one read
    std::string_view read(reinterpret_cast<const char*>(data + at), n);
    at += n;
    for (auto& line : splitter.push(spp::utf8_lossy(read))) {
      if (line.empty() || line.find('\n') != std::string::npos || line.back() == '\r') std::abort();
      if (line.size() > spp::LineSplitter::kMaxLine) std::abort();
      (void)nlohmann::json(line).dump();  // throws on invalid UTF-8
    }
  }
  return 0;
}
