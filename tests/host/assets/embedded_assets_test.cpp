/*
 * Compares the interface assets built into the program with the UI build directory named by
 * SLUICE_UI_DIST. Every regular file there must come back from ui_assets() byte for byte under "/"
 * plus its relative path. The table must hold exactly those keys, including /index.html. serve
 * must answer the root and unknown routes with that page, typed text/html.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "assets/serve.hpp"
#include "assets/ui_assets.hpp"

namespace sluice::assets {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so the bytes are compared untouched.
std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EmbeddedAssets, EveryFileOfTheInterfaceDecompressesByteForByte) {
  const fs::path dist = SLUICE_UI_DIST;
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // generic_string gives forward slashes on every platform, matching the form of the table's
    // keys.
    const std::string key = "/" + fs::relative(entry.path(), dist).generic_string();
    on_disk.insert(key);
    SCOPED_TRACE(key);
    auto body = ui_assets().get(key);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(*body, read_file(entry.path()));
  }
  std::set<std::string> embedded;
  for (const Asset& a : ui_assets().iter()) embedded.insert(std::string(a.path));
  EXPECT_EQ(embedded, on_disk);
  EXPECT_TRUE(embedded.count("/index.html"));
}

TEST(EmbeddedAssets, ThePageAnswersRootAndRoutes) {
  for (const char* request : {"/", "/index.html", "/settings", "/campaign/7"}) {
    auto answer = serve(ui_assets(), request);
    ASSERT_TRUE(std::holds_alternative<Response>(answer)) << request;
    EXPECT_EQ(std::get<Response>(answer).path, "/index.html");
    EXPECT_EQ(std::get<Response>(answer).content_type, "text/html");
  }
}

}  // namespace
}  // namespace sluice::assets
