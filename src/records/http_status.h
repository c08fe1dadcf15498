#pragma once

#include <string>
#include <string_view>

namespace tellowisp {

// The standard reason phrase of an HTTP status code (the IANA registry's names), or
// "<unknown status code>" when the code has none.
std::string_view reason_phrase(long status);

// "HTTP 503 Service Unavailable": the failure text of an answer outside 200 to 299.
std::string http_status_text(long status);

}  // namespace tellowisp
