/*
 * Tests the asset table, its perfect-hash layout and whole-stream Brotli decompression using the
 * fixture's helpers. Each file's content is its own path, so a lookup can be checked against the
 * key itself.
 */
#include "assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "assets/perfect_hash.hpp"
#include "fixture.hpp"

namespace sluice::assets {
namespace {

using testing::brotli;
using testing::bytes;

TEST(AssetTable, FindsEveryKeyAndNothingElse) {
  // Enough keys of the shapes the interface's build produces for collisions to be likely in a naive table.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  std::set<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    // Multiplying by 7919 keeps the 300 keys distinct. It also means "/assets/chunk-1.js" is never
    // produced, since no i gives 1.
    std::string key = "/assets/chunk-" + std::to_string(i * 7919) + ".js";
    keys.insert(key);
    files.emplace_back(key, brotli(key));
  }
  auto table = AssetTable::from_streams(files);
  ASSERT_EQ(table.size(), 300u);
  for (const auto& key : keys) {
    const Asset* a = table.find(key);
    ASSERT_NE(a, nullptr) << key;
    EXPECT_EQ(a->path, key);
    EXPECT_EQ(table.get(key), bytes(key));
  }
  // The absent keys cover the empty string and the root, a case change, a trailing space and a
  // missing leading slash, so lookups must be exact.
  for (const char* absent : {"", "/", "/assets/chunk-1.js", "/ASSETS/chunk-0.js", "/assets/chunk-0.js ",
                             "assets/chunk-0.js"}) {
    EXPECT_EQ(table.find(absent), nullptr) << absent;
    EXPECT_FALSE(table.get(absent).has_value()) << absent;
  }
  std::set<std::string_view> iterated;
  // Iteration must visit each of the 300 entries once, not just answer lookups.
  for (const Asset& a : table.iter()) iterated.insert(a.path);
  EXPECT_EQ(iterated.size(), 300u);
}

TEST(AssetTable, EmptyTableFindsNothing) {
  auto table = AssetTable::from_streams({});
  EXPECT_EQ(table.find("/index.html"), nullptr);
  // Covers both a table built from no streams and a default-constructed one.
  EXPECT_EQ(AssetTable().find("/index.html"), nullptr);
}

TEST(AssetTable, RejectsRepeatedPaths) {
  EXPECT_THROW(AssetTable::from_streams({{"/a", brotli("1")}, {"/a", brotli("2")}}), std::invalid_argument);
}

TEST(PerfectHash, EveryKeyGetsItsOwnSlot) {
  // Sizes 1, 2 and 3 exercise tiny tables; 51 and 200 exercise larger ones.
  for (std::size_t n : {1u, 2u, 3u, 51u, 200u}) {
    std::vector<std::string> owned;
    for (std::size_t i = 0; i < n; ++i) owned.push_back("/k" + std::to_string(i));
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    auto layout = perfect_hash::build(keys);
    ASSERT_TRUE(layout) << n;
    std::set<std::size_t> slots(layout->slot_of_key.begin(), layout->slot_of_key.end());
    EXPECT_EQ(slots.size(), n);
    // Recomputing hash, then bucket, displacement and slot for each key must land on the recorded
    // slot, so the lookup path agrees with the build.
    for (std::size_t i = 0; i < n; ++i) {
      const auto h = perfect_hash::hash(keys[i], layout->seed);
      const auto d = layout->displacements[perfect_hash::bucket_of(h, n)];
      EXPECT_EQ(perfect_hash::slot_of(h, d, n), layout->slot_of_key[i]);
    }
  }
}

TEST(Decompress, WholeStreamsOnly) {
  const std::string text(100000, 'x');
  auto stream = brotli(text);
  auto out = decompress(stream);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, bytes(text));

  auto truncated = stream;
  truncated.resize(truncated.size() / 2);
  // Half a stream, a stream with an extra byte, unrelated text and no bytes at all must each fail.
  EXPECT_FALSE(decompress(truncated));

  auto trailing = stream;
  trailing.push_back(0x00);
  EXPECT_FALSE(decompress(trailing));

  EXPECT_FALSE(decompress(bytes("this is not brotli at all")));
  EXPECT_FALSE(decompress({}));
  // An empty text compresses to a valid stream that decodes to no bytes, which is a success and
  // differs from the failures above.
  EXPECT_EQ(decompress(brotli("")), std::vector<std::uint8_t>{});
}

}  // namespace
}  // namespace sluice::assets
