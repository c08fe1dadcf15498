/*
 * Checks check_address. It accepts https to any host, but plain http only when the parsed host is
 * a loopback name or address. The table hides loopback text inside user info, host suffixes,
 * queries, fragments and IPv6 forms, and each such URL must be refused. Other schemes and text
 * without a scheme must also be refused. Every refusal's error text must quote the URL it refused.
 * A second test sets a hook's environment variable and expects the hooks to stay off in this
 * build.
 */
#include <gtest/gtest.h>

#include "shell/address_policy.h"
#include "shell/test_hooks.h"

namespace tellowisp::shell {
namespace {

TEST(AddressPolicy, HttpsAnywherePlainHttpOnlyToThisMachine) {
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.groq.com/openai/v1", true},
      {"HTTPS://api.groq.com/openai/v1", true},
      {"https://127.0.0.1.example/", true},
      {"http://127.0.0.1:8080/v1", true},
      {"http://127.0.0.1/v1", true},
      {"http://127.45.6.7:1/", true},
      {"HTTP://LOCALHOST:9/x", true},
      {"http://localhost/", true},
      {"http://[::1]:8080/", true},
      {"http://[0:0:0:0:0:0:0:1]/", true},
      {"http://user:pw@127.0.0.1:1/", true},
      // The host is what counts, not a prefix of the text.
      {"http://127.0.0.1@evil.example/", false},
      {"http://127.0.0.1:80@evil.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"http://localhost@evil.example:80/", false},
      {"http://evil.example/?http://127.0.0.1/", false},
      {"http://evil.example#@127.0.0.1/", false},
      {"http://[::1].evil.example/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://[::2]/", false},
      {"http://128.0.0.1/", false},
      {"http://10.0.0.1/", false},
      {"http://0.0.0.0/", false},
      {"http://api.groq.com/openai/v1", false},
      {"HtTp://api.groq.com/", false},
      // Other schemes, and text that is no URL.
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/", false},
      {"ws://127.0.0.1/", false},
      {"gopher://127.0.0.1/", false},
      {"127.0.0.1:8080/v1", false},
      {"//127.0.0.1/", false},
      {"", false},
      {"https://", false},
      {"http://127.0.0.1 evil/", false},
  };
  for (const auto& c : cases) {
    auto r = check_address(c.url);
    // r.error() is only read when r holds no value, so the message names the URL and, for a
    // refusal, its reason.
    EXPECT_EQ(r.has_value(), c.allowed) << c.url << (r ? "" : ": " + r.error());
    if (!r) {
      // Every refusal quotes the exact URL it refused.
      EXPECT_NE(r.error().find(c.url), std::string::npos) << r.error();
    }
  }
  // This URL must be refused, so .error() is valid here, and the reason must mention the http
  // rule.
  EXPECT_NE(check_address("http://api.groq.com/")
                .error()
                .find("plain http is allowed only to this machine"),
            std::string::npos);
}

// The unit tests link the form the program users get: no hook reaches it.
TEST(TestHooks, TheDefaultFormIgnoresTheEnvironment) {
  ::setenv("TELLOWISP_E2E_SCRIPT", "/tmp/x.js", 1);
  // The variable is set first, so the false result cannot come from its absence.
  EXPECT_FALSE(test_hooks_enabled());
  EXPECT_FALSE(test_hook("TELLOWISP_E2E_SCRIPT"));
  ::unsetenv("TELLOWISP_E2E_SCRIPT");
}

}  // namespace
}  // namespace tellowisp::shell
