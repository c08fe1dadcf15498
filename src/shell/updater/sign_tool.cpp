// The maker's release tool and the tests' signer:
//   tellowisp-sign keygen SECRET_FILE          prints the public-key setting
//   tellowisp-sign sign SECRET_FILE PACKAGE VERSION
//                                              prints the manifest's signature (base64)
// The secret key file is sealed with a passphrase (TELLOWISP_SIGN_PASSWORD, else a line read
// from standard input): Argon2id derives the key, XSalsa20-Poly1305 seals it.
#include <sodium.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/updater/signature.h"

using namespace tellowisp::shell::update;

namespace {

// The environment variable wins when it is set. Otherwise one line is read from standard input
// without its line end, and an empty line gives an empty passphrase.
std::string passphrase() {
  if (const char* p = std::getenv("TELLOWISP_SIGN_PASSWORD")) return p;
  std::string line;
  std::getline(std::cin, line);
  return line;
}

// Argon2id with the interactive limits turns the passphrase and salt into a secretbox key. A false
// result means the hash could not be computed, as when memory runs short.
bool derive(const std::string& pass, const unsigned char* salt, unsigned char* key) {
  return crypto_pwhash(key, crypto_secretbox_KEYBYTES, pass.data(), pass.size(), salt,
                       crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                       crypto_pwhash_ALG_ARGON2ID13) == 0;
}

int keygen(const char* path) {
  const KeyPair pair = generate_key_pair();
  const std::string pass = passphrase();
  // The plaintext holds the 8-byte key id, the 32-byte public key and the 64-byte secret key in
  // that order. sign reads them back at the same offsets.
  std::vector<unsigned char> plain(pair.key_id.begin(), pair.key_id.end());
  plain.insert(plain.end(), pair.public_key.begin(), pair.public_key.end());
  plain.insert(plain.end(), pair.secret_key.begin(), pair.secret_key.end());
  unsigned char salt[crypto_pwhash_SALTBYTES], nonce[crypto_secretbox_NONCEBYTES], key[crypto_secretbox_KEYBYTES];
  // Each key file gets a fresh salt and nonce. Both are stored at the head of the file, because
  // sign needs them to open it.
  randombytes_buf(salt, sizeof salt);
  randombytes_buf(nonce, sizeof nonce);
  if (!derive(pass, salt, key)) return std::cerr << "tellowisp-sign: out of memory\n", 1;
  // The sealed output is the plaintext plus the MAC bytes.
  std::vector<unsigned char> sealed(plain.size() + crypto_secretbox_MACBYTES);
  crypto_secretbox_easy(sealed.data(), plain.data(), plain.size(), nonce, key);
  sodium_memzero(plain.data(), plain.size());
  // The file holds the salt, then the nonce, then the sealed key.
  std::vector<std::uint8_t> file(salt, salt + sizeof salt);
  file.insert(file.end(), nonce, nonce + sizeof nonce);
  file.insert(file.end(), sealed.begin(), sealed.end());
  // A umask of 077 makes a newly created key file readable by its owner only, and the old mask is
  // restored right after the open.
  const mode_t old = ::umask(077);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ::umask(old);
  // The first line is a comment that sign skips, and the second is the base64 of the sealed bytes.
  out << "untrusted comment: Tellowisp sealed update signing key\n" << base64_encode(file) << "\n";
  if (!out.flush()) return std::cerr << "tellowisp-sign: cannot write " << path << "\n", 1;
  // Only the public-key setting goes to standard output.
  std::cout << public_key_setting(pair) << "\n";
  return 0;
}

int sign(const char* secret_path, const char* package_path, const char* version) {
  std::ifstream in(secret_path);
  std::string comment, line;
  std::getline(in, comment);
  std::getline(in, line);
  auto file = base64_decode(line);
  // The salt and nonce come before the sealed text. The size check expects exactly 8 + 32 + 64 key
  // bytes plus the MAC.
  const std::size_t head = crypto_pwhash_SALTBYTES + crypto_secretbox_NONCEBYTES;
  if (!file || file->size() != head + 8 + 32 + 64 + crypto_secretbox_MACBYTES)
    return std::cerr << "tellowisp-sign: " << secret_path << " is not a sealed key file\n", 1;
  const auto* bytes = reinterpret_cast<const unsigned char*>(file->data());
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!derive(passphrase(), bytes, key)) return std::cerr << "tellowisp-sign: out of memory\n", 1;
  std::vector<unsigned char> plain(8 + 32 + 64);
  // The salt at the start of the file fed derive above, and the nonce follows it. A failed open
  // means the MAC did not match, which is reported as a wrong passphrase.
  if (crypto_secretbox_open_easy(plain.data(), bytes + head, file->size() - head,
                                 bytes + crypto_pwhash_SALTBYTES, key) != 0)
    return std::cerr << "tellowisp-sign: wrong passphrase\n", 1;
  KeyPair pair;
  std::memcpy(pair.key_id.data(), plain.data(), 8);
  std::memcpy(pair.public_key.data(), plain.data() + 8, 32);
  std::memcpy(pair.secret_key.data(), plain.data() + 40, 64);
  sodium_memzero(plain.data(), plain.size());
  std::ifstream pkg(package_path, std::ios::binary);
  std::vector<std::uint8_t> package((std::istreambuf_iterator<char>(pkg)), std::istreambuf_iterator<char>());
  // A read that stopped before the end of the file is an error, while reaching the end is not.
  if (!pkg.good() && !pkg.eof()) return std::cerr << "tellowisp-sign: cannot read " << package_path << "\n", 1;
  std::string name = package_path;
  // Only the base name goes into the comment: /tmp/app-1.2.0.bin gives app-1.2.0.bin. A path
  // without '/' stays whole, because npos + 1 wraps to 0.
  name = name.substr(name.find_last_of('/') + 1);
  // The global signature covers this comment, and trusted_version reads its version: word back.
  const std::string trusted = "timestamp:" + std::to_string(std::time(nullptr)) + " file:" + name + " version:" + version;
  const std::string sig = sign_package(pair, package, trusted);
  sodium_memzero(pair.secret_key.data(), pair.secret_key.size());
  // The whole signature file is base64-encoded once more, which is the form the manifest's
  // signature field carries.
  std::cout << base64_encode({reinterpret_cast<const std::uint8_t*>(sig.data()), sig.size()}) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // libsodium must start before any key, hash or random call.
  if (sodium_init() < 0) return 1;
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "keygen" && argc == 3) return keygen(argv[2]);
  if (verb == "sign" && argc == 5) return sign(argv[2], argv[3], argv[4]);
  std::cerr << "usage: tellowisp-sign keygen SECRET_FILE\n"
               "       tellowisp-sign sign SECRET_FILE PACKAGE VERSION\n";
  // The exit code is 2 for wrong usage, while a failure inside keygen or sign returns 1.
  return 2;
}
