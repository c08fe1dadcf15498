/*
 * Tests admit, which gives each page command one route. Framework commands are found in a Grant by
 * exact name, window label and page origin. The app's own commands go to any window of an
 * app-origin page. The channel fetch command has a route of its own. Everything else is refused
 * with a fixed ACL message. small_grant builds the table the admission tests share. Further tests
 * cover url_in_scope on the opener's allow and deny glob lists, and glob_match itself.
 */
#include <gtest/gtest.h>

#include "shell/grant.h"

namespace tellowisp::shell {
namespace {

// Four framework commands are granted to the overlay and settings windows of app pages; emit is
// listed twice to show that duplicate grants change nothing.
Grant small_grant() {
  Grant g;
  for (const char* cmd : {"plugin:window|minimize", "plugin:event|listen", "plugin:app|version"})
    g.allowed[cmd] = {CommandGrant{PageOrigin::app, {"overlay", "settings"}}};
  // A command listed with several identical grants is allowed exactly as with one.
  g.allowed["plugin:event|emit"] = {CommandGrant{PageOrigin::app, {"overlay", "settings"}},
                                    CommandGrant{PageOrigin::app, {"overlay", "settings"}}};
  return g;
}

// One row gives a command name, the calling window's label and page origin, and the route admit
// must choose.
struct AdmissionCase {
  const char* command;
  const char* label;
  PageOrigin origin;
  Route route;
};

TEST(Admission, RoutesAndRefusals) {
  const Grant grant = small_grant();
  const AdmissionCase cases[] = {
      {"plugin:window|minimize", "overlay", PageOrigin::app, Route::framework},
      {"plugin:window|minimize", "settings", PageOrigin::app, Route::framework},
      {"plugin:event|emit", "settings", PageOrigin::app, Route::framework},
      // Not granted, although the page's script can name them.
      {"plugin:window|maximize", "settings", PageOrigin::app, Route::refused},
      {"plugin:window|set_size", "overlay", PageOrigin::app, Route::refused},
      {"plugin:process|restart", "overlay", PageOrigin::app, Route::refused},
      {"plugin:process|restart", "settings", PageOrigin::app, Route::refused},
      // Labels are exact.
      {"plugin:window|minimize", "main", PageOrigin::app, Route::refused},
      {"plugin:window|minimize", "Overlay", PageOrigin::app, Route::refused},
      {"plugin:window|minimize", "", PageOrigin::app, Route::refused},
      // Granted commands refused to a page of another origin.
      {"plugin:window|minimize", "overlay", PageOrigin::foreign, Route::refused},
      // Own commands: any window of the app's own pages; unknown names too (the hook says).
      {"get_settings", "overlay", PageOrigin::app, Route::own},
      {"submit_audio", "settings", PageOrigin::app, Route::own},
      {"no_such_command", "overlay", PageOrigin::app, Route::own},
      {"get_settings", "overlay", PageOrigin::foreign, Route::refused},
      {"get_settings", "anything", PageOrigin::foreign, Route::refused},
      // The internal channel fetch is always admitted.
      {kChannelFetchCommand.data(), "overlay", PageOrigin::app, Route::channel_fetch},
  };
  for (const AdmissionCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.label);
    // A refused route must carry the exact text "Command <name> not allowed by ACL"; every other
    // route carries an empty refusal.
    Admission a = admit(grant, c.command, c.label, c.origin);
    EXPECT_EQ(a.route, c.route);
    if (c.route == Route::refused)
      EXPECT_EQ(a.refusal, "Command " + std::string(c.command) + " not allowed by ACL");
    else
      EXPECT_TRUE(a.refusal.empty());
  }
}

// Each variant differs from a granted name by a trailing space, a changed letter case, a missing
// letter or an extra suffix. "plugin:window|minimize" has 22 characters, so length 23 keeps a
// trailing NUL and length 24 keeps NUL plus "x".
TEST(Admission, NameIsComparedWhole) {
  const Grant grant = small_grant();
  for (const std::string& cmd :
       {std::string("plugin:window|minimize "), std::string("plugin:window|Minimize"),
        std::string("plugin:window|minimiz"), std::string("plugin:Window|minimize"),
        std::string("plugin:window|minimize|x"), std::string("plugin:window|minimize\0", 23),
        std::string("plugin:window|minimize\0x", 24)}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(admit(grant, cmd, "overlay", PageOrigin::app).route, Route::refused);
  }
}

TEST(OpenerScope, Patterns) {
  // The first list holds allow patterns and the second holds deny patterns; here nothing is
  // denied.
  const UrlScope scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://console.groq.com/keys", true},
      {"http://example.org", true},
      {"mailto:someone@example.org", true},
      {"tel:+33123456789", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"HTTPS://example.org", false},
      {"", false},
      {" https://example.org", false},
      // A control character anywhere refuses the address, whatever a "*" would match.
      {"http://127.0.0.1:1/\nfile:///etc/passwd", false},
      {"https://example.org/\r", false},
      {"https://example.org/\t", false},
      {"https://example.org/\x7F", false},
      {"https://example.org/\xC2\x85", true},
  };
  // Matching is case-sensitive and anchored at the start, so "HTTPS:" and a leading space both
  // fail; the two-byte sequence in the last case passes where the single byte 7F fails.
  for (auto c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_in_scope(scope, c.url), c.allowed);
  }
  EXPECT_FALSE(url_in_scope(scope, std::string("https://example.org/\0file:///etc/passwd", 39)));
  // A deny pattern overrides an allow pattern that also matches.
  const UrlScope with_deny{{"https://*"}, {"https://evil.example/*"}};
  EXPECT_TRUE(url_in_scope(with_deny, "https://good.example/"));
  EXPECT_FALSE(url_in_scope(with_deny, "https://evil.example/x"));
}

// "*" may match empty text, as "abc" against "a*b*c" shows, and the pattern must cover the whole
// text, so "abc" fails on "abcd" and the empty pattern fails on "x".
TEST(OpenerScope, GlobMatch) {
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_TRUE(glob_match("a*b*c", "abc"));
  EXPECT_FALSE(glob_match("a*b*c", "acb"));
  EXPECT_TRUE(glob_match("a*a", "aaa"));
  EXPECT_FALSE(glob_match("abc", "abcd"));
  EXPECT_FALSE(glob_match("", "x"));
}

}  // namespace
}  // namespace tellowisp::shell
