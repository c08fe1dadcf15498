/*
 * Builds the program's fixed configuration from generated values: the content security policy, the
 * command grant and the shell Config, which build_app_context joins with the asset table into a
 * Context. built_policy and grant each build their value once, in a function-local static, and
 * return a reference to it. So every call to config() copies the same policy string, and every
 * context points at the same Grant. The command list and the default icon come from generated
 * include files.
 */
#include "app_config.h"

#include <array>
#include <cstdint>
#include <utility>

#include "app_config_values.h"

namespace tellowisp::app_config {
namespace {

// Each entry of grant_commands.inc becomes one command that grant() allows for both the "overlay"
// and "settings" windows.
constexpr std::string_view kGrantedCommands[] = {
#include "grant_commands.inc"
};

alignas(16) constexpr std::uint8_t kIconRgba[] = {
#include "icon_rgba.inc"
};
// The build fails unless the generated table holds exactly 32 * 32 * 4 = 4096 bytes, which the 32
// x 32 icon in config() relies on.
static_assert(sizeof kIconRgba == 32 * 32 * 4, "the default window icon is 32 x 32 RGBA");

}  // namespace

std::string content_security_policy(std::string_view scheme, std::string_view speech_origin,
                                    std::string_view maker_origin) {
  // With scheme "tellowisp", own is "tellowisp:", so script-src reads "'self' tellowisp:".
  const std::string own = std::string(scheme) + ":";
  const std::array<std::pair<std::string_view, std::string>, 8> directives{{
      {"default-src", "'self' " + own},
      {"script-src", "'self' " + own},
      {"style-src", "'self' " + own + " 'unsafe-inline'"},
      {"img-src", "'self' " + own + " data: blob:"},
      {"font-src", "'self' " + own + " data:"},
      {"connect-src", "'self' " + own + " ipc: http://ipc.localhost " + std::string(speech_origin) + " " +
                          std::string(maker_origin)},
      {"media-src", "'self' " + own + " blob: data:"},
      {"worker-src", "'self' " + own + " blob:"},
  }};
  std::string out;
  for (const auto& [name, sources] : directives) {
    // "; " goes only between directives, giving "default-src ...; script-src ..." in array order
    // with nothing trailing.
    if (!out.empty()) out += "; ";
    out += std::string(name) + " " + sources;
  }
  return out;
}

const std::string& built_policy() {
  // Initialised on the first call only; later calls return the same string.
  static const std::string policy = content_security_policy(kScheme, values::kSpeechOrigin, values::kMakerOrigin);
  return policy;
}

const shell::Grant& grant() {
  static const shell::Grant g = [] {
    shell::Grant out;
    for (std::string_view cmd : kGrantedCommands)
      out.allowed[std::string(cmd)] = {shell::CommandGrant{shell::PageOrigin::app, {"overlay", "settings"}}};
    // The overlay streams its recording; the settings page records nothing.
    out.own_windows["stream_audio"] = {"overlay"};
    out.scopes["opener"] = shell::UrlScope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
    return out;
  }();
  return g;
}

shell::Config config() {
  shell::Config c;
  c.product_name = std::string(values::kProductName);
  c.version = std::string(values::kVersion);
  c.identifier = std::string(values::kIdentifier);
  c.scheme = std::string(kScheme);

  shell::WindowOptions overlay;
  overlay.label = "overlay";
  overlay.url = "/?window=overlay";
  overlay.title = "Tellowisp Dictation";
  overlay.inner_size = {320, 100};
  overlay.resizable = false;
  overlay.focus = false;
  overlay.transparent = true;
  overlay.visible = false;
  overlay.decorations = false;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  overlay.shadow = false;
  c.windows.push_back(std::move(overlay));

  c.content_security_policy = built_policy();
  c.updater.endpoints = {std::string(values::kUpdateUrl)};
  c.updater.pubkey = std::string(values::kUpdatePubkey);

  c.package.name = "Tellowisp";
  c.package.version = std::string(values::kVersion);
  c.package.version_major = values::kVersionMajor;
  c.package.version_minor = values::kVersionMinor;
  c.package.version_patch = values::kVersionPatch;
  c.package.authors = "";
  c.package.description = "Dictate anywhere, powered by Groq Whisper";
  c.package.package_name = "tellowisp";

  // The span refers to the static table rather than copying it, so it stays valid for the whole
  // run.
  c.default_window_icon = shell::Icon{32, 32, std::span<const std::uint8_t>(kIconRgba, sizeof kIconRgba)};
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.icns", "icons/icon.ico"};
  return c;
}

}  // namespace tellowisp::app_config

namespace tellowisp::shell {

Result<Context> build_app_context(std::unique_ptr<Assets> assets) {
  // A null asset table fails before any configuration is built.
  if (!assets) return fail("no asset table");
  Context context;
  context.config = app_config::config();
  context.assets = std::move(assets);
  // Points at grant()'s static, which outlives every context.
  context.grant = &app_config::grant();
  return context;
}

}  // namespace tellowisp::shell
