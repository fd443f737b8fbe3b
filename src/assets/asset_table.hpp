#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sluice::assets {

// One embedded file: its URL path ("/index.html") and its Brotli stream, the file compressed on its own.
struct Asset {
  std::string_view path;
  std::span<const std::uint8_t> stream;
};

// A read-only table of assets keyed by path, laid out as a minimal perfect hash: a lookup is one hash of
// the path and at most one comparison. Shared by any number of threads; holds no lock.
class AssetTable {
 public:
  AssetTable() = default;

  // A view over storage laid out at build time by the generator (slots in perfect-hash order).
  AssetTable(std::uint64_t seed, std::span<const Asset> slots, std::span<const std::uint32_t> displacements)
      : seed_(seed), slots_(slots), displacements_(displacements) {}

  // Builds a table at run time from (path, Brotli stream) pairs, owning the copies. Paths must be distinct.
  static AssetTable from_streams(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files);

  // The entry stored under exactly this path, or nullptr.
  const Asset* find(std::string_view path) const;

  // The decompressed bytes of the entry stored under exactly this path; nothing when there is no such
  // entry or its stream does not decode. Decompresses on every call (nothing is cached).
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

  // Every (path, stored stream), in no particular order.
  std::span<const Asset> iter() const { return slots_; }
  std::size_t size() const { return slots_.size(); }

 private:
  struct Storage;

  std::uint64_t seed_ = 0;
  std::span<const Asset> slots_;
  std::span<const std::uint32_t> displacements_;
  std::shared_ptr<const Storage> storage_;  // set for tables built at run time
};

// Decompresses a whole Brotli stream into a buffer whose initial capacity is the stream's length. Nothing
// when the stream does not decode completely (corrupt, truncated or followed by stray bytes).
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream);

}  // namespace sluice::assets
