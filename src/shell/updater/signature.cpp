/*
 * Reads and checks detached Ed25519 update signatures, stored as a two-line key file and a
 * four-line signature file, and writes both formats for the signing tool. read_public_key and
 * read_signature first undo the base64 of the whole text file, then the base64 of each binary
 * line. verify_package_file checks the key id and verifies the package signature over the file,
 * either prehashed with BLAKE2b or over the whole file. It then verifies the global signature over
 * the package signature and the trusted comment. generate_key_pair, public_key_setting and
 * sign_package produce the same formats, with sign_package always prehashing.
 */
#include "shell/updater/signature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <sstream>
#include <vector>

namespace tellowisp::shell::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // As a function-local static, sodium_init runs once, even across threads, and its result is kept
  // for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Key ids are shown most significant byte first.
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    out += digits[*it >> 4];
    out += digits[*it & 15];
  }
  return out;
}

// The file's lines without their line ends.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line end adds no empty line, so "a\nb\n" gives two lines. A trailing '\r' is dropped
  // so that CRLF text reads the same.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  sodium_ready();
  // ENCODED_LEN counts the terminating null too, so the string is cut at the null afterwards.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  sodium_ready();
  // Base64 yields 3 bytes per 4 characters, and the extra 3 bytes cover a partial last group. For
  // example, 8 characters get room for 9 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return fail("invalid base64");
  out.resize(len);
  return out;
}

Result<PublicKey> read_public_key(std::string_view setting) {
  if (setting.empty()) return fail("no update signing key is configured");
  auto file = base64_decode(setting);
  if (!file) return fail("the update signing key is not valid base64");
  auto lines = lines_of(*file);
  // rfind(prefix, 0) tests whether the line starts with the prefix.
  if (lines.size() < 2 || lines[0].rfind(kUntrusted, 0) != 0)
    return fail("the update signing key is not a public-key file");
  auto raw = base64_decode(lines[1]);
  // The decoded key is 42 bytes: the 2-byte tag "Ed", the 8-byte key id and the 32-byte key.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return fail("the update signing key is not an Ed25519 public key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> read_signature(std::string_view encoded) {
  auto file = base64_decode(encoded);
  if (!file) return fail("the update signature is not valid base64");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || lines[0].rfind(kUntrusted, 0) != 0 || lines[2].rfind(kTrusted, 0) != 0)
    return fail("the update signature is not a signature file");
  auto raw = base64_decode(lines[1]);
  // The decoded signature is 74 bytes: the 2-byte tag, the 8-byte key id and the 64-byte
  // signature.
  if (!raw || raw->size() != 74) return fail("the update signature is malformed");
  Signature sig;
  const std::string tag = raw->substr(0, 2);
  // "ED" marks a signature over the BLAKE2b-512 digest, while "Ed" marks one over the package
  // bytes themselves.
  if (tag == "ED") sig.prehashed = true;
  else if (tag != "Ed") return fail("the update signature uses an unsupported algorithm");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The comment is kept exactly as written after its prefix, since verify_global checks these
  // bytes, so even trailing spaces matter.
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("the update signature's global signature is malformed");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

