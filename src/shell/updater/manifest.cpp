/*
 * Parses and orders semantic versions, and reads the update manifest JSON into a Manifest.
 * parse_version splits off the pre-release part with split, checks each number with numeric, and
 * checks each identifier against kIdentifierChars. compare orders the results by semantic-version
 * precedence. read_manifest checks the JSON shape, parses the version and keeps the optional notes
 * and date. It then takes the url and signature of one platform's entry and refuses a url that
 * check_address rejects.
 */
#include "shell/updater/manifest.h"

#include <charconv>
#include <tuple>

#include "json/reader.h"
#include "shell/address_policy.h"

namespace tellowisp::shell::update {
namespace {

constexpr std::string_view kIdentifierChars =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-";

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Empty text, non-digits and leading zeros such as "01" are refused. from_chars fails on values
// above 2^64-1, so those are refused too. Each error names the whole version text.
Result<std::uint64_t> numeric(std::string_view s, std::string_view text) {
  std::uint64_t v = 0;
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') ||
      std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc())
    return fail("invalid version \"" + std::string(text) + "\"");
  return v;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty string gives one empty part, so
// callers can refuse them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

Result<std::string> string_member(const json::Value& object, std::string_view key, std::string_view where) {
  const json::Value* v = object.find(key);
  if (!v || !v->is_string()) return fail(std::string(where) + " has no text \"" + std::string(key) + "\"");
  return *v->if_string();
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  // The semantic-version grammar without build metadata: metadata takes no part in the order,
  // so two different texts would count as one version (and "+" opens the door to any text).
  const auto invalid = [&] { return fail("invalid version \"" + std::string(text) + "\""); };
  if (text.find('+') != std::string_view::npos) return invalid();
  std::string_view core = text;
  std::string_view pre;
  // The first '-' starts the pre-release, and later dashes belong to it: 1.0.0-rc-1 gives the
  // pre-release "rc-1".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (pre.empty()) return invalid();
  }
  auto numbers = split(core, '.');
  if (numbers.size() != 3) return invalid();
  Version v;
  auto major = numeric(numbers[0], text), minor = numeric(numbers[1], text), patch = numeric(numbers[2], text);
  if (!major || !minor || !patch) return invalid();
  v.major = *major, v.minor = *minor, v.patch = *patch;
  if (!pre.empty())
    for (auto id : split(pre, '.')) {
      if (id.empty() || id.find_first_not_of(kIdentifierChars) != std::string_view::npos)
        return invalid();
      // A numeric identifier may not have a leading zero: "rc.01" is refused, while "rc.0" is
      // kept.
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return invalid();
      v.pre.emplace_back(id);
    }
  // Only the characters checked above: the text is safe in a file name.
  v.text = std::string(text);
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  // The three numbers compare in order, so 1.10.0 is greater than 1.9.5 because 10 > 9.
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A pre-release comes before its release.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    const bool an = all_digits(a.pre[i]), bn = all_digits(b.pre[i]);
    if (an && bn) {
      // Digit strings carry no leading zeros, so the longer one is the larger number: "10" is
      // greater than "9". At equal length, comparing them as text gives the numeric order.
      if (a.pre[i].size() != b.pre[i].size()) return a.pre[i].size() <=> b.pre[i].size();
      if (auto c = a.pre[i] <=> b.pre[i]; c != 0) return c;
    } else if (an != bn) {
      // A numeric identifier ranks below an alphanumeric one.
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a.pre[i] <=> b.pre[i]; c != 0) {
      return c;
    }
  }
  // When all shared identifiers are equal, the longer list is greater, so 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return a.pre.size() <=> b.pre.size();
}

std::string_view platform_name() {
#ifdef _WIN32
  return "windows-x86_64";
#else
  return "linux-x86_64";
#endif
}

Result<Manifest> read_manifest(std::string_view text, std::string_view platform) {
  auto doc = json::parse(text);
  if (!doc) return fail("the update manifest is not valid JSON: " + doc.error());
  if (!doc->is_object()) return fail("the update manifest is not a JSON object");
  auto version_text = string_member(*doc, "version", "the update manifest");
  if (!version_text) return fail(version_text.error());
  auto version = parse_version(*version_text);
  if (!version) return fail("the update manifest's " + version.error());
  Manifest m;
  m.version = *version;
  // Notes and date are optional, and a value that is not text is ignored.
  if (const json::Value* n = doc->find("notes"); n && n->is_string()) m.notes = *n->if_string();
  if (const json::Value* d = doc->find("pub_date"); d && d->is_string()) m.pub_date = *d->if_string();
  const json::Value* platforms = doc->find("platforms");
  if (!platforms || !platforms->is_object()) return fail("the update manifest has no \"platforms\"");
  // Only the given platform's entry is read, and no other entry is checked.
  const json::Value* entry = platforms->find(platform);
  if (!entry || !entry->is_object())
    return fail("the update manifest has no package for " + std::string(platform));
  const std::string where = "the update manifest's " + std::string(platform) + " entry";
  auto url = string_member(*entry, "url", where);
  if (!url) return fail(url.error());
  auto signature = string_member(*entry, "signature", where);
  if (!signature) return fail(signature.error());
  // The package address is checked here, so an unusable manifest fails before any download starts.
  if (auto allowed = check_address(*url); !allowed)
    return fail("the update package: " + allowed.error());
  m.entry = {*url, *signature};
  return m;
}

}  // namespace tellowisp::shell::update
