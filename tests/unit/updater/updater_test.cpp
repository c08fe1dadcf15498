/*
 * Tests the updater end to end against a loopback HTTP server. parse_version and compare order
 * versions, check_for_update reads a signed manifest and offers a newer version, and
 * download_and_install fetches, verifies and replaces the installed program. The Updates fixture
 * creates a private folder with a target holding "old program", a fresh signing key, and options
 * pointing at the server. Each test queues replies on the server in the order the updater asks for
 * them: manifest first, package second. A failure is checked three ways: the error text, the
 * target still holding its old bytes, and no download left in the folder or open in the process.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "loopback_http.h"
#include "shell/updater/manifest.h"
#include "shell/updater/signature.h"
#include "shell/updater/updater.h"

namespace tellowisp::shell::update {
namespace {

namespace fs = std::filesystem;
using testing_http::Reply;
using testing_http::Server;

// Copies the characters of s into a byte vector, the form that sign_package and base64_encode
// take.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}
std::string b64(std::string_view s) {
  return base64_encode(bytes(s));
}

// Reads the whole file in binary mode, so embedded NUL and line-ending bytes come back unchanged;
// a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A signature over the package itself ("Ed") rather than over its digest, which the release
// tool makes; the format is the same.
std::string sign_whole(const KeyPair& pair, std::string_view package, std::string_view comment) {
  // sig signs the package bytes; global signs sig followed by the trusted comment, which ties the
  // comment to this one package signature.
  std::array<std::uint8_t, 64> sig{}, global{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(package.data()),
                       package.size(), pair.secret_key.data());
  // The signature line is the two-letter tag, the 8-byte key id and the 64-byte signature: 74
  // bytes before base64.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(pair.key_id.data()), 8);
  raw.append(reinterpret_cast<const char*>(sig.data()), 64);
  const std::string signed_comment =
      std::string(reinterpret_cast<const char*>(sig.data()), 64) + std::string(comment);
  crypto_sign_detached(global.data(), nullptr,
                       reinterpret_cast<const unsigned char*>(signed_comment.data()),
                       signed_comment.size(), pair.secret_key.data());
  // The four lines are base64-encoded once more as a whole, the form the manifest's signature
  // field carries, just as signature_for wraps the output of sign_package.
  return b64("untrusted comment: signature\n" + b64(raw) +
             "\ntrusted comment: " + std::string(comment) + "\n" + base64_encode(global) + "\n");
}

TEST(UpdateVersion, SemanticOrder) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.2.2", "0.2.2", 0},         {"0.2.3", "0.2.2", 1},
      {"0.10.0", "0.9.9", 1},        {"1.0.0", "0.99.99", 1},
      {"1.0.0-rc.1", "1.0.0", -1},   {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-2", "1.0.0-10", -1},   {"1.0.0-alpha", "1.0.0-1", 1},
      {"1.0.0-x-y.z", "1.0.0-x", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const auto order = compare(*a, *b);
    // Only the sign of compare matters, so it is folded to -1, 0 or 1 first. For example, 1.0.0-2
    // against 1.0.0-10 must give -1, since numeric identifiers compare as numbers, and 1.0.0-alpha
    // against 1.0.0-1 gives 1, since a word ranks above a number.
    EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, c.order) << c.a << " vs " << c.b;
  }
  // Build metadata is refused: it takes no part in the order, so it would let any text pass
  // for a signed version.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "v1.2.3",
                          "1.0.0+build.5", "0.3.0+/../../../Startup/evil", "0.3.0-a/b", "0.3.0-01",
                          "0.3.0-a..b", "0.3.0 ", "0.3.0-\\evil", "1.-2.3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

// A maker with a key, a loopback server for manifest and package, and an installed program.
class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id and the test name, so separate runs and separate
    // tests use separate folders; remove_all first clears whatever an interrupted run left.
    dir = fs::temp_directory_path() /
          ("tellowisp-update-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    target = dir / "tellowisp";
    // The target's old content is what every failing case checks is still there.
    std::ofstream(target) << "old program";
    // The fields, in order: the manifest endpoint on the loopback server, the maker's public key
    // setting, the running version 0.2.2, and the program to replace.
    options = {server.url() + "/tellowisp-updates/latest.json", public_key_setting(maker), "0.2.2",
               target};
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string manifest(std::string_view version, std::string_view signature,
                       std::string_view platform = "linux-x86_64") {
    // The package url always points to /pkg on the same server, so the second queued reply is what
    // the download receives; platform defaults to linux-x86_64, the one the check looks for.
    return std::string(R"({"version":")") + std::string(version) +
           R"(","notes":"Mieux","pub_date":"2026-12-01T00:00:00Z","platforms":{")" +
           std::string(platform) + R"(":{"url":")" + server.url() + R"(/pkg","signature":")" +
           std::string(signature) + R"("}}})";
  }
  std::string signature_for(std::string_view package, std::string_view version,
                            const KeyPair& key) {
    // The trusted comment ends in version:<version>, and the install refuses a signature whose
    // version differs from the manifest's, as the older-signed-version case shows.
    return b64(sign_package(key, bytes(package),
                            "timestamp:1 file:tellowisp version:" + std::string(version)));
  }
  // Publishes `package` as `version`, signed by `key` for `signed_version`.
  Result<void> publish_and_update(std::string_view package, std::string_view version,
                                  Reply package_reply, const KeyPair* key = nullptr,
                                  std::string_view signed_version = {},
                                  const Progress& progress = {}) {
    // The manifest is signed for signed_version when one is given, else for the published version,
    // and with key when one is given, else with the maker's key.
    server.push(
        {.body = manifest(version,
                          signature_for(package, signed_version.empty() ? version : signed_version,
                                        key ? *key : maker))});
    auto found = check_for_update(options);
    // A failed check and a check that finds nothing both end here, before the package reply is
    // queued.
    if (!found) return fail(found.error());
    if (!*found) return fail("no update");
    server.push(std::move(package_reply));
    auto installed = download_and_install(options, **found, progress);
    if (!installed) return fail(installed.error());
    // On this platform a successful install must ask to restart the target itself; any other
    // outcome counts as a failure.
    if (installed->then != AfterInstall::restart || installed->program != target)
      return fail("the new program would not be started");
    return {};
  }
  // What the target's folder holds besides the target: a download left behind.
  std::vector<fs::path> beside_target() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path() != target) found.push_back(entry.path());
    return found;
  }
  // The sizes of the files this process has open in the target's folder, named or not: a
  // download in progress.
  std::vector<std::uintmax_t> open_downloads() const {
    std::vector<std::uintmax_t> sizes;
    std::error_code ec;
    // Each descriptor's link names its file, and a file removed from the folder still has the
    // folder as parent, so an unnamed download is counted too; descriptors whose link cannot be
    // read are skipped through ec.
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
      const fs::path file = fs::read_symlink(fd.path(), ec);
      if (!ec && file.parent_path() == dir) sizes.push_back(fs::file_size(fd.path(), ec));
    }
    return sizes;
  }
  // True only when no extra file remains in the folder and none is still held open by this
  // process.
  bool no_download_left() const { return beside_target().empty() && open_downloads().empty(); }

  Server server;
  KeyPair maker = generate_key_pair();
  fs::path dir, target;
  UpdaterOptions options;
};

TEST_F(Updates, NoNewerVersionGivesNone) {
  // Equal and lower versions give an empty optional rather than an error; the placeholder
  // signature "x" does not make such a check fail.
  for (const char* v : {"0.2.2", "0.2.1", "0.1.9"}) {
    server.push({.body = manifest(v, "x")});
    auto found = check_for_update(options);
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found) << v;
  }
  // The first request is for the endpoint's manifest path.
  EXPECT_EQ(server.requests().front().target, "/tellowisp-updates/latest.json");
}

TEST_F(Updates, ANewerSignedPackageIsInstalledByteForByte) {
  // The explicit length of 20 keeps the embedded NUL and the bytes after it, which the C-string
  // constructor would cut off.
  const std::string package = std::string(
      "\x7f"
      "ELF new program \0\x01\x02",
      20);
  auto r = publish_and_update(package, "0.3.0",
                              {.body = package, .content_type = "application/octet-stream"});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(target), package);
  // The installed file must be executable by its owner.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST_F(Updates, NothingIsInstalledUnlessEverythingVerifies) {
  const std::string package = "new program";
  KeyPair stranger = generate_key_pair();
  KeyPair same_id = generate_key_pair();
  // stranger has another key id and is refused by id. same_id copies the maker's id onto a
  // different key, so it passes the id match and must fail on the signature itself.
  same_id.key_id = maker.key_id;
  const struct {
    const char* what;
    std::string published, signed_version;
    Reply reply;
    const KeyPair* key;
    std::string text;
  } cases[] = {
      {"altered byte",
       "0.3.0",
       "",
       {.body = "new progrAm"},
       nullptr,
       "the update package's signature does not verify"},
      {"cut transfer", "0.3.0", "", {.body = "new", .claimed_length = 11}, nullptr, ""},
      {"another key", "0.3.0", "", {.body = package}, &stranger, "the update was signed with key "},
      {"same id, other key",
       "0.3.0",
       "",
       {.body = package},
       &same_id,
       "the update package's signature does not verify"},
      {"server error",
       "0.3.0",
       "",
       {.status = 500, .reason = "Internal Server Error"},
       nullptr,
       "the update server answered HTTP 500"},
      {"oversized",
       "0.3.0",
       "",
       {.body = std::string(2000, 'x')},
       nullptr,
       "larger than 1000 bytes"},
      // Refused before the download, whose reply then stays unused: keep it last.
      {"older signed version",
       "0.3.0",
       "0.2.1",
       {.body = package},
       nullptr,
       "the update package is version 0.2.1, not 0.3.0"},
  };
  // With this limit of 1000 bytes, the 2000-byte reply is the oversized case, while the 11-byte
  // package fits.
  options.max_package_bytes = 1000;
  for (const auto& c : cases) {
    auto r = publish_and_update(package, c.published, c.reply, c.key, c.signed_version);
    ASSERT_FALSE(r) << c.what;
    // An empty expected text, as for the cut transfer, matches any error, since finding an empty
    // string returns 0.
    EXPECT_NE(r.error().find(c.text), std::string::npos) << c.what << ": " << r.error();
    EXPECT_EQ(read_file(target), "old program") << c.what;
    // All cases share one folder, so a leftover from one case would also fail every later one.
    EXPECT_TRUE(no_download_left()) << c.what;
  }
}

TEST_F(Updates, ASignatureOverThePackageItselfIsCheckedFromTheFileToo) {
  const std::string package = "new program, signed whole";
  const struct {
    const char* what;
    std::string served;
    const char* text;  // "" when installed
  } cases[] = {
      {"altered byte", "new program, signed wholE",
       "the update package's signature does not verify"},
      {"as signed", package, ""},
  };
  for (const auto& c : cases) {
    // The manifest is signed over the whole intended package each time; only the served bytes
    // change between the cases.
    server.push({.body = manifest("0.3.0", sign_whole(maker, package, "version:0.3.0"))});
    auto found = check_for_update(options);
    ASSERT_TRUE(found && *found) << c.what;
    server.push({.body = c.served});
    auto r = download_and_install(options, **found);
    // A success becomes an empty text, so one comparison covers both outcomes.
    EXPECT_EQ(r ? "" : r.error(), c.text) << c.what;
    // *c.text is zero only for the case expected to install.
    EXPECT_EQ(read_file(target), *c.text ? "old program" : package) << c.what;
    EXPECT_TRUE(no_download_left()) << c.what;
  }
}

TEST_F(Updates, ThePackageGoesToAFileBesideTheTargetAsItArrives) {
  const std::string package(4000, 'p');
  // The server sends 1000 bytes, then holds the remaining 3000 back for 3 seconds, long enough for
  // the poll below to see the partial file.
  Reply halting{.body = package, .pause_after = 1000, .pause = std::chrono::seconds(3)};
  auto update =
      std::async(std::launch::async, [&] { return publish_and_update(package, "0.3.0", halting); });
  // While the rest is held back, the first part is already in a file in the target's folder.
  bool seen = false;
  // Polls every 10 ms until an open file of exactly 1000 bytes is seen in the folder or the update
  // has ended.
  while (!seen && update.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
    for (std::uintmax_t size : open_downloads()) seen = seen || size == 1000;
  EXPECT_TRUE(seen) << "no partial download beside the target";
  auto r = update.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(target), package);
  EXPECT_TRUE(no_download_left());
}

// The download has no name until it is installed: a process that ends in the middle of one
// (the user quits, the other flow's update restarts the program) leaves nothing behind.
TEST_F(Updates, AProcessThatEndsMidDownloadLeavesNothingBehind) {
  const std::string package(4000, 'p');
  // The check runs before the fork, so the child only has to download.
  server.push({.body = manifest("0.3.0", signature_for(package, "0.3.0", maker))});
  auto found = check_for_update(options);
  ASSERT_TRUE(found && *found);
  // The reply is held back for 10 seconds after the first 1000 bytes, longer than the child's wait
  // of at most 500 times 10 ms, which is 5 seconds.
  server.push({.body = package, .pause_after = 1000, .pause = std::chrono::seconds(10)});
  const pid_t child = ::fork();
  if (child == 0) {
    // The download runs on a detached thread, while the child's main thread only watches for it.
    std::thread([&] { (void)download_and_install(options, **found); }).detach();
    const std::vector<std::uintmax_t> part{1000};
    for (int i = 0; i < 500 && open_downloads() != part; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // _Exit ends the child at once, with no destructors or exit handlers; exit status 0 reports
    // that a 1000-byte download was open at that moment.
    std::_Exit(open_downloads() == part ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "no download was under way";
  // Nothing the child wrote survives in the folder.
  EXPECT_TRUE(beside_target().empty());
  EXPECT_EQ(read_file(target), "old program");
}

TEST_F(Updates, AnOversizedPackageIsRefusedWithoutBeingBuffered) {
  options.max_package_bytes = 1000;
  // 600u << 20 is 629145600 bytes, far over the 1000-byte limit, so the first case is refused from
  // its announced length with no body taken. The second case announces no length and must be
  // refused having passed on at most 1000 bytes.
  const struct {
    const char* what;
    Reply reply;
    std::uint64_t at_most;  // body bytes taken before the refusal
  } cases[] = {
      // Refused on its head: the body, which the server holds back, is never waited for.
      {"announced length over the limit",
       {.claimed_length = 600u << 20, .pause_after = 0, .pause = std::chrono::seconds(20)},
       0},
      {"no length, body over the limit", {.body = std::string(5000, 'x'), .no_length = true}, 1000},
  };
  for (const auto& c : cases) {
    // Sums the chunk sizes passed to the progress callback: the body bytes the updater took in.
    std::atomic<std::uint64_t> taken{0};
    auto r = publish_and_update("new program", "0.3.0", c.reply, nullptr, {},
                                [&](std::uint64_t chunk, std::uint64_t) { taken += chunk; });
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), "the update package is larger than 1000 bytes") << c.what;
    EXPECT_LE(taken.load(), c.at_most) << c.what;
    EXPECT_EQ(read_file(target), "old program") << c.what;
    EXPECT_TRUE(no_download_left()) << c.what;
  }
}

// Refused from the signature's own version, before any download: a downgrade (the running
// version or an older one, as a check made against another running version would offer it)
// and a signed version with build metadata.
TEST_F(Updates, DowngradesAndUnorderedSignedVersionsAreNeverInstalled) {
  // Each manifest passes the check, then the install refuses it from the signed version. The cases
  // are a version equal to the running one, an older one, a pre-release of the running version
  // (which ranks below it), and a version with build metadata (which parse_version refuses).
  const struct {
    const char *published, *signed_version, *text;
  } cases[] = {
      {"0.2.2", "0.2.2", "not newer than the running version"},
      {"0.2.1", "0.2.1", "not newer than the running version"},
      {"0.2.2-rc.1", "0.2.2-rc.1", "not newer than the running version"},
      {"0.3.0", "0.3.0+x", "the update signature names no version"},
  };
  for (const auto& c : cases) {
    // The signature is over "old", bytes that are never served; no package reply is queued at all.
    server.push({.body = manifest(c.published, signature_for("old", c.signed_version, maker))});
    // The check runs as version 0.0.1, so it offers each published version; the install then runs
    // as 0.2.2, so the refusal can only come from the install's own reading of the signature.
    options.current_version = "0.0.1";
    auto found = check_for_update(options);
    ASSERT_TRUE(found && *found) << c.published;
    options.current_version = "0.2.2";
    auto r = download_and_install(options, **found);
    ASSERT_FALSE(r) << c.published;
    EXPECT_NE(r.error().find(c.text), std::string::npos) << r.error();
    EXPECT_EQ(read_file(target), "old program") << c.published;
  }
  // One request per case: the manifest only.
  EXPECT_EQ(server.requests().size(), std::size(cases));  // no package was fetched
}

TEST_F(Updates, ManifestsThatDoNotReadFailTheCheck) {
  // Each body fails the check: text that is not JSON, a manifest without this platform, a two-part
  // version, a package url on plain http to another host, and a version with build metadata.
  const struct {
    std::string body;
    std::string text;
  } cases[] = {
      {"<html>", "the update manifest is not valid JSON: "},
      {R"({"version":"0.3.0","platforms":{}})",
       "the update manifest has no package for linux-x86_64"},
      {manifest("0.3", "x"), "invalid version"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"http://example.org/p","signature":"x"}}})",
       "plain http"},
      {R"({"version":"0.3.0+evil","platforms":{}})", "invalid version"},
  };
  for (const auto& c : cases) {
    server.push({.body = c.body});
    auto found = check_for_update(options);
    ASSERT_FALSE(found) << c.body;
    EXPECT_NE(found.error().find(c.text), std::string::npos) << found.error();
  }
}

TEST_F(Updates, UnreachableServerAndPlainHttpElsewhereFail) {
  options.endpoint = "http://127.0.0.1:1/latest.json";
  EXPECT_FALSE(check_for_update(options));
  // Plain http is refused for this host, while the fixture's own server on the loopback address is
  // reached over http.
  options.endpoint = "http://updates.example.org/latest.json";
  auto r = check_for_update(options);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("plain http"), std::string::npos);
}

TEST_F(Updates, ACheckAgainstAServerThatNeverAnswersEndsWithinItsLimit) {
  // The page's check is rejected with this failure, which it shows as its error state.
  server.push({.delay = std::chrono::seconds(60)});
  options.manifest_limit = std::chrono::seconds(2);
  const auto start = std::chrono::steady_clock::now();
  auto found = check_for_update(options);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().find("timed out"), std::string::npos) << found.error();
  // The wait must reach the 2-second limit within 100 ms of slack, and end well before the
  // 60-second delay.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::seconds(15));
}

TEST_F(Updates, AManifestOverItsCapFailsTheCheck) {
  // 2 << 20 is 2097152 bytes, twice the 1048576-byte cap the error names.
  server.push({.body = std::string(2 << 20, ' ')});
  auto found = check_for_update(options);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "the answer is larger than 1048576 bytes");
}

TEST(UpdateKey, SettingRoundTripAndBadSettings) {
  KeyPair pair = generate_key_pair();
  const std::string setting = public_key_setting(pair);
  EXPECT_EQ(setting.size(), 152u);
  // Reading the setting back gives the same public key and key id as the pair that made it.
  auto key = read_public_key(setting);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key, pair.public_key);
  EXPECT_EQ(key->key_id, pair.key_id);
  EXPECT_FALSE(read_public_key(""));
  EXPECT_FALSE(read_public_key("not base64!"));
  // A comment line followed by a four-character key line is refused as well.
  EXPECT_FALSE(read_public_key(b64("untrusted comment: x\nAAAA\n")));
}

}  // namespace
}  // namespace tellowisp::shell::update
