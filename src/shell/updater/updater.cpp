#include "shell/updater/updater.h"

#include <curl/curl.h>
#include <cstdlib>
#include <cstring>

#include "json/reader.h"
#include "json/writer.h"
#include "shell/address_policy.h"
#include "shell/app.h"
#include "shell/invocation.h"
#include "shell/test_hooks.h"
#include "shell/updater/signature.h"

namespace tellowisp::shell::update {
namespace {

constexpr long kConnectTimeoutSeconds = 30;

struct Fetch {
  std::vector<std::uint8_t> body;
  std::uint64_t total = 0;
  const Progress* progress = nullptr;
  std::uint64_t limit = kMaxPackageBytes;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  auto* f = static_cast<Fetch*>(out);
  if (f->body.size() + size * n > f->limit) {
    f->too_large = true;
    return 0;  // ends the transfer
  }
  f->body.insert(f->body.end(), data, data + size * n);
  if (f->progress && *f->progress) (*f->progress)(size * n, f->total);
  return size * n;
}

std::size_t header(char* data, std::size_t size, std::size_t n, void* out) {
  std::string_view line(data, size * n);
  constexpr std::string_view key = "content-length:";
  if (line.size() > key.size() && strncasecmp(line.data(), key.data(), key.size()) == 0)
    static_cast<Fetch*>(out)->total = std::strtoull(std::string(line.substr(key.size())).c_str(), nullptr, 10);
  return size * n;
}

Result<std::vector<std::uint8_t>> fetch(const std::string& url, const Progress& progress = {},
                                        std::uint64_t limit = kMaxPackageBytes) {
  if (auto allowed = check_address(url); !allowed) return fail(allowed.error());
  CURL* h = curl_easy_init();
  if (!h) return fail("failed to initialise the HTTP client");
  char errbuf[CURL_ERROR_SIZE] = {};
  Fetch f;
  f.progress = &progress;
  f.limit = limit;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  // The address itself passed check_address; a redirect goes to https only, so that it cannot
  // lead plain http off this machine.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &f);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &f);
  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  if (f.too_large)
    return fail("the update package is larger than " + std::to_string(limit) + " bytes");
  if (rc != CURLE_OK) return fail(errbuf[0] ? std::string(errbuf) : curl_easy_strerror(rc));
  if (status < 200 || status > 299) return fail("the update server answered HTTP " + std::to_string(status));
  return std::move(f.body);
}

// The overrides exist in test executables only (shell/test_hooks.h).
std::string hook_or(const char* name, std::string fallback) {
  return test_hook(name).value_or(std::move(fallback));
}

}  // namespace

UpdaterOptions options_from(const App& app) {
  const Config& config = app.config();
  UpdaterOptions o;
  o.endpoint = hook_or("TELLOWISP_UPDATE_URL",
                       config.updater.endpoints.empty() ? "" : config.updater.endpoints[0]);
  o.pubkey = hook_or("TELLOWISP_UPDATE_PUBKEY", config.updater.pubkey);
  o.current_version = config.package.version;
  std::error_code ec;
  o.target = hook_or("TELLOWISP_UPDATE_TARGET",
                     std::filesystem::read_symlink("/proc/self/exe", ec).string());
  return o;
}

Result<std::optional<Manifest>> check_for_update(const UpdaterOptions& options) {
  if (options.endpoint.empty()) return fail("no update endpoint is configured");
  auto current = parse_version(options.current_version);
  if (!current) return fail(current.error());
  auto body = fetch(options.endpoint);
  if (!body) return fail(body.error());
  auto manifest = read_manifest(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
  if (!manifest) return fail(manifest.error());
  if (compare(manifest->version, *current) != std::strong_ordering::greater) return std::optional<Manifest>();
  return std::optional<Manifest>(std::move(*manifest));
}

Result<AfterInstall> download_and_install(const UpdaterOptions& options, const Manifest& manifest,
                                          const Progress& progress) {
  auto key = read_public_key(options.pubkey);
  if (!key) return fail(key.error());
  auto signature = read_signature(manifest.entry.signature);
  if (!signature) return fail(signature.error());
  // The manifest itself is unsigned: only the signed comment says which version the package
  // is, so an old signed package cannot be passed off as new.
  auto signed_version = parse_version(trusted_version(*signature));
  auto current = parse_version(options.current_version);
  if (!signed_version || !current) return fail("the update signature names no version");
  if (compare(*signed_version, manifest.version) != std::strong_ordering::equal)
    return fail("the update package is version " + signed_version->text + ", not " + manifest.version.text);
  if (compare(*signed_version, *current) != std::strong_ordering::greater)
    return fail("the update package is not newer than the running version");
  auto package = fetch(manifest.entry.url, progress, options.max_package_bytes);
  if (!package) return fail(package.error());
  if (package->size() > options.max_package_bytes)
    return fail("the update package is larger than " + std::to_string(options.max_package_bytes) +
                " bytes");
  if (auto verified = verify_package(*key, *signature, *package); !verified) return fail(verified.error());
  // Named after the signed version, never after the manifest's text.
  return install_package(options.target, *package, signed_version->text);
}

namespace {

class SelfUpdater final : public Updater {
 public:
  explicit SelfUpdater(App& app) : app_(app) {}

  bool handle(const Invocation& call) override {
    const std::string& cmd = call.command();
    if (cmd == "plugin:updater|check") {
      app_.spawn([this, call] { check(call); });
      return true;
    }
    if (cmd == "plugin:updater|download_and_install") {
      app_.spawn([this, call] { install(call); });
      return true;
    }
    return false;
  }

 private:
  void check(const Invocation& call) {
    const UpdaterOptions options = options_from(app_);
    auto found = check_for_update(options);
    if (!found) return call.reject(found.error());
    if (!*found) return call.resolve("null");
    const Manifest& m = **found;
    const ResourceId rid = app_.resources().add(std::make_shared<Manifest>(m));
    json::Value handle = json::Value::object({
        {"rid", json::Value(rid)},
        {"currentVersion", json::Value(options.current_version)},
        {"version", json::Value(m.version.text)},
        {"date", m.pub_date ? json::Value(*m.pub_date) : json::Value()},
        {"body", m.notes ? json::Value(*m.notes) : json::Value()},
    });
    call.resolve(json::write_compact(handle));
  }

  void install(const Invocation& call) {
    auto args = json::parse(call.arguments());
    const json::Value* rid = args ? args->find("rid") : nullptr;
    const json::Number* n = rid ? rid->if_number() : nullptr;
    if (!n || n->kind() != json::Number::Kind::unsigned_integer)
      return call.reject("invalid args `rid` for command `download_and_install`");
    auto manifest = app_.resources().get<Manifest>(static_cast<ResourceId>(n->as_unsigned()));
    if (!manifest) return call.reject("resource id " + std::to_string(n->as_unsigned()) + " is invalid");
    std::string channel;
    if (const json::Value* on = args->find("onEvent"); on && on->is_string()) channel = *on->if_string();
    auto send = [&](json::Value message) {
      if (!channel.empty()) (void)call.send_to_channel(channel, json::write_compact(message));
    };
    bool started = false;
    auto result = download_and_install(options_from(app_), *manifest, [&](std::uint64_t chunk, std::uint64_t total) {
      if (!started) {
        started = true;
        send(json::Value::object({{"event", "Started"},
                                  {"data", json::Value::object({{"contentLength", total ? json::Value(total) : json::Value()}})}}));
      }
      send(json::Value::object({{"event", "Progress"}, {"data", json::Value::object({{"chunkLength", json::Value(chunk)}})}}));
    });
    if (!result) return call.reject(result.error());
    send(json::Value::object({{"event", "Finished"}}));
    if (*result == AfterInstall::exit_now) return app_.exit(0);
    call.resolve("null");
  }

  App& app_;
};

}  // namespace

std::unique_ptr<Updater> make_self_updater(App& app) { return std::make_unique<SelfUpdater>(app); }

}  // namespace tellowisp::shell::update

namespace tellowisp::shell {

std::unique_ptr<Updater> make_updater(App& app) { return update::make_self_updater(app); }

}  // namespace tellowisp::shell
