/*
 * Decides whether the program may send to a URL: libcurl's URL parser yields the scheme and host,
 * both lowercased, and check_address allows https to any host and plain http only when
 * loopback_host accepts the host. is_loopback_url applies the same host test alone, without
 * looking at the scheme.
 */
#include "shell/address_policy.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

namespace tellowisp::shell {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct TextFree {
  void operator()(char* p) const { curl_free(p); }
};
using Text = std::unique_ptr<char, TextFree>;

// Null when libcurl gives no such part; otherwise the string is owned by Text and freed with
// curl_free.
Text part(CURLU* url, CURLUPart which) {
  char* out = nullptr;
  if (curl_url_get(url, which, &out, 0) != CURLUE_OK) return nullptr;
  return Text(out);
}

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// libcurl gives the host normalised: IPv4 in dotted decimal (it also reads the short, octal
// and hexadecimal forms), IPv6 in brackets.
bool loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    // Inside the brackets only the address itself is parsed; IN6_IS_ADDR_LOOPBACK accepts ::1
    // alone.
    in6_addr v6{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&v6);
  }
  in_addr v4{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

struct Parsed {
  std::string scheme, host;  // in lower case
};

Result<Parsed> parse(const std::string& shown) {
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  if (!url) return fail("the address " + shown + " could not be read");
  // No guessing of a missing scheme, no schemes libcurl does not know.
  if (curl_url_set(url.get(), CURLUPART_URL, shown.c_str(), 0) != CURLUE_OK)
    return fail("the address " + shown + " is not a valid URL");
  Text scheme = part(url.get(), CURLUPART_SCHEME);
  Text host = part(url.get(), CURLUPART_HOST);
  // An empty host string counts as no host.
  if (!scheme || !host || !*host) return fail("the address " + shown + " names no host");
  return Parsed{lower(scheme.get()), lower(host.get())};
}

}  // namespace

Result<void> check_address(std::string_view text) {
  const std::string shown(text);
  auto parsed = parse(shown);
  if (!parsed) return fail(parsed.error());
  const std::string& s = parsed->scheme;
  if (s == "https") return {};
  if (s == "http") {
    if (loopback_host(parsed->host)) return {};
    return fail("the address " + shown +
                " is refused: plain http is allowed only to this machine (127.0.0.1, ::1, "
                "localhost); use https");
  }
  return fail("the address " + shown +
              " is refused: only https (or plain http to this machine) is allowed");
}

bool is_loopback_url(std::string_view text) {
  auto parsed = parse(std::string(text));
  return parsed && loopback_host(parsed->host);
}

}  // namespace tellowisp::shell
