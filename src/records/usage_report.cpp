#include "records/usage_report.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "records/http_status.h"
#include "records/utc_date.h"
#include "shell/address_policy.h"

#ifdef _WIN32
#include <bcrypt.h>
#include <windows.h>
#else
#include <sys/random.h>
#endif

#ifndef TELLOWISP_VERSION
#error "TELLOWISP_VERSION must be defined by the build"
#endif
#ifndef TELLOWISP_REPORT_URL
#error "TELLOWISP_REPORT_URL must be defined by the build"
#endif

namespace tellowisp {
namespace {

constexpr long report_timeout_ms = 10'000;

bool fill_random(unsigned char* bytes, std::size_t size) {
#ifdef _WIN32
  return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
  while (size > 0) {
    const ssize_t got = getrandom(bytes, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
#endif
}

void log_line(std::string_view prefix, std::string_view text) {
  std::string line(prefix);
  line += text;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// One HTTP client for a run: one libcurl handle, reused for each report of the run.
class ReportClient {
 public:
  static Result<ReportClient> make() {
    static std::once_flag global;
    static CURLcode global_code = CURLE_OK;
    std::call_once(global, [] { global_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global_code != CURLE_OK) return fail(curl_easy_strerror(global_code));
    CURL* handle = curl_easy_init();
    if (!handle) return fail("failed to initialise the HTTP client");
    return ReportClient(handle);
  }

  // Posts the body and waits for the answer's status; the body of the answer is not read.
  Result<void> post(std::string_view url, std::string_view body) {
    CURL* h = handle_.get();
    curl_easy_reset(h);
    Answer answer;
    error_[0] = '\0';
    const std::string target(url);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/json"), &curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, report_timeout_ms);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &ReportClient::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &ReportClient::on_body);
    const CURLcode code = curl_easy_perform(h);
    // The transfer is cut once the final answer's headers are in, so only their arrival counts.
    if (!answer.complete) {
      if (code == CURLE_OK) return fail("the server sent no answer");
      return fail(error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code)));
    }
    if (answer.status < 200 || answer.status > 299) return fail(http_status_text(answer.status));
    return {};
  }

 private:
  struct Answer {
    long status = 0;
    bool complete = false;
  };

  explicit ReportClient(CURL* handle) : handle_(handle, &curl_easy_cleanup) {}

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
      const std::size_t space = line.find(' ');
      answer->status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    } else if ((line == "\r\n" || line == "\n") && answer->status >= 200) {
      answer->complete = true;
      return 0;  // stop here: the answer's body is never read
    }
    return size * count;
  }
  static std::size_t on_body(char*, std::size_t, std::size_t, void*) { return 0; }

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle_;
  char error_[CURL_ERROR_SIZE] = {};
};

// Keeps report runs of this process apart, so that two runs (start-up and a dictation, or two
// dictations in a row) don't send the same reports twice.
std::mutex run_mutex;

}  // namespace

std::string_view package_version() {
  return TELLOWISP_VERSION;
}

std::string_view report_os() {
#ifdef _WIN32
  return "windows";
#else
  return "linux";
#endif
}

std::string_view report_endpoint() {
  return TELLOWISP_REPORT_URL;
}

std::string new_install_id() {
  unsigned char bytes[16];
  if (!fill_random(bytes, sizeof bytes)) {
    // The system's source failing is all but impossible; the standard device still draws from it
    // where it can.
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += hex[bytes[i] >> 4];
    id += hex[bytes[i] & 0x0F];
  }
  return id;
}

std::pair<Usage, std::string> ensure_install_id() {
  Usage usage;
  std::string id;
  auto saved = update_usage([&](Usage& stored) {
    const bool made = !stored.install_id.has_value();
    if (made) stored.install_id = new_install_id();
    usage = stored;
    id = *stored.install_id;
    return made;
  });
  if (!saved) log_line("[usage] save failed: ", saved.error());
  return {std::move(usage), std::move(id)};
}

UsageReport build_usage_report(const std::vector<Month>& months, std::string_view install_id,
                               std::string_view month, const Settings& settings,
                               std::string_view version) {
  const Month m = find_month(months, month);
  return UsageReport{
      .install_id = std::string(install_id),
      .month = std::string(month),
      .dictations = m.dictations,
      .words = m.words,
      .spoken_ms = m.spoken_ms,
      .billed_transcribe_ms = m.billed_transcribe_ms,
      .billed_translate_ms = m.billed_translate_ms,
      .version = std::string(version),
      .os = std::string(report_os()),
      .language = settings.language,
      .mode = settings.mode,
  };
}

std::vector<UsageReport> reports_due(const Usage& usage, bool share, std::string_view today,
                                     std::string_view install_id, const Settings& settings,
                                     std::string_view version) {
  if (!share) return {};
  if (usage.last_sent && *usage.last_sent == today) return {};
  const std::string_view current = today.substr(0, 7);
  std::vector<UsageReport> due;
  if (usage.last_sent) {
    // Byte-wise comparison, a prefix sorting first; a cut inside a multi-byte character is only
    // compared, never shown.
    const std::string_view previous = std::string_view(*usage.last_sent).substr(0, 7);
    if (previous < current) {
      const bool recorded = std::any_of(usage.months.begin(), usage.months.end(),
                                        [&](const Month& m) { return m.month == previous; });
      if (recorded)
        due.push_back(build_usage_report(usage.months, install_id, previous, settings, version));
    }
  }
  due.push_back(build_usage_report(usage.months, install_id, current, settings, version));
  return due;
}

void send_usage_report(std::string_view endpoint) {
  std::lock_guard run(run_mutex);
  const Settings settings = load_settings();
  if (!settings.share_usage) return;
  auto [usage, id] = ensure_install_id();
  const std::string today = date_text(utc_today());
  const std::vector<UsageReport> due =
      reports_due(usage, settings.share_usage, today, id, settings, package_version());
  if (due.empty()) return;
  if (auto allowed = shell::check_address(endpoint); !allowed) {
    log_line("[usage] anonymous report not sent: ", allowed.error());
    return;
  }

  auto client = ReportClient::make();
  if (!client) {
    log_line("[usage] anonymous report not sent: ", client.error());
    return;
  }
  for (const UsageReport& report : due) {
    if (auto sent = client->post(endpoint, usage_report_json(report)); !sent) {
      log_line("[usage] anonymous report not sent: ", sent.error());
      return;
    }
  }
  // The file may have changed during the requests: only last_sent is set, on what is there now.
  auto saved = update_usage([&](Usage& stored) {
    stored.last_sent = today;
    return true;
  });
  if (!saved) log_line("[usage] save failed: ", saved.error());
}

void delayed_usage_report(const Sleep& sleep, std::string_view endpoint) {
  if (sleep)
    sleep(usage_report_delay);
  else
    std::this_thread::sleep_for(usage_report_delay);
  send_usage_report(endpoint);
}

UsageReport usage_report_preview() {
  auto [usage, id] = ensure_install_id();
  const Settings settings = load_settings();
  const CivilDate today = utc_today();
  return build_usage_report(usage.months, id, month_key(today.year, today.month), settings,
                            package_version());
}

std::string usage_report_json(const UsageReport& report) {
  return json::to_compact(report);
}

}  // namespace tellowisp
