/*
 * Tests resolve_asset and csp_with_script_hashes. resolve_asset maps a request path to a stored
 * asset and its content type; csp_with_script_hashes adds script hashes to a content security
 * policy. MapAssets is an in-memory Assets store that looks files up by exact key and gives one
 * hash list to every ".html" key. Resolution drops the query and tries the exact key, then the
 * path plus ".html", then the path plus "/index.html", and otherwise falls back to "/index.html".
 * It gives no answer when that document itself is missing. Only HTML answers get a policy, with
 * their hashes merged into script-src.
 */
#include <gtest/gtest.h>

#include <map>

#include "shell/assets.h"

namespace tellowisp::shell {
namespace {

class MapAssets final : public Assets {
 public:
  // files maps each key to its content; global is the hash list given to every HTML key.
  explicit MapAssets(std::map<std::string, std::string> files, std::vector<std::string> global = {})
      : files_(std::move(files)), global_(std::move(global)) {}
  std::optional<Bytes> get(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    // Returns a fresh Bytes copy of the stored text; a key that is not an exact match gives
    // nullopt.
    return Bytes(it->second.begin(), it->second.end());
  }
  void for_each(const std::function<void(std::string_view, const Bytes&)>& visit) const override {
    // std::map visits its keys in sorted order, and each visit gets a new Bytes copy.
    for (auto& [k, v] : files_) visit(k, Bytes(v.begin(), v.end()));
  }
  std::vector<std::string> csp_hashes(std::string_view key) const override {
    // Only keys ending in ".html" get hashes, so every other key gets an empty list.
    return key.ends_with(".html") ? global_ : std::vector<std::string>{};
  }

 private:
  std::map<std::string, std::string> files_;
  std::vector<std::string> global_;
};

// This base policy already has a script-src directive, which the resolver extends for HTML
// answers.
const char* kCsp = "default-src 'self' tw:; script-src 'self' tw:; style-src 'self' tw: 'unsafe-inline'";
const char* kHash = "'sha256-abc='";

// Nine files, including "/about.html" and "/guide/index.html" for the two fallbacks, with kHash as
// the hash of every HTML file.
MapAssets page() {
  return MapAssets({{"/index.html", "<html>doc</html>"},
                    {"/assets/index-A.js", "js"},
                    {"/assets/index-A.css", "css"},
                    {"/icons/circle-check.svg", "svg"},
                    {"/logo.png", "png"},
                    {"/assets/inter-latin-400-normal-x.woff2", "w2"},
                    {"/assets/inter-latin-400-normal-x.woff", "w1"},
                    {"/about.html", "<html>about</html>"},
                    {"/guide/index.html", "<html>guide</html>"}},
                   {kHash});
}

TEST(AssetResolver, PathsAndFallbacks) {
  const MapAssets assets = page();
  struct {
    const char* path;
    const char* key;
    const char* type;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/?window=overlay", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/assets/index-A.js", "/assets/index-A.js", "text/javascript"},
      {"/assets/index-A.js?v=1", "/assets/index-A.js", "text/javascript"},
      {"/assets/index-A.css", "/assets/index-A.css", "text/css"},
      {"/icons/circle-check.svg", "/icons/circle-check.svg", "image/svg+xml"},
      {"/logo.png", "/logo.png", "image/png"},
      {"/assets/inter-latin-400-normal-x.woff2", "/assets/inter-latin-400-normal-x.woff2", "font/woff2"},
      {"/assets/inter-latin-400-normal-x.woff", "/assets/inter-latin-400-normal-x.woff", "font/woff"},
      // path + ".html", then path + "/index.html"
      {"/about", "/about.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      // Anything else answers the page document.
      {"/assets/index-MISSING.js", "/index.html", "text/html"},
      {"/INDEX.HTML", "/index.html", "text/html"},
      {"/Assets/index-A.js", "/index.html", "text/html"},
      {"/nowhere/at/all", "/index.html", "text/html"},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.path);
    // The same base policy goes with every request; only HTML answers should return it.
    auto answer = resolve_asset(assets, c.path, kCsp);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->key, c.key);
    EXPECT_EQ(answer->content_type, c.type);
    auto expected = assets.get(c.key);
    // The body must be the stored bytes of the resolved key, so a fallback serves the document's
    // own content.
    EXPECT_EQ(answer->body, *expected);
  }
}

TEST(AssetResolver, PolicyOnlyOnHtml) {
  const MapAssets assets = page();
  // kCsp with kHash appended to the end of script-src; the other directives are unchanged and in
  // the same order.
  const std::string with_hash =
      "default-src 'self' tw:; script-src 'self' tw: 'sha256-abc='; style-src 'self' tw: 'unsafe-inline'";
  // "/missing.js" falls back to the document, so it also gets the policy with the hash.
  for (const char* path : {"/", "/?window=overlay", "/about", "/missing.js"}) {
    SCOPED_TRACE(path);
    auto answer = resolve_asset(assets, path, kCsp);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->content_security_policy, with_hash);
  }
  for (const char* path : {"/assets/index-A.css", "/assets/index-A.js", "/logo.png", "/icons/circle-check.svg"}) {
    SCOPED_TRACE(path);
    auto answer = resolve_asset(assets, path, kCsp);
    ASSERT_TRUE(answer);
    // Non-HTML answers leave the optional policy empty instead of passing the base policy along.
    EXPECT_FALSE(answer->content_security_policy);
  }
}

TEST(AssetResolver, NoDocumentNoAnswer) {
  // This store has no "/index.html", so "/" and misses give no answer, while an exact key still
  // resolves.
  const MapAssets assets(std::map<std::string, std::string>{{"/a.js", "x"}});
  EXPECT_FALSE(resolve_asset(assets, "/", kCsp));
  EXPECT_FALSE(resolve_asset(assets, "/b.js", kCsp));
  EXPECT_TRUE(resolve_asset(assets, "/a.js", kCsp));
}

TEST(CspMerge, HashesGoIntoScriptSrcOnly) {
  EXPECT_EQ(csp_with_script_hashes("script-src 'self'", {"'sha256-x='", "'sha256-y='"}),
            "script-src 'self' 'sha256-x=' 'sha256-y='");
  EXPECT_EQ(csp_with_script_hashes("default-src 'self'; script-src 'self'; img-src data:", {"'h'"}),
            "default-src 'self'; script-src 'self' 'h'; img-src data:");
  // "script-src-elem" is another directive.
  EXPECT_EQ(csp_with_script_hashes("script-src-elem 'self'; script-src a", {"'h'"}),
            "script-src-elem 'self'; script-src a 'h'");
  // Without a script-src directive, a new one holding only the hashes is appended after "; ".
  EXPECT_EQ(csp_with_script_hashes("default-src 'self'", {"'h'"}), "default-src 'self'; script-src 'h'");
  // An empty hash list leaves the policy text unchanged.
  EXPECT_EQ(csp_with_script_hashes("script-src a", {}), "script-src a");
}

}  // namespace
}  // namespace tellowisp::shell
