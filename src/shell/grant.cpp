#include "shell/grant.h"

#include <algorithm>

#include "shell/invocation.h"

namespace tellowisp::shell {

namespace {

bool is_framework_command(std::string_view command) {
  return command.starts_with("plugin:") && command.find('|') != std::string_view::npos;
}

}  // namespace

Admission admit(const Grant& grant, std::string_view command, std::string_view window_label,
                PageOrigin origin) {
  if (command == kChannelFetchCommand) return {Route::channel_fetch, {}};
  if (is_framework_command(command)) {
    if (auto it = grant.allowed.find(command); it != grant.allowed.end()) {
      for (const CommandGrant& g : it->second) {
        if (g.origin != origin) continue;
        if (std::ranges::find(g.window_labels, window_label) != g.window_labels.end())
          return {Route::framework, {}};
      }
    }
    return {Route::refused, command_not_allowed_text(command)};
  }
  // The program's own commands need no permission, but only its own pages may call them.
  if (origin != PageOrigin::app) return {Route::refused, command_not_allowed_text(command)};
  if (auto it = grant.own_windows.find(command);
      it != grant.own_windows.end() &&
      std::ranges::find(it->second, window_label) == it->second.end())
    return {Route::refused, command_not_allowed_text(command)};
  return {Route::own, {}};
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with back-tracking to the last star.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_in_scope(const UrlScope& scope, std::string_view url) {
  // A "*" would match a line break or a NUL too, which lets a second address ride behind an
  // allowed one; no address the opener takes holds a control character.
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; };
  if (std::ranges::any_of(url, control)) return false;
  auto matches = [&](const std::string& pattern) { return glob_match(pattern, url); };
  if (std::ranges::any_of(scope.deny, matches)) return false;
  return std::ranges::any_of(scope.allow, matches);
}

}  // namespace tellowisp::shell
