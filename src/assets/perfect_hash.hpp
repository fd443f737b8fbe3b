#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// A minimal perfect hash by hash-and-displace: one 64-bit hash of the key picks a bucket (high half) and,
// mixed with the bucket's displacement, a slot (low half). A lookup costs one hash of the key and one
// comparison with the key stored in the slot. Shared by the build-time generator and the run-time tables.
namespace sluice::assets::perfect_hash {

constexpr std::uint64_t hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;  // FNV-1a, then a finaliser to spread the bits
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

constexpr std::size_t bucket_of(std::uint64_t h, std::size_t buckets) {
  return static_cast<std::size_t>((h >> 32) % buckets);
}

constexpr std::size_t slot_of(std::uint64_t h, std::uint32_t displacement, std::size_t slots) {
  std::uint32_t x = static_cast<std::uint32_t>(h) ^ displacement;
  x ^= x >> 16;
  x *= 0x7feb352dU;
  x ^= x >> 15;
  x *= 0x846ca68bU;
  x ^= x >> 16;
  return x % slots;
}

// The layout of a table: its seed, one displacement per bucket (as many buckets as keys) and, for each key
// in the order given, the slot it lands in.
struct Layout {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;
  std::vector<std::size_t> slot_of_key;
};

// Builds the layout for distinct keys. Answers nothing only when keys repeat.
std::optional<Layout> build(std::span<const std::string_view> keys);

}  // namespace sluice::assets::perfect_hash
