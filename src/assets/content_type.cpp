/*
 * Picks a response's content type by matching the body's leading bytes against a table of
 * signatures, each at a fixed offset, then falling back to a case-insensitive lookup of the last
 * extension in the path, then to "text/html". Both tables are scanned in order, so the first
 * matching row wins.
 */
#include "assets/content_type.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace sluice::assets {
namespace {

// True when `magic` appears byte for byte at `offset`; a body too short to hold it answers false
// instead of reading past its end.
bool starts_with(std::span<const std::uint8_t> body, std::string_view magic, std::size_t offset = 0) {
  if (body.size() < offset + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), body.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

using namespace std::string_view_literals;

// One signature row: the bytes to compare, where in the body they start, and the type answered.
struct Magic {
  std::string_view bytes;
  std::size_t offset;
  std::string_view type;
};

// Checked in order; the WebP and AVIF signatures sit after a container header.
constexpr Magic kMagic[] = {
    {"\x89PNG\r\n\x1a\n"sv, 0, "image/png"},
    {"\xff\xd8\xff"sv, 0, "image/jpeg"},
    {"GIF87a"sv, 0, "image/gif"},
    {"GIF89a"sv, 0, "image/gif"},
    {"WEBP"sv, 8, "image/webp"},
    {"ftypavif"sv, 4, "image/avif"},
    {"\x00\x00\x01\x00"sv, 0, "image/vnd.microsoft.icon"},
    {"BM"sv, 0, "image/bmp"},
    {"\x00" "asm"sv, 0, "application/wasm"},
    {"\x00\x01\x00\x00\x00"sv, 0, "application/font-sfnt"},
    {"OTTO"sv, 0, "application/font-sfnt"},
    {"wOFF"sv, 0, "application/font-woff"},
    {"wOF2"sv, 0, "font/woff2"},
    {"%PDF-"sv, 0, "application/pdf"},
};

struct Extension {
  std::string_view ext;
  std::string_view type;
};

constexpr Extension kExtensions[] = {
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"cjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"wasm", "application/wasm"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ttf", "application/font-sfnt"},
    {"otf", "application/font-sfnt"},
    {"woff", "application/font-woff"},
    {"woff2", "font/woff2"},
    {"txt", "text/plain"},
    {"xml", "application/xml"},
    {"webmanifest", "application/manifest+json"},
};

}  // namespace

std::string_view content_type(std::span<const std::uint8_t> body, std::string_view path) {
  for (const Magic& m : kMagic) {
    if (starts_with(body, m.bytes, m.offset)) {
      // "WEBP" at offset 8 is only WebP inside a RIFF container.
      if (m.type == "image/webp" && !starts_with(body, "RIFF")) continue;
      return m.type;
    }
  }
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension and falls
  // through to "text/html".
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    // The extension is lowered before matching, so "/app/Main.JS" yields "js" and
    // "text/javascript"; a name ending in "." gives an empty extension that matches no row.
    std::string ext(name.substr(dot + 1));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const Extension& e : kExtensions) {
      if (e.ext == ext) return e.type;
    }
  }
  return "text/html";
}

}  // namespace sluice::assets
