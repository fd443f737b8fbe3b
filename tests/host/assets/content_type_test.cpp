/*
 * Checks content_type, which picks a MIME type from a body and its request path. Leading bytes it
 * recognises win over whatever the name says. A known extension is used next, and anything else,
 * even an empty body, is answered as text/html. Each row of the table goes through the same call,
 * and a failure is tagged with the row's path.
 */
#include "assets/content_type.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sluice::assets {
namespace {

// The rows with embedded zero bytes are sv literals, because a view built from a plain C string
// would stop at the first zero and hand this a shorter body.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
using namespace std::string_view_literals;

TEST(ContentType, LeadingBytesThenExtensionThenHtml) {
  struct Case {
    std::string_view body;
    const char* path;
    const char* type;
  };
  // Extensions match regardless of case, as DATA.JSON shows. A dot in a directory name does not
  // count, as /dir.d/file shows. A RIFF body that is not the WEBP kind, with an unknown extension,
  // ends at text/html.
  const Case cases[] = {
      // recognised by their leading bytes, whatever the name says
      {"\x89PNG\r\n\x1a\n...."sv, "/assets/nav-0123.png", "image/png"},
      {"\x89PNG\r\n\x1a\n...."sv, "/noext", "image/png"},
      {"\x00\x00\x01\x00\x01\x00"sv, "/favicon.ico", "image/vnd.microsoft.icon"},
      {"\x00" "asm\x01\x00\x00\x00"sv, "/sql-wasm.wasm", "application/wasm"},
      {"\x00" "asm\x01\x00\x00\x00"sv, "/runtime.bin", "application/wasm"},
      {"\x00\x01\x00\x00\x00\x10"sv, "/assets/Feather-0123.ttf", "application/font-sfnt"},
      {"OTTO\x00\x10"sv, "/f.otf", "application/font-sfnt"},
      {"wOFF...."sv, "/f.woff", "application/font-woff"},
      {"wOF2...."sv, "/f.woff2", "font/woff2"},
      {"\xff\xd8\xff\xe0"sv, "/p.jpg", "image/jpeg"},
      {"GIF89a.."sv, "/p.gif", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "sv, "/p.webp", "image/webp"},
      // text formats by extension
      {"<!doctype html>", "/index.html", "text/html"},
      {"console.log(1)", "/assets/index-0123.js", "text/javascript"},
      {"export {}", "/m.mjs", "text/javascript"},
      {"{\"a\":1}", "/metadata.json", "application/json"},
      {"{\"a\":1}", "/dataset/DATA.JSON", "application/json"},
      {"body{}", "/s.css", "text/css"},
      {"<svg/>", "/i.svg", "image/svg+xml"},
      {"RIFF\x10\x00\x00\x00WAVE"sv, "/sound.bin", "text/html"},
      // nothing recognised
      {"hello", "/settings", "text/html"},
      {"hello", "/dir.d/file", "text/html"},
      {"", "/empty.unknown", "text/html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_type(bytes(c.body), c.path), c.type) << c.path;
  }
}

}  // namespace
}  // namespace sluice::assets
