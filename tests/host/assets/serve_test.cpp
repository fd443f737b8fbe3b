/*
 * Tests serve and normalize_path over a small table. A request has its query and fragment cut off
 * and its percent escapes decoded. It is then tried as a key as it stands, with .html added, and
 * as a directory's index.html, and it falls back to /index.html. The answer is a Response or an
 * error string. A stored entry that does not decompress is passed over as if absent.
 * normalize_path's steps are checked on their own, including how bad escapes and invalid UTF-8
 * become replacement characters.
 */
#include "assets/serve.hpp"

#include <gtest/gtest.h>

#include "fixture.hpp"

namespace sluice::assets {
namespace {

using testing::Files;
using testing::table_of;

// Odd keys are stored literally so the cases can show which request reaches each one; /a?b is only
// reachable with its ? escaped.
const Files kFiles = {
    {"/index.html", "<!doctype html><title>page</title>"},
    {"/about.html", "<p>about</p>"},
    {"/docs/index.html", "<p>docs</p>"},
    {"/assets/main-0123456789abcdef0123456789abcdef.js", "console.log(1)"},
    {"/a b.txt", "space"},
    {"/caf\xC3\xA9.json", "{\"cafe\":1}"},
    {"/\xEF\xBF\xBD.txt", "replacement"},
    {"/%zz.txt", "literal percent"},
    {"/../secret.txt", "inside the table"},
    {"/a?b", "never reachable: ? ends the path"},
};

// The last three entries make a lookup move past bad streams: /broken falls back to the page, and
// /broken2 skips its corrupt .html to reach /broken2/index.html.
AssetTable with_corrupt_entry() {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> streams;
  for (const auto& [path, content] : kFiles) streams.emplace_back(path, testing::brotli(content));
  streams.emplace_back("/broken", testing::bytes("not a brotli stream"));
  streams.emplace_back("/broken2.html", testing::bytes("neither"));
  streams.emplace_back("/broken2/index.html", testing::brotli("fallback of broken2"));
  return AssetTable::from_streams(std::move(streams));
}

struct Case {
  const char* request;
  const char* path;  // the key that answers
};

TEST(Serve, LookupOrder) {
  const AssetTable table = with_corrupt_entry();
  // Lookup is case-sensitive, so /Index.html only gets the page as the fallback. Repeated leading
  // slashes and one trailing slash are dropped, and whichever of # or ? comes first ends the path.
  // Escapes are decoded before lookup, so %2E%2E reaches the literal /../ key, while a .. path
  // with no such key gets the page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/settings", "/index.html"},
      {"/campaign/7", "/index.html"},
      {"/campaign/7/", "/index.html"},
      {"/Index.html", "/index.html"},
      {"/about", "/about.html"},
      {"/about/", "/about.html"},
      {"/about.html", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"//docs", "/docs/index.html"},
      {"///about", "/about.html"},
      {"/about?x=1", "/about.html"},
      {"/about#top", "/about.html"},
      {"/about?x=1#top", "/about.html"},
      {"/about#a?b", "/about.html"},
      {"/a?b", "/index.html"},
      {"/a%3Fb", "/a?b"},
      {"/a%20b.txt", "/a b.txt"},
      {"/caf%C3%A9.json", "/caf\xC3\xA9.json"},
      {"/caf%c3%a9.json", "/caf\xC3\xA9.json"},
      {"/%FF.txt", "/\xEF\xBF\xBD.txt"},
      {"/%C3.txt", "/\xEF\xBF\xBD.txt"},
      {"/%zz.txt", "/%zz.txt"},
      {"/../secret.txt", "/../secret.txt"},
      {"/%2E%2E/secret.txt", "/../secret.txt"},
      {"/../etc/passwd", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
      {"/broken", "/index.html"},
      {"/broken2", "/broken2/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    auto answer = serve(table, c.request);
    ASSERT_TRUE(std::holds_alternative<Response>(answer)) << std::get<std::string>(answer);
    const auto& response = std::get<Response>(answer);
    EXPECT_EQ(response.path, c.path);
    // Comparing with table.get also checks that the body is that key's decompressed entry.
    EXPECT_EQ(response.body, table.get(c.path));
  }
}

TEST(Serve, RoutesOfThePageAreHtml) {
  const AssetTable table = table_of(kFiles);
  // /live.png has no entry, so even an image-like name gets the page, typed by the page and not by
  // the name.
  for (const char* request : {"/", "/settings", "/campaign/7", "/Index.html", "/live.png"}) {
    auto response = std::get<Response>(serve(table, request));
    EXPECT_EQ(response.content_type, "text/html") << request;
    EXPECT_EQ(std::string(response.body.begin(), response.body.end()), "<!doctype html><title>page</title>");
  }
  EXPECT_EQ(std::get<Response>(serve(table, "/assets/main-0123456789abcdef0123456789abcdef.js")).content_type,
            "text/javascript");
}

// The error names the normalized path: no leading slash, index.html for the root, and the escape
// already turned into a replacement character.
TEST(Serve, WithoutAnIndexPageUnknownPathsFail) {
  const AssetTable table = table_of({{"/about.html", "about"}});
  EXPECT_EQ(std::get<std::string>(serve(table, "/settings")), "asset not found: settings");
  EXPECT_EQ(std::get<std::string>(serve(table, "/")), "asset not found: index.html");
  EXPECT_EQ(std::get<std::string>(serve(table, "/%FF")), "asset not found: \xEF\xBF\xBD");
  EXPECT_EQ(std::get<Response>(serve(table, "/about")).path, "/about.html");
}

// An /index.html that does not decompress gives the same error as having none, while other keys
// are still found.
TEST(Serve, CorruptIndexCountsAsMissing) {
  const AssetTable table =
      AssetTable::from_streams({{"/index.html", testing::bytes("garbage")}, {"/x.html", testing::brotli("x")}});
  EXPECT_EQ(std::get<std::string>(serve(table, "/nothing")), "asset not found: nothing");
  EXPECT_EQ(std::get<Response>(serve(table, "/x")).path, "/x.html");
}

TEST(NormalizePath, Steps) {
  // A lone or malformed escape stays literal text, %00 becomes a real zero byte, and a stray
  // continuation byte such as %80 gives one replacement character.
  const std::pair<std::string, std::string> cases[] = {
      {"/", "index.html"},
      {"", "index.html"},
      {"//", "index.html"},
      {"/?q", "index.html"},
      {"/#f", "index.html"},
      {"/a//", "a/"},
      {"/a/b/", "a/b"},
      {"/%2F", "index.html"},  // decodes to "/", then the leading "/" goes
      {"/a%2F", "a/"},         // only one trailing "/" is removed, before decoding
      {"/%41%42c", "ABc"},
      {"/%", "%"},
      {"/%4", "%4"},
      {"/%4g", "%4g"},
      {"/100%", "100%"},
      {"/%00", std::string(1, '\0')},
      {"/%E2%98%83", "\xE2\x98\x83"},
      {"/%E2%98", "\xEF\xBF\xBD"},                   // truncated: one replacement
      {"/%E2%98x", "\xEF\xBF\xBDx"},
      {"/%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate: each byte replaced
      {"/%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong
      {"/%80", "\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(normalize_path(in), out) << in;
  }
}

}  // namespace
}  // namespace sluice::assets
