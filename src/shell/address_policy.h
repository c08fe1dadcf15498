#pragma once

#include <string_view>

#include "json/result.h"

namespace tellowisp::shell {

// The rule for every address the program sends to (speech service, usage report, update
// manifest and package): https to any host, or plain http to this machine's loopback only
// (127.0.0.0/8, ::1, "localhost"). The URL is parsed (libcurl's URL parser) and its scheme and
// host are checked, so "http://127.0.0.1@elsewhere/" or "http://127.0.0.1.elsewhere/" are
// refused. The error names the address and says why.
Result<void> check_address(std::string_view url);

// True when `url` parses and its host is this machine's loopback, read as check_address reads it.
bool is_loopback_url(std::string_view url);

}  // namespace tellowisp::shell
