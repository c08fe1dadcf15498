/*
 * Reads and writes one named GNOME custom keybinding through GSettings, where the media-keys
 * schema holds a list of entry paths and each path opens a custom-keybinding entry with "name",
 * "command" and "binding" keys. Each public call first proves both schemas are installed, then
 * scans the list for the entry whose name matches. install reuses that entry or picks an unlisted
 * path under the standard prefix, writes the three keys, then lists the path. remove resets every
 * matching entry and rewrites the list without them. Both end with g_settings_sync.
 */
#include "core/linux/gnome_keybinding.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tellowisp {
namespace {

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustom = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kListKey = "custom-keybindings";
constexpr std::string_view kPathPrefix =
    "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

// Deleter for SettingsPtr: each GSettings owned there is released with g_object_unref when it goes
// out of scope.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

bool schema_installed(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  // TRUE also searches parent sources; the schema only proves presence, so its reference is
  // dropped at once.
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (!schema) return false;
  g_settings_schema_unref(schema);
  return true;
}

Result<SettingsPtr> media_keys() {
  // g_settings_new aborts the process on an unknown schema: look first.
  if (!schema_installed(kMediaKeys) || !schema_installed(kCustom)) {
    return fail(std::string(kNoGnomeSchema));
  }
  return SettingsPtr(g_settings_new(kMediaKeys));
}

SettingsPtr entry_at(const std::string& path) {
  return SettingsPtr(g_settings_new_with_path(kCustom, path.c_str()));
}

std::vector<std::string> list_paths(GSettings* keys) {
  std::vector<std::string> paths;
  gchar** list = g_settings_get_strv(keys, kListKey);
  // The loop guard also covers a null list; g_strfreev then frees the GLib array after the strings
  // are copied.
  for (gchar** p = list; p && *p; ++p) paths.emplace_back(*p);
  g_strfreev(list);
  return paths;
}

Result<void> set_paths(GSettings* keys, const std::vector<std::string>& paths) {
  // The pointers borrow from `paths`, which outlives the call; the trailing nullptr ends the strv
  // as GLib requires.
  std::vector<const gchar*> raw;
  for (const auto& p : paths) raw.push_back(p.c_str());
  raw.push_back(nullptr);
  if (!g_settings_set_strv(keys, kListKey, raw.data())) {
    return fail("La liste des raccourcis personnalisés de GNOME n'est pas modifiable.");
  }
  return {};
}

std::string get_string(GSettings* s, const char* key) {
  gchar* v = g_settings_get_string(s, key);
  std::string out = v ? v : "";
  g_free(v);
  return out;
}

// Paths stored in the list must be valid GSettings paths; anything else is skipped, never opened.
bool usable_path(const std::string& p) {
  // For example "/a/" passes, while "/", "a/" and "/a//b/" are rejected.
  return p.size() > 1 && p.front() == '/' && p.back() == '/' && p.find("//") == std::string::npos;
}

std::optional<std::string> find_path(GSettings* keys, const std::string& name) {
  for (const auto& path : list_paths(keys)) {
    if (!usable_path(path)) continue;
    // Opens each entry to read its name; the first match in list order wins.
    if (get_string(entry_at(path).get(), "name") == name) return path;
  }
  return std::nullopt;
}

// Keeps lowercase letters and digits and folds uppercase to lowercase, so "Tellowisp" gives
// "tellowisp"; a name with none of these gives "custom".
std::string path_name_part(const std::string& name) {
  std::string out;
  for (char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
  }
  return out.empty() ? "custom" : out;
}

}  // namespace

std::string shell_quote(const std::string& word) {
  gchar* q = g_shell_quote(word.c_str());
  std::string out = q;
  g_free(q);
  return out;
}

Result<void> GnomeKeybinding::install(const std::string& command,
                                      const std::string& binding) const {
  auto keys = media_keys();
  if (!keys) return fail(keys.error());
  GSettings* list = keys->get();
  std::optional<std::string> path = find_path(list, name_);
  std::vector<std::string> paths = list_paths(list);
  if (!path) {
    std::string base = std::string(kPathPrefix) + path_name_part(name_);
    std::string candidate = base + "/";
    // Tries base + "/", then base1/, base2/ and so on until a path not in the list is found; only
    // listed paths count as taken.
    for (int n = 1; std::find(paths.begin(), paths.end(), candidate) != paths.end(); ++n) {
      candidate = base + std::to_string(n) + "/";
    }
    path = candidate;
  }
  SettingsPtr entry = entry_at(*path);
  // Keys first, list after: a path is added to the list only once all three keys are written, and
  // a failure here leaves the list unchanged.
  if (!g_settings_set_string(entry.get(), "name", name_.c_str()) ||
      !g_settings_set_string(entry.get(), "command", command.c_str()) ||
      !g_settings_set_string(entry.get(), "binding", binding.c_str())) {
    return fail("Le raccourci personnalisé de GNOME n'est pas modifiable.");
  }
  // An entry found by name is already listed, so the list is rewritten only for a new path.
  if (std::find(paths.begin(), paths.end(), *path) == paths.end()) {
    paths.push_back(*path);
    if (auto r = set_paths(list, paths); !r) return r;
  }
  // Blocks until pending writes reach the settings backend, so the change is stored when the call
  // returns.
  g_settings_sync();
  return {};
}

Result<void> GnomeKeybinding::remove() const {
  auto keys = media_keys();
  if (!keys) return fail(keys.error());
  GSettings* list = keys->get();
  // Every entry bearing the name goes, in case an earlier run left more than one.
  std::vector<std::string> kept;
  bool removed = false;
  for (const auto& path : list_paths(list)) {
    // Matching entries are reset to their defaults; unusable paths are kept in the list untouched.
    if (usable_path(path) && get_string(entry_at(path).get(), "name") == name_) {
      SettingsPtr entry = entry_at(path);
      g_settings_reset(entry.get(), "name");
      g_settings_reset(entry.get(), "command");
      g_settings_reset(entry.get(), "binding");
      removed = true;
    } else {
      kept.push_back(path);
    }
  }
  // With nothing matched the list is left alone and the call still succeeds.
  if (removed) {
    if (auto r = set_paths(list, kept); !r) return r;
  }
  g_settings_sync();
  return {};
}

Result<std::optional<std::string>> GnomeKeybinding::binding() const {
  auto keys = media_keys();
  if (!keys) return fail(keys.error());
  auto path = find_path(keys->get(), name_);
  if (!path) return std::optional<std::string>{};
  std::string b = get_string(entry_at(*path).get(), "binding");
  // An entry with an empty binding counts as no keybinding.
  if (b.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{b};
}

Result<std::optional<std::string>> GnomeKeybinding::command() const {
  auto keys = media_keys();
  if (!keys) return fail(keys.error());
  auto path = find_path(keys->get(), name_);
  if (!path) return std::optional<std::string>{};
  // Unlike binding(), an empty command comes back as an empty string, not none.
  return std::optional<std::string>{get_string(entry_at(*path).get(), "command")};
}

Result<void> open_gnome_keyboard_settings() {
  const gchar* argv[] = {"gnome-control-center", "keyboard", nullptr};
  GError* error = nullptr;
  // Searches PATH for gnome-control-center and does not wait for it; argv ends with nullptr.
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                     nullptr, nullptr, &error)) {
    std::string text = std::string("Impossible d'ouvrir les paramètres clavier : ") +
                       (error ? error->message : "");
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

}  // namespace tellowisp
