// Asset-path normalisation and lookup against arbitrary request paths: the normalised path is valid UTF-8,
// never empty and never starts with "/"; every request is answered with an entry of the table (the table
// has a page), and a corrupt stream never answers.

#include <brotli/encode.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/serve.hpp"

using namespace sluice::assets;

namespace {

// Aborting makes the fuzzer record the input as a crash.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// The output buffer is sized to the encoder's worst case. The two numbers are the encoder's
// quality and window size, and the vector is then cut to the size actually written.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                        &size, out.data());
  out.resize(size);
  return out;
}

// Built once per process. It includes a path with "..", a path with a space, and a "/broken" entry
// whose bytes are not a whole stream, which the last check requires never to be served.
const AssetTable& fixture() {
  static const AssetTable table = AssetTable::from_streams({
      {"/index.html", brotli("<html>page</html>")},
      {"/about.html", brotli("about")},
      {"/docs/index.html", brotli("docs")},
      {"/../secret", brotli("secret")},
      {"/broken", {0x1b, 0x02, 0x03}},
      {"/a b", brotli("space")},
  });
  return table;
}

// The lead byte sets the sequence length, and C0, C1 and F5–FF are refused. For example,
// "\xC3\xA9" gives n=2 and cp=(0x03<<6)|0x29=0xE9. That is at least the two-byte minimum 0x80, so
// it is accepted.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const char32_t min = n == 1 ? 0 : n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    // Rejects overlong forms, values above U+10FFFF and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

}  // namespace

// The same raw bytes go both to normalize_path and to serve, which must always find a page in the
// table.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string request(reinterpret_cast<const char*>(data), size);
  const std::string path = normalize_path(request);
  check(!path.empty(), "non-empty");
  check(path.front() != '/', "no leading slash");
  check(valid_utf8(path), "valid UTF-8");

  auto answer = serve(fixture(), request);
  check(std::holds_alternative<Response>(answer), "answered");
  const Response& response = std::get<Response>(answer);
  check(response.path != "/broken", "corrupt stream never answers");
  check(fixture().find(response.path) != nullptr, "answer comes from the table");
  check(!response.content_type.empty(), "content type");
  return 0;
}
