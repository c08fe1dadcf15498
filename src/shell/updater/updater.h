#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/result.h"
#include "shell/facilities.h"
#include "shell/updater/install.h"
#include "shell/updater/manifest.h"

namespace tellowisp::shell {
class App;
class HttpClient;
}  // namespace tellowisp::shell

namespace tellowisp::shell::update {

struct UpdaterOptions {
  std::string endpoint;  // the manifest's address
  std::string pubkey;    // the signing key setting
  std::string current_version;
  std::filesystem::path target;  // the installed program that an update replaces
  // The manifest's whole exchange; the package is bounded by its low-speed limit instead.
  std::chrono::milliseconds manifest_limit{30'000};
  std::uint64_t max_package_bytes = kMaxPackageBytes;
};

// The options of this run: the configuration's endpoint and key; the target is the running
// executable. A test executable lets TELLOWISP_UPDATE_URL, TELLOWISP_UPDATE_PUBKEY and
// TELLOWISP_UPDATE_TARGET override them (shell/test_hooks.h); the program users get does not.
UpdaterOptions options_from(const App& app);

// The published manifest when its version is newer than the running one, else none. Fetched
// on `client`: connect 15 s, a low-speed limit, the whole exchange within manifest_limit, and
// a manifest of at most 1 MiB.
using CheckDone = std::function<void(Result<std::optional<Manifest>>)>;
void check_for_update(HttpClient& client, const UpdaterOptions& options, CheckDone done);

// Progress of a download: bytes so far and the announced total (0 when unknown). Called on
// the client's network thread.
using Progress = std::function<void(std::uint64_t chunk, std::uint64_t total)>;

// Downloads the package the manifest names (connect 15 s, a low-speed limit, at most
// max_package_bytes: a longer announced length is refused before the body, a longer body is
// cut) into a temporary file beside the target, verifies the file against the key (its
// trusted comment must name the manifest's version, newer than the running one) and installs
// it. Nothing is installed unless everything verifies, and no temporary file outlives a
// failure. Nothing is started: on Linux the result is `restart`, on Windows `run_installer`,
// which the facility carries out once the process may end (shell/process_end.h).
using InstallDone = std::function<void(Result<Installed>)>;
void download_and_install(HttpClient& client, const UpdaterOptions& options, Manifest manifest,
                          Progress progress, InstallDone done);

// The same, waiting on the caller's thread with a client of their own (tests, tools).
Result<std::optional<Manifest>> check_for_update(const UpdaterOptions& options);
Result<Installed> download_and_install(const UpdaterOptions& options, const Manifest& manifest,
                                       const Progress& progress = {});

// The facility behind "plugin:updater|check" and "plugin:updater|download_and_install". A
// package in place ends the process only when the program's ProcessEndGate lets it (never in
// the middle of a dictation): on Linux the call is answered once the new program is in place
// and the restart follows when the gate opens; on Windows the installer starts then, the
// process ends with exit code 0, and the call never completes (an installer that does not
// start fails it).
std::unique_ptr<Updater> make_self_updater(App& app);

}  // namespace tellowisp::shell::update
