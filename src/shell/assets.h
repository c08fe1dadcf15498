#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tellowisp::shell {

using Bytes = std::vector<std::uint8_t>;

// The page's files, looked up by exact key ("/index.html", "/assets/index-....js").
class Assets {
 public:
  virtual ~Assets() = default;
  // The decoded content of the file, or none.
  virtual std::optional<Bytes> get(std::string_view key) const = 0;
  // Every key with its decoded content.
  virtual void for_each(const std::function<void(std::string_view key, const Bytes& content)>& visit) const = 0;
  // The content-security source texts ("'sha256-...'") that apply to the HTML file `key`:
  // the global script hashes first, then the file's own.
  virtual std::vector<std::string> csp_hashes(std::string_view key) const = 0;
};

// How a request of the application's own origin is answered.
struct AssetAnswer {
  std::string key;  // the file that answers
  Bytes body;
  std::string content_type;
  // The content security policy header: only on HTML answers, with the file's hashes merged
  // into "script-src".
  std::optional<std::string> content_security_policy;
};

// `path` is the request's path, query allowed ("/?window=overlay"). Tries the path, then
// path + ".html", then path + "/index.html", then "/index.html". None when even that is absent.
std::optional<AssetAnswer> resolve_asset(const Assets& assets, std::string_view path,
                                         std::string_view csp);

// The policy `csp` with `hashes` appended to the sources of its "script-src" directive.
std::string csp_with_script_hashes(std::string_view csp, const std::vector<std::string>& hashes);

// Content type by the key's extension; "application/octet-stream" when unknown.
std::string content_type_for(std::string_view key);

}  // namespace tellowisp::shell
