#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace tellowisp::shell::update {

// A semantic version (major.minor.patch with optional pre-release identifiers). Build
// metadata ("+...") is refused, so `text` holds only digits, letters, '.' and '-'.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers
  std::string text;
};
Result<Version> parse_version(std::string_view text);
std::strong_ordering compare(const Version& a, const Version& b);

struct PlatformEntry {
  std::string url;
  std::string signature;  // standard base64 of the signature file
};

// The update manifest: {"version", "notes"?, "pub_date"?, "platforms": {name: {url, signature}}}.
struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  PlatformEntry entry;  // the one of this platform
};

// "linux-x86_64" or "windows-x86_64".
std::string_view platform_name();

Result<Manifest> read_manifest(std::string_view text, std::string_view platform = platform_name());

}  // namespace tellowisp::shell::update
