// The asset table behind the shell's Assets interface: files are decoded on every get,
// each into a buffer of its own, so any thread may read at any time.
#include <brotli/decode.h>

#include <memory>

#include "embedded_assets_table.h"
#include "shell/context.h"

namespace tellowisp::shell {
namespace {

using namespace asset_table;

std::uint32_t fnv(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ seed;
  for (unsigned char c : key) {
    h ^= c;
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85ebca6bu;
  h ^= h >> 13;
  h *= 0xc2b2ae35u;
  h ^= h >> 16;
  return h;
}

const AssetEntry* find(std::string_view key) {
  if (kEntryCount == 0) return nullptr;
  std::uint32_t d = kDisplacements[fnv(key, 0) % kBucketCount];
  const AssetEntry& e = kEntries[kSlots[fnv(key, d) % kEntryCount]];
  return e.key == key ? &e : nullptr;
}

std::optional<Bytes> decode(const AssetEntry& e) {
  Bytes out(e.decoded_size);
  size_t size = out.size();
  if (BrotliDecoderDecompress(e.stored_size, e.stored, &size, out.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      size != e.decoded_size)
    return std::nullopt;
  return out;
}

class EmbeddedAssets final : public Assets {
 public:
  std::optional<Bytes> get(std::string_view key) const override {
    const AssetEntry* e = find(key);
    if (!e) return std::nullopt;
    return decode(*e);
  }

  void for_each(const std::function<void(std::string_view, const Bytes&)>& visit) const override {
    for (size_t i = 0; i < kEntryCount; ++i)
      if (auto content = decode(kEntries[i])) visit(kEntries[i].key, *content);
  }

  std::vector<std::string> csp_hashes(std::string_view key) const override {
    std::vector<std::string> out(kGlobalScriptHashes, kGlobalScriptHashes + kGlobalScriptHashCount);
    for (size_t i = 0; i < kFileHashCount; ++i)
      if (kFileHashes[i].key == key)
        for (std::string_view h : kFileHashes[i].hashes) out.emplace_back(h);
    return out;
  }
};

}  // namespace

std::unique_ptr<Assets> embedded_assets() { return std::make_unique<EmbeddedAssets>(); }

}  // namespace tellowisp::shell
