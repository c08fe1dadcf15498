/*
 * Checks the values the build places in app_config and the embedded web assets: the content
 * security policy, the product and overlay window settings, the command grant, and the embedded
 * file store. Several tests run modules against these real values. admit is run against the real
 * grant, and resolve_asset against the real assets and built policy, so a change to the web build,
 * the grant list or the policy text fails here. The asset tests read the web build directory named
 * by TELLOWISP_WEB_DIST and search for TELLOWISP_WEBSITE_URL, both defined when the tests are
 * built.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "app_config.h"
#include "shell/assets.h"
#include "shell/context.h"

namespace tellowisp {
namespace {

using shell::PageOrigin;
using shell::Route;

TEST(Policy, DirectivesInTheirOrder) {
  EXPECT_EQ(app_config::content_security_policy("tellowisp", "https://api.groq.com",
                                                "https://tellowisp.app"),
            "default-src 'self' tellowisp:; "
            "script-src 'self' tellowisp:; "
            "style-src 'self' tellowisp: 'unsafe-inline'; "
            "img-src 'self' tellowisp: data: blob:; "
            "font-src 'self' tellowisp: data:; "
            "connect-src 'self' tellowisp: ipc: http://ipc.localhost https://api.groq.com "
            "https://tellowisp.app; "
            "media-src 'self' tellowisp: blob: data:; "
            "worker-src 'self' tellowisp: blob:");
}

TEST(Policy, BuiltWithTheBuildSettingsOrigins) {
  const std::string& csp = app_config::built_policy();
  EXPECT_TRUE(csp.starts_with("default-src 'self' tellowisp:; script-src 'self' tellowisp:; "));
  // The speech service's origin, without the path of its base URL.
  EXPECT_EQ(csp.find("/openai"), std::string::npos);
  // The configuration carries exactly the string built_policy returns.
  EXPECT_EQ(app_config::config().content_security_policy, csp);
}

TEST(Configuration, OverlayWindowAndPackage) {
  shell::Config c = app_config::config();
  EXPECT_EQ(c.product_name, "Tellowisp");
  EXPECT_EQ(c.version, "0.2.2");
  EXPECT_EQ(c.package.version, "0.2.2");
  // The parts are packed as major*10000 + minor*100 + patch, so 0.2.2 gives 0 + 200 + 2 = 202.
  EXPECT_EQ(
      c.package.version_major * 10000 + c.package.version_minor * 100 + c.package.version_patch,
      202);
  EXPECT_EQ(c.package.description, "Dictate anywhere, powered by Groq Whisper");
  EXPECT_EQ(c.package.package_name, "tellowisp");
  ASSERT_EQ(c.windows.size(), 1u);
  const shell::WindowOptions& o = c.windows[0];
  EXPECT_EQ(o.label, "overlay");
  EXPECT_EQ(o.url, "/?window=overlay");
  EXPECT_EQ(o.title, "Tellowisp Dictation");
  EXPECT_EQ(o.inner_size.width, 320);
  EXPECT_EQ(o.inner_size.height, 100);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.focus);
  EXPECT_TRUE(o.transparent);
  EXPECT_FALSE(o.visible);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_FALSE(o.shadow);
  // No fixed position is configured for the overlay.
  EXPECT_FALSE(o.position);
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  EXPECT_TRUE(c.updater.endpoints[0].ends_with("/tellowisp-updates/latest.json"));
  ASSERT_TRUE(c.default_window_icon);
  EXPECT_EQ(c.default_window_icon->width, 32u);
  EXPECT_EQ(c.default_window_icon->height, 32u);
  // 32 x 32 pixels at 4 bytes each (RGBA) gives 4096 bytes.
  ASSERT_EQ(c.default_window_icon->rgba.size(), 4096u);
  // Curved corners: the four corner pixels are fully transparent; the middle is opaque.
  auto alpha = [&](int x, int y) { return c.default_window_icon->rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
  EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                      "icons/icon.icns", "icons/icon.ico"}));
}

TEST(Grant, TheGrantedSet) {
  const shell::Grant& g = app_config::grant();
  // 113 commands in all, which matches the sum of the per-namespace counts below.
  EXPECT_EQ(g.allowed.size(), 113u);
  std::map<std::string, int> per_namespace;
  for (const auto& [cmd, grants] : g.allowed) {
    // The namespace is the text before the first "|"; a name with no "|" would count whole.
    per_namespace[cmd.substr(0, cmd.find('|'))]++;
    ASSERT_EQ(grants.size(), 1u) << cmd;
    EXPECT_EQ(grants[0].origin, PageOrigin::app);
    EXPECT_EQ(grants[0].window_labels, (std::vector<std::string>{"overlay", "settings"}));
  }
  // 8+3+2+4+3+5+22+2+8+1+12+4+4+35 = 113, so every granted command falls in one of these
  // namespaces.
  EXPECT_EQ(per_namespace, (std::map<std::string, int>{{"plugin:app", 8},
                                                       {"plugin:autostart", 3},
                                                       {"plugin:clipboard-manager", 2},
                                                       {"plugin:event", 4},
                                                       {"plugin:global-shortcut", 3},
                                                       {"plugin:image", 5},
                                                       {"plugin:menu", 22},
                                                       {"plugin:opener", 2},
                                                       {"plugin:path", 8},
                                                       {"plugin:resources", 1},
                                                       {"plugin:tray", 12},
                                                       {"plugin:updater", 4},
                                                       {"plugin:webview", 4},
                                                       {"plugin:window", 35}}));
  // These are the same opener patterns the admission test uses, with no deny list.
  ASSERT_TRUE(g.scopes.contains("opener"));
  EXPECT_EQ(g.scopes.at("opener").allow,
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(g.scopes.at("opener").deny.empty());
}

TEST(Grant, WhatThePagesInvoke) {
  const shell::Grant& g = app_config::grant();
  const char* admitted[] = {"plugin:event|listen",
                            "plugin:event|unlisten",
                            "plugin:event|emit",
                            "plugin:event|emit_to",
                            "plugin:app|version",
                            "plugin:autostart|is_enabled",
                            "plugin:autostart|enable",
                            "plugin:autostart|disable",
                            "plugin:updater|check",
                            "plugin:updater|download_and_install",
                            "plugin:window|minimize",
                            "plugin:window|close",
                            "plugin:window|start_dragging",
                            "plugin:window|internal_toggle_maximize",
                            "plugin:opener|open_url"};
  const char* refused[] = {"plugin:process|restart", "plugin:process|exit",
                           "plugin:window|maximize", "plugin:window|set_size",
                           "plugin:shell|open",      "plugin:fs|read_file"};
  // Each command the pages use must pass from both windows of app pages and fail from a foreign
  // page. The refused ones must carry the exact ACL message.
  for (const char* label : {"overlay", "settings"}) {
    for (const char* cmd : admitted) {
      SCOPED_TRACE(std::string(cmd) + " in " + label);
      EXPECT_EQ(shell::admit(g, cmd, label, PageOrigin::app).route, Route::framework);
      EXPECT_EQ(shell::admit(g, cmd, label, PageOrigin::foreign).route, Route::refused);
    }
    for (const char* cmd : refused) {
      SCOPED_TRACE(std::string(cmd) + " in " + label);
      auto a = shell::admit(g, cmd, label, PageOrigin::app);
      EXPECT_EQ(a.route, Route::refused);
      EXPECT_EQ(a.refusal, "Command " + std::string(cmd) + " not allowed by ACL");
    }
    EXPECT_EQ(shell::admit(g, "get_settings", label, PageOrigin::app).route, Route::own);
    EXPECT_EQ(shell::admit(g, "submit_audio", label, PageOrigin::app).route, Route::own);
  }
  // Any other label is refused every framework command.
  EXPECT_EQ(shell::admit(g, "plugin:window|minimize", "main", PageOrigin::app).route,
            Route::refused);
}

// The recording's blocks come from the overlay alone: the settings page records nothing.
TEST(Grant, OnlyTheOverlayStreamsAudio) {
  const shell::Grant& g = app_config::grant();
  // Unlike get_settings and submit_audio, which pass from either window, stream_audio is admitted
  // only for the "overlay" label.
  EXPECT_EQ(shell::admit(g, "stream_audio", "overlay", PageOrigin::app).route, Route::own);
  for (const char* label : {"settings", "main", ""}) {
    SCOPED_TRACE(label);
    const auto a = shell::admit(g, "stream_audio", label, PageOrigin::app);
    EXPECT_EQ(a.route, Route::refused);
    EXPECT_EQ(a.refusal, "Command stream_audio not allowed by ACL");
  }
  EXPECT_EQ(shell::admit(g, "stream_audio", "overlay", PageOrigin::foreign).route, Route::refused);
}

// Computes the SHA-256 of the given bytes, base64-encodes the digest and wraps it as a policy
// source: 'sha256-<base64>'.
std::string sha256_source(const std::string& data) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(data.data()),
                    static_cast<gssize>(data.size()));
  // A SHA-256 digest is 32 bytes, and length is passed in as the buffer size.
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum, digest, &length);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, length);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

// Reads in binary mode, so the bytes compare exactly with the embedded copy.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(EmbeddedAssets, EveryBuiltFileByItsExactKey) {
  auto assets = shell::embedded_assets();
  const std::filesystem::path dist = TELLOWISP_WEB_DIST;
  size_t files = 0;
  // Every regular file under the build directory must be stored under "/" plus its relative path
  // with forward slashes.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::string key = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    SCOPED_TRACE(key);
    auto content = assets->get(key);
    ASSERT_TRUE(content);
    const std::string expected = read_all(entry.path());
    EXPECT_EQ(std::string(content->begin(), content->end()), expected);
    ++files;
    // Case and neighbours of a key are other keys.
    std::string upper = key;
    // The upper-cased key, the key with an extra character and the key without its leading slash
    // must all miss, which shows lookups are exact.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Skipped when upper-casing changes nothing, since that would look up the same key.
    if (upper != key) EXPECT_FALSE(assets->get(upper));
    EXPECT_FALSE(assets->get(key + "x"));
    EXPECT_FALSE(assets->get(key.substr(1)));
  }
  size_t iterated = 0;
  assets->for_each([&](std::string_view, const shell::Bytes&) { ++iterated; });
  // for_each visits as many files as the directory holds, so the store has no extra entries.
  EXPECT_EQ(iterated, files);
  // The page's files (the capture worklet and each window's own page among them), the horizontal
  // logo too (no page asks for it).
  EXPECT_EQ(files, 115u);
  auto logo = assets->get("/tellowisp-logo-horizontal.png");
  ASSERT_TRUE(logo);
  ASSERT_GT(logo->size(), 24u);
  // The first 8 bytes are the PNG signature; bytes 16 to 23 are the big-endian width and height
  // from the IHDR chunk.
  const std::string head(logo->begin(), logo->begin() + 24);
  EXPECT_EQ(head.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(head.substr(16, 8), std::string("\0\0\x01\x18\0\0\0\x40", 8));  // 280 x 64
  // "/" and "" are not stored keys; mapping "/" to the document is resolve_asset's job.
  EXPECT_FALSE(assets->get("/"));
  EXPECT_FALSE(assets->get(""));
}

TEST(EmbeddedAssets, ThePageNamesTheConfiguredWebSite) {
  auto assets = shell::embedded_assets();
  size_t naming = 0;
  // Counts the scripts whose text contains the configured website URL; exactly one must contain
  // it.
  assets->for_each([&](std::string_view key, const shell::Bytes& content) {
    if (key.ends_with(".js") &&
        std::string(content.begin(), content.end()).find(TELLOWISP_WEBSITE_URL) !=
            std::string::npos)
      ++naming;
  });
  EXPECT_EQ(naming, 1u);
}

TEST(EmbeddedAssets, ScriptHashOnTheDocument) {
  auto assets = shell::embedded_assets();
  const std::filesystem::path dist = TELLOWISP_WEB_DIST;
  const std::string html = read_all(dist / "index.html");
  std::smatch m;
  // Takes the first script tag with an absolute src and captures the path without its leading
  // slash.
  ASSERT_TRUE(std::regex_search(html, m, std::regex("<script[^>]*src=\"/([^\"]+)\"")));
  const std::string hash = sha256_source(read_all(dist / m[1].str()));
  // The store's hash for the document must equal a fresh hash of that script file.
  EXPECT_EQ(assets->csp_hashes("/index.html"), std::vector<std::string>{hash});
  auto answer = shell::resolve_asset(*assets, "/?window=overlay", app_config::built_policy());
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->key, "/index.html");
  EXPECT_EQ(answer->content_type, "text/html");
  ASSERT_TRUE(answer->content_security_policy);
  // The hash must come right after script-src's own sources and before the style-src directive.
  EXPECT_NE(
      answer->content_security_policy->find("script-src 'self' tellowisp: " + hash + "; style-src"),
      std::string::npos);
  auto script = shell::resolve_asset(*assets, "/" + m[1].str(), app_config::built_policy());
  ASSERT_TRUE(script);
  EXPECT_EQ(script->content_type, "text/javascript");
  // The script itself gets no policy, only the right content type.
  EXPECT_FALSE(script->content_security_policy);
}

}  // namespace
}  // namespace tellowisp
