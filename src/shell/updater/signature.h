#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "json/result.h"

namespace tellowisp::shell::update {

// The maker's update-signing key: the standard base64 of a two-line key file, an untrusted
// comment line, then base64 of the algorithm tag "Ed", the 8-byte key id and the 32-byte
// Ed25519 public key.
struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A detached signature file: untrusted comment; base64 of the tag ("Ed": over the package,
// "ED": over its BLAKE2b-512 digest), key id and signature; the trusted comment; base64 of the
// global signature over the signature and the trusted comment.
struct Signature {
  bool prehashed = false;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> read_public_key(std::string_view setting);
// `encoded` is the standard base64 of the whole signature file, as the manifest carries it.
Result<Signature> read_signature(std::string_view encoded);

// The key id and algorithm must match, the package signature and the global signature must
// verify. The package is read from its file in small pieces (prehashed) or mapped (a signature
// over the package itself), never copied into memory.
Result<void> verify_package_file(const PublicKey& key, const Signature& signature,
                                 const std::filesystem::path& package);

// The "version:" entry of the trusted comment (its words are "name:value" pairs), or "".
std::string trusted_version(const Signature& signature);

// The two files for a key pair and a package (the release tool and the tests use these).
struct KeyPair {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};
};
KeyPair generate_key_pair();
// The setting's text: base64 of the public-key file.
std::string public_key_setting(const KeyPair& pair);
// The signature file (not base64-encoded) for `package`, prehashed, with this trusted comment.
std::string sign_package(const KeyPair& pair, std::span<const std::uint8_t> package,
                         std::string_view trusted_comment);

std::string base64_encode(std::span<const std::uint8_t> bytes);
Result<std::string> base64_decode(std::string_view text);

}  // namespace tellowisp::shell::update
