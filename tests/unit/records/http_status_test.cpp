/*
 * Checks that http_status_text gives "HTTP", the code and its standard phrase, or "<unknown status
 * code>" for codes without one, such as 0, 299 and 599.
 */
#include "records/http_status.h"

#include <gtest/gtest.h>

namespace tellowisp {
namespace {

TEST(HttpStatusText, GivesTheStandardPhraseOrSaysItIsUnknown) {
  const struct {
    long status;
    const char* text;
  } cases[] = {
      {200, "HTTP 200 OK"},
      {404, "HTTP 404 Not Found"},
      {429, "HTTP 429 Too Many Requests"},
      {500, "HTTP 500 Internal Server Error"},
      {503, "HTTP 503 Service Unavailable"},
      {599, "HTTP 599 <unknown status code>"},
      {299, "HTTP 299 <unknown status code>"},
      {0, "HTTP 0 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(http_status_text(c.status), c.text) << c.status;
}

}  // namespace
}  // namespace tellowisp