namespace {

Result<void> check_key(const PublicKey& key, const Signature& sig) {
  if (!sodium_ready()) return fail("the signature library could not start");
  // A mismatched key id fails before any file is opened, and the error names both ids in hex.
  if (key.key_id != sig.key_id)
    return fail("the update was signed with key " + hex(sig.key_id) +
                ", not with the configured key " + hex(key.key_id));
  return {};
}

Result<void> verify_message(const PublicKey& key, const Signature& sig,
                            std::span<const std::uint8_t> message) {
  // crypto_sign_verify_detached returns nonzero when the signature does not match.
  if (crypto_sign_verify_detached(sig.signature.data(), message.data(), message.size(),
                                  key.key.data()))
    return fail("the update package's signature does not verify");
  return {};
}

// The global signature ties the trusted comment (and so the signed version) to the package's.
Result<void> verify_global(const PublicKey& key, const Signature& sig) {
  // The message is the 64 signature bytes followed by the comment, the same order in which
  // sign_package signs it.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()))
    return fail("the update signature's trusted comment does not verify");
  return {};
}

std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// The package signature over a file: a prehashed one streams the file through BLAKE2b in small
// pieces; one over the package itself maps the file, since Ed25519 needs the message whole.
Result<void> verify_file(const PublicKey& key, const Signature& sig, int fd) {
  if (sig.prehashed) {
    crypto_generichash_state state;
    // Unkeyed BLAKE2b with the largest 64-byte output gives the same digest that sign_package
    // signs.
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::array<std::uint8_t, 64 * 1024> piece;
    for (;;) {
      const ssize_t n = ::read(fd, piece.data(), piece.size());
      // An interrupted read is retried, and a read of zero bytes means the end of the file.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(os_error(errno));
      if (n == 0) break;
      crypto_generichash_update(&state, piece.data(), static_cast<std::size_t>(n));
    }
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state, digest.data(), digest.size());
    return verify_message(key, sig, digest);
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  const auto size = static_cast<std::size_t>(st.st_size);
  // A zero-length file cannot be mapped, so it is verified as an empty message.
  if (size == 0) return verify_message(key, sig, {});
  // A private read-only mapping passes the whole file to Ed25519 without reading it into a buffer.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped == MAP_FAILED) return fail(os_error(errno));
  // The mapping is removed whether or not the signature verified.
  auto verified = verify_message(key, sig, {static_cast<const std::uint8_t*>(mapped), size});
  ::munmap(mapped, size);
  return verified;
}

}  // namespace

Result<void> verify_package_file(const PublicKey& key, const Signature& sig,
                                 const std::filesystem::path& package) {
  // The checks run in order: key id, then the package signature, then the global signature. The
  // descriptor is closed before the global check, which needs no file.
  if (auto ok = check_key(key, sig); !ok) return ok;
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  auto verified = verify_file(key, sig, fd);
  ::close(fd);
  if (!verified) return verified;
  // Only when both signatures verify does the comment, and so its version, belong to this
  // package's signature.
  return verify_global(key, sig);
}

std::string trusted_version(const Signature& sig) {
  // The comment is split on whitespace, and the first word starting with "version:" wins. For
  // example, "timestamp:1 file:a version:1.2.0" gives "1.2.0", and a comment with no such word
  // gives an empty string.
  std::istringstream words(sig.trusted_comment);
  std::string word;
  while (words >> word)
    if (word.rfind("version:", 0) == 0) return word.substr(8);
  return {};
}

KeyPair generate_key_pair() {
  sodium_ready();
  KeyPair pair;
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  // The key id is random rather than derived from the key.
  randombytes_buf(pair.key_id.data(), pair.key_id.size());
  return pair;
}

std::string public_key_setting(const KeyPair& pair) {
  // This builds the same 42-byte layout that read_public_key expects.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(pair.key_id.data()), 8);
  raw.append(reinterpret_cast<const char*>(pair.public_key.data()), 32);
  // The key file is base64-encoded again so that the setting is a single line of text.
  std::string file = "untrusted comment: Tellowisp update key " + hex(pair.key_id) + "\n" +
                     base64_encode({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()}) + "\n";
  return base64_encode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
}

std::string sign_package(const KeyPair& pair, std::span<const std::uint8_t> package,
                         std::string_view trusted_comment) {
  sodium_ready();
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  // The whole package is hashed at once from memory, unlike the streaming read in verify_file.
  crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, digest.data(), digest.size(), pair.secret_key.data());
  // The "ED" tag makes read_signature mark the signature as prehashed.
  std::string raw = "ED";
  raw.append(reinterpret_cast<const char*>(pair.key_id.data()), 8);
  raw.append(reinterpret_cast<const char*>(sig.data()), 64);
  // The global signature covers the package signature and the comment together, so neither can be
  // swapped without the other.
  std::string global_input(reinterpret_cast<const char*>(sig.data()), 64);
  global_input += trusted_comment;
  std::array<std::uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_input.data()),
                       global_input.size(), pair.secret_key.data());
  return "untrusted comment: signature from Tellowisp update key\n" +
         base64_encode({reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()}) + "\n" +
         "trusted comment: " + std::string(trusted_comment) + "\n" + base64_encode(global) + "\n";
}

}  // namespace tellowisp::shell::update
