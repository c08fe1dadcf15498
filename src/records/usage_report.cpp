/*
 * Builds the monthly anonymous usage reports and sends them one at a time through a caller's post
 * function, with a process-wide queue that keeps runs from overlapping. send_usage_report starts a
 * Run or folds the request into the single waiting one; start_run picks the due reports and checks
 * the endpoint, and send_next posts each report from the previous answer's callback. A failed
 * request, a status outside 2xx or an exception caught by guarded ends the run through end_run,
 * which calls the done callbacks and starts the waiting run; only a fully accepted run writes
 * last_sent.
 */
#include "records/usage_report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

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

bool fill_random(unsigned char* bytes, std::size_t size) {
#ifdef _WIN32
  return BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size),
                         BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
  // getrandom may fill fewer bytes than asked, so the loop advances past each chunk; an
  // interrupted call (EINTR) is retried.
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

// Keeps report runs of this process apart, so that two runs (start-up and a dictation, or two
// dictations in a row) don't send the same reports twice. A run asked for meanwhile waits here,
// not on a thread.
struct WaitingRun {
  PostReport post;
  std::string endpoint;
  std::vector<std::function<void()>> done;
};
// running stays true from a run's start until end_run finds nothing waiting; waiting holds at most
// one queued run, shared by every request made meanwhile.
struct RunQueue {
  std::mutex mutex;
  bool running = false;
  std::optional<WaitingRun> waiting;
};
RunQueue& runs() {
  static RunQueue queue;
  return queue;
}

struct Run {
  PostReport post;
  std::string endpoint;
  std::vector<std::function<void()>> done;
  std::string today;
  std::vector<UsageReport> due;
};
using RunPtr = std::shared_ptr<Run>;

void start_run(RunPtr run);

// The run is over: its waiters hear of it, and the run that waited behind it starts.
void end_run(const RunPtr& run) {
  // Callbacks run before the lock is taken, so one that calls send_usage_report finds running
  // still true and is queued, then started just below.
  for (const auto& done : run->done)
    if (done) done();
  std::optional<WaitingRun> next;
  {
    std::lock_guard lock(runs().mutex);
    // When a run is waiting, running stays true through the handover, so no caller can start a
    // parallel run in between.
    next.swap(runs().waiting);
    if (!next) runs().running = false;
  }
  // Started after the lock is released, because its own end_run locks the same std::mutex, which
  // is not recursive.
  if (next)
    start_run(std::make_shared<Run>(
        Run{std::move(next->post), std::move(next->endpoint), std::move(next->done), {}, {}}));
}

// Anything a run's step throws ends the run like a failed request: the queue must never be
// left waiting for a run that has died.
void guarded(const RunPtr& run, const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    log_line("[usage] anonymous report not sent: ", e.what());
    end_run(run);
  } catch (...) {
    log_line("[usage] anonymous report not sent: ", "unknown exception");
    end_run(run);
  }
}

void all_accepted(const RunPtr& run) {
  // The file may have changed during the requests: only last_sent is set, on what is there now.
  auto saved = update_usage([&](Usage& stored) {
    stored.last_sent = run->today;
    return true;
  });
  if (!saved) log_line("[usage] save failed: ", saved.error());
  end_run(run);
}

// Each answer callback sends the next report: with two due, index 0, then 1, then 2 equals the
// size and all_accepted records success.
void send_next(const RunPtr& run, std::size_t index) {
  if (index == run->due.size()) return all_accepted(run);
  // The callback holds the shared_ptr until the answer comes on whatever thread post uses; it
  // needs its own guard, since it runs outside start_run's.
  run->post(run->endpoint, usage_report_json(run->due[index]), [run, index](Result<long> status) {
    guarded(run, [&] {
      if (!status) {
        log_line("[usage] anonymous report not sent: ", status.error());
        return end_run(run);
      }
      // A 204 goes on to the next report; a 301 or 500 ends the run with last_sent untouched, so
      // the same reports stay due.
      if (*status < 200 || *status > 299) {
        log_line("[usage] anonymous report not sent: ", http_status_text(*status));
        return end_run(run);
      }
      send_next(run, index + 1);
    });
  });
}

void start_run(RunPtr run) {
  guarded(run, [&] {
    const Settings settings = load_settings();
    // Checked before ensure_install_id, so with sharing off no installation id is made or saved.
    if (!settings.share_usage) return end_run(run);
    auto [usage, id] = ensure_install_id();
    run->today = date_text(utc_today());
    run->due =
        reports_due(usage, settings.share_usage, run->today, id, settings, package_version());
    if (run->due.empty()) return end_run(run);
    // Checked only when something is due; a refused endpoint ends the run before any request.
    if (auto allowed = shell::check_address(run->endpoint); !allowed) {
      log_line("[usage] anonymous report not sent: ", allowed.error());
      return end_run(run);
    }
    send_next(run, 0);
  });
}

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
  // The 15th character of the id is thus always 4, and the 20th one of 8, 9, a or b.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits; a byte 0xAB
  // writes "ab".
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
  // Id and copy are taken inside one update, so the returned usage matches what was stored; the
  // callback returns made, true only for a new id.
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
    // last_sent in January and today in February add January's final counters first, if January is
    // recorded; a last_sent in a later month than today adds nothing.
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

void send_usage_report(PostReport post, std::string endpoint, std::function<void()> done) {
  {
    std::lock_guard lock(runs().mutex);
    if (runs().running) {
      // Only the first waiting request's post and endpoint are kept; later requests add just their
      // done callback.
      if (!runs().waiting) runs().waiting = WaitingRun{std::move(post), std::move(endpoint), {}};
      runs().waiting->done.push_back(std::move(done));
      return;
    }
    runs().running = true;
  }
  start_run(
      std::make_shared<Run>(Run{std::move(post), std::move(endpoint), {std::move(done)}, {}, {}}));
}

UsageReport usage_report_preview() {
  auto [usage, id] = ensure_install_id();
  const Settings settings = load_settings();
  // month_key of today matches the first seven characters of date_text for four-digit years, the
  // key reports_due uses.
  const CivilDate today = utc_today();
  return build_usage_report(usage.months, id, month_key(today.year, today.month), settings,
                            package_version());
}

std::string usage_report_json(const UsageReport& report) {
  return json::to_compact(report);
}

}  // namespace tellowisp
