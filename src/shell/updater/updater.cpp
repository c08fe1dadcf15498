#include "shell/updater/updater.h"

#include <cstdlib>
#include <cstring>
#include <future>

#include "json/reader.h"
#include "json/writer.h"
#include "shell/address_policy.h"
#include "shell/app.h"
#include "shell/http_client.h"
#include "shell/invocation.h"
#include "shell/process_end.h"
#include "shell/test_hooks.h"
#include "shell/updater/signature.h"

namespace tellowisp::shell::update {
namespace {

constexpr auto kConnectLimit = std::chrono::seconds(15);
// A server that accepts and then sends (next to) nothing fails after this.
constexpr std::uint64_t kMinBytesPerSecond = 1024;
constexpr auto kLowSpeedWindow = std::chrono::seconds(30);
constexpr std::size_t kMaxManifest = 1 << 20;

using BodySink = std::function<Result<void>(std::string_view)>;
using FetchDone = std::function<void(Result<std::string>)>;

// A GET within the updater's limits. The answer body is given to `done`, or to `sink` as it
// arrives when there is one.
void fetch(HttpClient& client, const std::string& url, HttpLimits limits, Progress progress,
           BodySink sink, FetchDone done) {
  if (auto allowed = check_address(url); !allowed) return done(fail(allowed.error()));
  HttpRequest request;
  request.url = url;
  request.follow_redirects = true;
  // The address itself passed check_address; a redirect goes to https only, so that it cannot
  // lead plain http off this machine.
  request.protocols = "http,https";
  request.redirect_protocols = "https";
  limits.connect = kConnectLimit;
  limits.transfer_min_bytes_per_second = kMinBytesPerSecond;
  limits.transfer_window = kLowSpeedWindow;
  request.limits = limits;
  request.on_body_progress = std::move(progress);
  request.on_body = std::move(sink);
  client.send(std::move(request), [done = std::move(done)](Result<HttpResponse> reply) {
    if (!reply) return done(fail(reply.error()));
    if (reply->status < 200 || reply->status > 299)
      return done(fail("the update server answered HTTP " + std::to_string(reply->status)));
    done(std::move(reply->body));
  });
}

Result<std::optional<Manifest>> newer_manifest(const UpdaterOptions& options,
                                               Result<std::string> body) {
  auto current = parse_version(options.current_version);
  if (!current) return fail(current.error());
  if (!body) return fail(body.error());
  auto manifest = read_manifest(*body);
  if (!manifest) return fail(manifest.error());
  if (compare(manifest->version, *current) != std::strong_ordering::greater)
    return std::optional<Manifest>();
  return std::optional<Manifest>(std::move(*manifest));
}

// What can be known before the download: the key, the signature, and the signed version,
// which must be the manifest's and newer than the running one.
struct Verified {
  PublicKey key;
  Signature signature;
  std::string version;  // the signed one: the installed file is named after it
};
Result<Verified> check_before_download(const UpdaterOptions& options, const Manifest& manifest) {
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
    return fail("the update package is version " + signed_version->text + ", not " +
                manifest.version.text);
  if (compare(*signed_version, *current) != std::strong_ordering::greater)
    return fail("the update package is not newer than the running version");
  return Verified{std::move(*key), std::move(*signature), signed_version->text};
}

// The end of a download into `package`: installed only when the transfer went through and the
// file verifies. The file is gone when this returns, unless it was installed.
Result<Installed> install_download(const UpdaterOptions& options, const Verified& verified,
                                      PackageFile package, Result<std::string> transfer) {
  if (!transfer && transfer.error() == too_large_text(options.max_package_bytes))
    return fail("the update package is larger than " + std::to_string(options.max_package_bytes) +
                " bytes");
  if (!transfer) return fail(transfer.error());
  if (auto ok = verify_package_file(verified.key, verified.signature, package.path()); !ok)
    return fail(ok.error());
  // Named after the signed version, never after the manifest's text.
  return install_package(options.target, std::move(package), verified.version);
}

// Runs `start` on a client of this call's own and waits for what it gives to its completion.
template <typename T>
Result<T> wait_for(const std::function<void(HttpClient&, std::function<void(Result<T>)>)>& start) {
  std::promise<Result<T>> promise;
  auto future = promise.get_future();
  HttpClient client([](std::function<void()> task) { task(); });
  start(client, [&promise](Result<T> result) { promise.set_value(std::move(result)); });
  return future.get();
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

void check_for_update(HttpClient& client, const UpdaterOptions& options, CheckDone done) {
  if (options.endpoint.empty()) return done(fail("no update endpoint is configured"));
  if (auto current = parse_version(options.current_version); !current)
    return done(fail(current.error()));
  HttpLimits limits;
  limits.total = options.manifest_limit;
  limits.max_body = kMaxManifest;
  fetch(client, options.endpoint, limits, {}, {},
        [options, done = std::move(done)](Result<std::string> body) {
          done(newer_manifest(options, std::move(body)));
        });
}

void download_and_install(HttpClient& client, const UpdaterOptions& options, Manifest manifest,
                          Progress progress, InstallDone done) {
  auto verified = check_before_download(options, manifest);
  if (!verified) return done(fail(verified.error()));
  auto file = PackageFile::create(options.target);
  if (!file) return done(fail(file.error()));
  // Written by the transfer as the body arrives, then read back by its completion; never both.
  auto package = std::make_shared<PackageFile>(std::move(*file));
  HttpLimits limits;
  limits.max_body = static_cast<std::size_t>(options.max_package_bytes);
  const std::string url = manifest.entry.url;
  fetch(
      client, url, limits, std::move(progress),
      [package](std::string_view chunk) { return package->append(chunk); },
      [options, verified = std::move(*verified), package,
       done = std::move(done)](Result<std::string> transfer) {
        auto result = install_download(options, verified, std::move(*package), std::move(transfer));
        done(std::move(result));
      });
}

Result<std::optional<Manifest>> check_for_update(const UpdaterOptions& options) {
  return wait_for<std::optional<Manifest>>([&](HttpClient& client, CheckDone done) {
    check_for_update(client, options, std::move(done));
  });
}

Result<Installed> download_and_install(const UpdaterOptions& options, const Manifest& manifest,
                                       const Progress& progress) {
  return wait_for<Installed>([&](HttpClient& client, InstallDone done) {
    download_and_install(client, options, manifest, progress, std::move(done));
  });
}

namespace {

class SelfUpdater final : public Updater {
 public:
  explicit SelfUpdater(App& app) : app_(app) {}

  bool handle(const Invocation& call) override {
    const std::string& cmd = call.command();
    if (cmd == "plugin:updater|check") {
      check(call);
      return true;
    }
    if (cmd == "plugin:updater|download_and_install") {
      install(call);
      return true;
    }
    return false;
  }

 private:
  // Neither waits: the fetches run on the run's HTTP client and answer from their completions.
  void check(const Invocation& call) {
    const UpdaterOptions options = options_from(app_);
    check_for_update(http_client(app_), options,
                     [this, call, options](Result<std::optional<Manifest>> found) {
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
                     });
  }

  void install(const Invocation& call) {
    auto args = json::parse(call.arguments());
    const json::Value* rid = args ? args->find("rid") : nullptr;
    const json::Number* n = rid ? rid->if_number() : nullptr;
    if (!n || n->kind() != json::Number::Kind::unsigned_integer)
      return call.reject("invalid args `rid` for command `download_and_install`");
    auto manifest = app_.resources().get<Manifest>(static_cast<ResourceId>(n->as_unsigned()));
    if (!manifest)
      return call.reject("resource id " + std::to_string(n->as_unsigned()) + " is invalid");
    std::string channel;
    if (const json::Value* on = args->find("onEvent"); on && on->is_string())
      channel = *on->if_string();
    auto send = [call, channel](json::Value message) {
      if (!channel.empty()) (void)call.send_to_channel(channel, json::write_compact(message));
    };
    auto started = std::make_shared<bool>(false);
    Progress progress = [send, started](std::uint64_t chunk, std::uint64_t total) {
      if (!*started) {
        *started = true;
        send(json::Value::object(
            {{"event", "Started"},
             {"data", json::Value::object(
                          {{"contentLength", total ? json::Value(total) : json::Value()}})}}));
      }
      send(json::Value::object(
          {{"event", "Progress"},
           {"data", json::Value::object({{"chunkLength", json::Value(chunk)}})}}));
    };
    const UpdaterOptions options = options_from(app_);
    download_and_install(http_client(app_), options, *manifest, std::move(progress),
                         [this, call, send](Result<Installed> result) {
                           if (!result) return call.reject(result.error());
                           send(json::Value::object({{"event", "Finished"}}));
                           take_over(call, std::move(*result));
                         });
  }

  // The new version takes over once no dictation is under way: the process never ends in the
  // middle of one, and a dictation begun meanwhile is waited for too.
  void take_over(const Invocation& call, Installed installed) {
    // On Linux it is installed already: the page may say so while the restart waits.
    if (installed.then == AfterInstall::restart) call.resolve("null");
    when_process_may_end(app_, [this, call, installed] {
      if (installed.then == AfterInstall::run_installer) {
        if (auto started = start_installer(installed.program); !started)
          return call.reject(started.error());
        return app_.exit(0);
      }
      // Had the new program failed to start, this one runs on and the update is there for the
      // next start.
      if (app_.process()) (void)app_.process()->restart(installed.program);
    });
  }

  App& app_;
};

}  // namespace

std::unique_ptr<Updater> make_self_updater(App& app) {
  return std::make_unique<SelfUpdater>(app);
}

}  // namespace tellowisp::shell::update

namespace tellowisp::shell {

std::unique_ptr<Updater> make_updater(App& app) {
  return update::make_self_updater(app);
}

}  // namespace tellowisp::shell
