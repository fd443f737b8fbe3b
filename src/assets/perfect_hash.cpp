/*
 * Searches for a hash-and-displace layout by trying seeds 0, 1, 2 and on until one places every
 * key; the seed fixes each key's bucket, and the bucket's displacement fixes its slot.
 */
#include "assets/perfect_hash.hpp"

#include <algorithm>
#include <numeric>
#include <set>

namespace sluice::assets::perfect_hash {
namespace {

// Tries one seed; fails when some bucket finds no displacement within the bound.
std::optional<Layout> try_seed(std::span<const std::string_view> keys, std::uint64_t seed) {
  const std::size_t n = keys.size();
  std::vector<std::uint64_t> hashes(n);
  std::vector<std::vector<std::size_t>> buckets(n);
  for (std::size_t i = 0; i < n; ++i) {
    hashes[i] = hash(keys[i], seed);
    buckets[bucket_of(hashes[i], n)].push_back(i);
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Buckets are placed largest first, while most slots are still free; the stable sort keeps
  // equal-sized buckets in index order, so the result depends only on the keys and the seed.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  Layout layout{seed, std::vector<std::uint32_t>(n, 0), std::vector<std::size_t>(n, 0)};
  std::vector<bool> taken(n, false);
  constexpr std::uint32_t kMaxDisplacement = 1u << 20;
  for (std::size_t b : order) {
    const auto& members = buckets[b];
    // Empty buckets sort last, so the first one ends the loop; their displacements stay 0.
    if (members.empty()) break;
    bool placed = false;
    for (std::uint32_t d = 0; d < kMaxDisplacement && !placed; ++d) {
      std::vector<std::size_t> slots;
      bool fits = true;
      for (std::size_t k : members) {
        const std::size_t s = slot_of(hashes[k], d, n);
        // A displacement fits only when every member lands on a slot that is neither taken nor
        // already claimed by an earlier member of the same bucket.
        if (taken[s] || std::find(slots.begin(), slots.end(), s) != slots.end()) {
          fits = false;
          break;
        }
        slots.push_back(s);
      }
      if (!fits) continue;
      for (std::size_t j = 0; j < members.size(); ++j) {
        taken[slots[j]] = true;
        layout.slot_of_key[members[j]] = slots[j];
      }
      layout.displacements[b] = d;
      placed = true;
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

}  // namespace

std::optional<Layout> build(std::span<const std::string_view> keys) {
  if (std::set<std::string_view>(keys.begin(), keys.end()).size() != keys.size()) return std::nullopt;
  // Zero keys give empty vectors and seed 0; otherwise seeds are tried without bound.
  if (keys.empty()) return Layout{};
  for (std::uint64_t seed = 0;; ++seed) {
    if (auto layout = try_seed(keys, seed)) return layout;
  }
}

}  // namespace sluice::assets::perfect_hash
