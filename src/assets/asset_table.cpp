/*
 * Holds compressed asset files in a perfect-hash table. from_streams gives each path its own slot.
 * find hashes a path to exactly one slot and compares the path stored there. get
 * Brotli-decompresses the stream again on every call. The table keeps the shared Storage that
 * holds the paths and streams.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <stdexcept>

#include "assets/perfect_hash.hpp"

namespace sluice::assets {

struct AssetTable::Storage {
  std::vector<std::string> paths;
  std::vector<std::vector<std::uint8_t>> streams;
  std::vector<Asset> slots;
  std::vector<std::uint32_t> displacements;
};

AssetTable AssetTable::from_streams(std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files) {
  auto storage = std::make_shared<Storage>();
  std::vector<std::string_view> keys;
  for (auto& [path, stream] : files) {
    storage->paths.push_back(std::move(path));
    storage->streams.push_back(std::move(stream));
  }
  // The views are taken only after every path has been moved in, because a push_back that
  // reallocates would leave views taken earlier dangling.
  for (const auto& p : storage->paths) keys.push_back(p);
  auto layout = perfect_hash::build(keys);
  if (!layout) throw std::invalid_argument("asset paths must be distinct");
  storage->slots.resize(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // slot_of_key[i] is the slot the layout gave key i, so the slots follow the hash layout rather
    // than the input order.
    storage->slots[layout->slot_of_key[i]] = Asset{storage->paths[i], storage->streams[i]};
  }
  storage->displacements = std::move(layout->displacements);
  AssetTable table(layout->seed, storage->slots, storage->displacements);
  table.storage_ = std::move(storage);
  return table;
}

const Asset* AssetTable::find(std::string_view path) const {
  if (slots_.empty()) return nullptr;
  const std::uint64_t h = perfect_hash::hash(path, seed_);
  const std::uint32_t d = displacements_[perfect_hash::bucket_of(h, displacements_.size())];
  const Asset& candidate = slots_[perfect_hash::slot_of(h, d, slots_.size())];
  // Every string hashes to some slot, so this path comparison is what rejects a path that is not
  // in the table.
  return candidate.path == path ? &candidate : nullptr;
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view path) const {
  const Asset* asset = find(path);
  if (asset == nullptr) return std::nullopt;
  return decompress(asset->stream);
}

std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(stream.size());
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    // With no output buffer given, the decoder keeps what it produces internally, and
    // BrotliDecoderTakeOutput hands it over after each call.
    std::size_t available_out = 0;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, nullptr, nullptr);
    std::size_t produced = 0;
    const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &produced);
    out.insert(out.end(), chunk, chunk + produced);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // stray bytes after the stream
        return out;
      // NEEDS_MORE_OUTPUT means output is still buffered inside the decoder; looping drains it.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR: return std::nullopt;
    }
  }
}

}  // namespace sluice::assets
