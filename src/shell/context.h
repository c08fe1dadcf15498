#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/result.h"
#include "shell/assets.h"
#include "shell/geometry.h"
#include "shell/grant.h"
#include "shell/window.h"

namespace tellowisp::shell {

struct PackageInfo {
  std::string name;         // "Tellowisp"
  std::string version;      // "0.2.2"
  int version_major = 0, version_minor = 0, version_patch = 0;
  std::string authors;
  std::string description;
  std::string package_name;  // "tellowisp"
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // https URL of the signed update manifest
  std::string pubkey;                  // base64 of the two-line Ed25519 public-key file
};

// The application's configuration: constant data compiled into the program.
struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // system-wide application name (single instance, D-Bus)
  std::string scheme;      // the application's own URL scheme, pages load from <scheme>://localhost/
  std::vector<WindowOptions> windows;  // created when the loop is ready ("overlay", hidden)
  std::string content_security_policy;
  UpdaterSettings updater;
  PackageInfo package;
  std::optional<Icon> default_window_icon;
  std::vector<std::string> bundle_icons;
};

// Everything the shell is started with.
struct Context {
  Config config;
  std::unique_ptr<Assets> assets;
  const Grant* grant = nullptr;  // constant data, lives as long as the program
};

// The generated parts (target tellowisp::app_config, built from config/ and web/dist).
std::unique_ptr<Assets> embedded_assets();
Result<Context> build_app_context(std::unique_ptr<Assets> assets);

// Runs `body` on a thread of its own with an 8 MiB stack, named after the context it
// makes, and waits for it. When the thread cannot be created this is a fatal stop
// ("unable to create thread with 8MiB stack: <system error>"); when the body fails, one
// line goes to standard error and the process ends with exit code 101.
Context create_context_on_large_stack(std::function<Result<Context>()> body);

}  // namespace tellowisp::shell
