#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/record.h"
#include "records/settings.h"
#include "records/usage.h"

namespace tellowisp {

// The anonymous report of one month: counters, a random installation id, the program's version,
// the operating system, and the language and mode of the settings. Never text nor key.
struct UsageReport {
  std::string install_id;
  std::string month;
  uint64_t dictations = 0;
  uint64_t words = 0;
  uint64_t spoken_ms = 0;
  uint64_t billed_transcribe_ms = 0;
  uint64_t billed_translate_ms = 0;
  std::string version;
  std::string os;
  std::string language;
  DictationMode mode = DictationMode::transcribe;
  bool operator==(const UsageReport&) const = default;
};

// The program's package version ("0.2.2"), one constant for the whole build.
std::string_view package_version();
// "linux" or "windows".
std::string_view report_os();
// The endpoint the reports go to (a build setting).
std::string_view report_endpoint();

// A new random UUID version 4 from the operating system's random source, in lower case.
std::string new_install_id();

// usage.json with its installation id, made and saved when missing (a failed save is logged and
// the new id is still used), and that id.
std::pair<Usage, std::string> ensure_install_id();

UsageReport build_usage_report(const std::vector<Month>& months, std::string_view install_id,
                               std::string_view month, const Settings& settings,
                               std::string_view version);

// The reports a run sends, in order: none when sharing is off or last_sent is today; else the
// month of last_sent when it is earlier and recorded, then the current month.
std::vector<UsageReport> reports_due(const Usage& usage, bool share, std::string_view today,
                                     std::string_view install_id, const Settings& settings,
                                     std::string_view version);

// How a report reaches the server: POSTs `body` (compact JSON, content-type
// "application/json") to `url` and later gives the answer's status, or the client's failure
// text, to `answered`, from any thread. The records know nothing of the HTTP client.
using ReportAnswer = std::function<void(Result<long> status)>;
using PostReport =
    std::function<void(const std::string& url, std::string body, ReportAnswer answered)>;

// One report run; returns at once, the requests going out through `post`. The first failure
// ends the run and is logged as "[usage] anonymous report not sent: {}"; last_sent becomes the
// run's date only when every report was accepted. `done`, when given, runs once the run has
// ended. Runs of this process never overlap: a run asked for while another is sending waits,
// holding no thread, and starts when that one ends (runs waiting together are one run: each
// reads the records afresh, so a second one would find nothing more to send).
void send_usage_report(PostReport post, std::string endpoint = std::string(report_endpoint()),
                       std::function<void()> done = {});

// The start-up run comes this long after start-up.
inline constexpr std::chrono::seconds usage_report_delay{60};

// usage_report_preview: the current month's report exactly as it would be sent; makes and saves
// the installation id when missing, whatever share_usage says; sends nothing.
UsageReport usage_report_preview();

// The compact JSON object of a report: the body of a request and the preview's reply.
std::string usage_report_json(const UsageReport& report);

}  // namespace tellowisp

template <>
struct tellowisp::json::Record<tellowisp::UsageReport> {
  static constexpr std::string_view name = "UsageReport";
  static constexpr auto fields =
      std::tuple{json::field("install_id", &UsageReport::install_id),
                 json::field("month", &UsageReport::month),
                 json::field("dictations", &UsageReport::dictations),
                 json::field("words", &UsageReport::words),
                 json::field("spoken_ms", &UsageReport::spoken_ms),
                 json::field("billed_transcribe_ms", &UsageReport::billed_transcribe_ms),
                 json::field("billed_translate_ms", &UsageReport::billed_translate_ms),
                 json::field("version", &UsageReport::version),
                 json::field("os", &UsageReport::os),
                 json::field("language", &UsageReport::language),
                 json::field("mode", &UsageReport::mode)};
};
