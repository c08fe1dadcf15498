#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tellowisp::shell {

// Where a page that invokes a command was loaded from.
enum class PageOrigin {
  app,      // the application's own scheme
  foreign,  // anything else
};

// One grant of a framework command: the pages it admits.
struct CommandGrant {
  PageOrigin origin = PageOrigin::app;
  std::vector<std::string> window_labels;  // exact labels
};

// A URL scope: glob patterns where "*" matches any run of characters.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The resolved permission grant of the application context.
struct Grant {
  // Full command name ("plugin:window|minimize") → its grants.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;
  // The program's own commands that only some windows may call → those windows' exact labels.
  // Every other own command is open to all of the application's own pages.
  std::map<std::string, std::vector<std::string>, std::less<>> own_windows;
  // Namespace ("opener") → its global scope.
  std::map<std::string, UrlScope, std::less<>> scopes;
};

enum class Route {
  framework,      // a granted "plugin:NS|cmd": the shell runs it
  channel_fetch,  // the shell's internal channel-data command, always admitted
  own,            // one of the program's own commands: the command hook runs it
  refused,        // answered with `refusal`, nothing runs
};

struct Admission {
  Route route;
  std::string refusal;  // "Command {} not allowed by ACL" when refused
};

inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// Decides whether a page's call may run, and who runs it.
Admission admit(const Grant& grant, std::string_view command, std::string_view window_label,
                PageOrigin origin);

// Whether `url` is allowed by `scope`: it holds no control character, matches an allow pattern
// and no deny pattern.
bool url_in_scope(const UrlScope& scope, std::string_view url);

// Glob match where '*' matches any run of characters (the empty one included).
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tellowisp::shell
