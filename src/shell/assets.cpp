/*
 * Answers requests for the page's embedded files. resolve_asset strips the query and fragment from
 * the path, tries up to four keys against Assets, and takes the first key that is present.
 * content_type_for picks the type by extension. For HTML answers, csp_with_script_hashes merges
 * that file's script hashes into the policy's script-src directive, or adds the directive when the
 * policy lacks one.
 */
#include "shell/assets.h"

#include <array>
#include <utility>

namespace tellowisp::shell {

namespace {

// Returns the text after the last dot, or empty when there is no dot or the last dot lies in a
// folder name: "/a.b/c" gives empty and "/x/app.js" gives "js".
std::string_view extension_of(std::string_view key) {
  size_t slash = key.rfind('/');
  size_t dot = key.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return key.substr(dot + 1);
}

}  // namespace

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"json", "application/json"},
      {"txt", "text/plain"},
  }};
  // Matching is exact and case-sensitive, so "/logo.PNG" and a key without an extension both get
  // the octet-stream default.
  std::string_view ext = extension_of(key);
  for (auto [e, type] : types)
    if (e == ext) return std::string(type);
  return "application/octet-stream";
}

std::string csp_with_script_hashes(std::string_view csp, const std::vector<std::string>& hashes) {
  if (hashes.empty()) return std::string(csp);
  std::string extra;
  for (const std::string& h : hashes) extra += " " + h;
  // Directives are separated by ";" (with optional blanks); find the one named script-src.
  size_t pos = 0;
  while (pos <= csp.size()) {
    size_t end = csp.find(';', pos);
    if (end == std::string_view::npos) end = csp.size();
    size_t start = csp.find_first_not_of(' ', pos);
    if (start != std::string_view::npos && start < end) {
      std::string_view directive = csp.substr(start, end - start);
      // A bare "script-src", or one followed by a blank, matches; "script-src-elem" does not.
      // Trailing blanks are skipped so the hashes follow the last source: "default-src 'self';
      // script-src 'self'" with "'sha256-A'" becomes "default-src 'self'; script-src 'self'
      // 'sha256-A'".
      if (directive == "script-src" || directive.starts_with("script-src ")) {
        size_t last = end;
        while (last > start && csp[last - 1] == ' ') --last;
        std::string out(csp.substr(0, last));
        out += extra;
        out += csp.substr(last);
        return out;
      }
    }
    pos = end + 1;
  }
  // With no script-src directive, one is appended after "; ", or alone for an empty policy
  // ("script-src 'sha256-A'").
  std::string out(csp);
  if (!out.empty()) out += "; ";
  out += "script-src" + extra;
  return out;
}

std::optional<AssetAnswer> resolve_asset(const Assets& assets, std::string_view path,
                                         std::string_view csp) {
  if (size_t q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string p = path.empty() ? std::string("index.html") : std::string(path);

  // "/settings?tab=1" becomes "settings" and tries "/settings", "/settings.html",
  // "/settings/index.html", then "/index.html", so any unknown path gets the index page.
  const std::array<std::string, 4> candidates{"/" + p, "/" + p + ".html", "/" + p + "/index.html",
                                              std::string("/index.html")};
  for (const std::string& key : candidates) {
    std::optional<Bytes> body = assets.get(key);
    if (!body) continue;
    AssetAnswer answer{key, std::move(*body), content_type_for(key), std::nullopt};
    if (key.ends_with(".html"))
      answer.content_security_policy = csp_with_script_hashes(csp, assets.csp_hashes(key));
    return answer;
  }
  return std::nullopt;
}

}  // namespace tellowisp::shell
