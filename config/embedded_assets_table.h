#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The generated asset table (see scripts/gen-asset-table.mjs).
namespace tellowisp::shell::asset_table {

struct AssetEntry {
  std::string_view key;
  const unsigned char* stored;  // one brotli stream
  std::size_t stored_size;
  std::size_t decoded_size;
};

struct FileHashes {
  std::string_view key;
  std::vector<std::string_view> hashes;
};

extern const AssetEntry kEntries[];
extern const std::size_t kEntryCount;
extern const std::uint32_t kDisplacements[];
extern const std::size_t kBucketCount;
extern const std::uint16_t kSlots[];
extern const std::string_view kGlobalScriptHashes[];
extern const std::size_t kGlobalScriptHashCount;
extern const FileHashes kFileHashes[];
extern const std::size_t kFileHashCount;

}  // namespace tellowisp::shell::asset_table
