/*
 * Tests the anonymous monthly usage reports: which months are due, how a report is built and
 * serialized, the install id kept in usage.json, and whole send runs over HTTP against a loopback
 * server. A fixed clock makes today 2025-03-14, and TempDataFolder keeps the settings and usage
 * files apart from the machine's. A run posts each due month in order and stops at the first
 * refusal or error, logging one "[usage]" line to standard error. Only when every post is accepted
 * does it write today into last_sent, which stops further sends that UTC day. Runs asked for while
 * another is in flight wait for it.
 */
#include "records/usage_report.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/usage_reporting.h"
#include "data_folder.h"
#include "loopback_server.h"
#include "records/utc_date.h"
#include "shell/http_client.h"
#include "test_env.h"

namespace tellowisp {
namespace {

using testing_support::LoopbackServer;
using testing_support::TempDataFolder;
using Reply = LoopbackServer::Reply;

constexpr int64_t march_14_2025 = 1'741'953'600;  // 2025-03-14 12:00 UTC

// Settings whose only non-default fields are the ones that gate a report (share_usage) or travel
// in it (language and mode).
Settings settings_with(bool share, std::string language = "fr",
                       DictationMode mode = DictationMode::transcribe) {
  Settings s;
  s.share_usage = share;
  s.language = std::move(language);
  s.mode = mode;
  return s;
}

std::vector<std::string> months_of(const std::vector<UsageReport>& reports) {
  std::vector<std::string> out;
  for (const auto& r : reports) out.push_back(r.month);
  return out;
}

// ---- Which months are due ----------------------------------------------------------------

struct DueCase {
  const char* name;
  bool share;
  // The UTC date of the last fully accepted run as "YYYY-MM-DD", or nullopt when no run has been
  // accepted yet.
  std::optional<std::string> last_sent;
  // Month keys stored in usage.json. Each gets the same nonzero counters, since only the keys
  // matter to reports_due.
  std::vector<std::string> recorded;
  std::vector<std::string> due;
};

class ReportsDue : public testing::TestWithParam<DueCase> {};

// Calls reports_due with today fixed at 2025-03-14 and compares only the month keys of the result,
// in order.
TEST_P(ReportsDue, PicksTheMonthsToSend) {
  const auto& c = GetParam();
  Usage usage;
  usage.last_sent = c.last_sent;
  for (const auto& key : c.recorded) usage.months.push_back({key, 1, 2, 3, 4, 5});
  const auto due = reports_due(usage, c.share, "2025-03-14", "id-1", settings_with(c.share), "9.9");
  EXPECT_EQ(months_of(due), c.due);
}

// Nothing is due with sharing off or when last_sent is today. Otherwise the current month is due
// even if unrecorded, and it comes last. The month of last_sent is sent first when it is recorded
// and earlier: 2024-12-01 gives 2024-12 then 2025-03, skipping the two recorded months between. A
// last_sent in this month, in the future or in an unrecorded month adds nothing, and "2025" is
// matched as it stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportsDue,
    testing::Values(
        DueCase{"SharingOff", false, std::nullopt, {"2025-03"}, {}},
        DueCase{"AlreadySentToday", true, "2025-03-14", {"2025-03"}, {}},
        DueCase{"NeverSent", true, std::nullopt, {}, {"2025-03"}},
        DueCase{"EarlierDayOfThisMonth", true, "2025-03-02", {"2025-03", "2025-02"}, {"2025-03"}},
        DueCase{"PreviousMonthRecorded",
                true,
                "2025-02-27",
                {"2025-03", "2025-02"},
                {"2025-02", "2025-03"}},
        DueCase{"ThreeMonthsBack",
                true,
                "2024-12-01",
                {"2025-03", "2025-02", "2025-01", "2024-12"},
                {"2024-12", "2025-03"}},
        DueCase{"EarlierMonthNotRecorded", true, "2025-01-10", {"2025-03", "2025-02"}, {"2025-03"}},
        DueCase{"LaterThanToday", true, "2025-04-02", {"2025-04", "2025-03"}, {"2025-03"}},
        DueCase{"ShortLastSent", true, "2025", {"2025"}, {"2025", "2025-03"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The counters come from the matching month, and language and mode come from the settings passed
// in. The JSON keys follow the order of this expectation. A month with no entry gives all-zero
// counters.
TEST(BuildUsageReport, TakesTheMonthAndTheSettingsOfNow) {
  const std::vector<Month> months = {{"2025-03", 3, 30, 9000, 30000, 10000}};
  const auto settings = settings_with(true, "de", DictationMode::translate);
  const UsageReport report = build_usage_report(months, "abc", "2025-03", settings, "0.2.2");
  EXPECT_EQ(usage_report_json(report),
            R"({"install_id":"abc","month":"2025-03","dictations":3,"words":30,)"
            R"("spoken_ms":9000,"billed_transcribe_ms":30000,"billed_translate_ms":10000,)"
            R"("version":"0.2.2","os":"linux","language":"de","mode":"translate"})");
  const UsageReport empty = build_usage_report(months, "abc", "2025-02", settings, "0.2.2");
  EXPECT_EQ(empty.dictations + empty.words + empty.spoken_ms + empty.billed_transcribe_ms +
                empty.billed_translate_ms,
            0u);
}

// The version-4 layout: a lower-case hex 4 as version digit and 8, 9, a or b as variant digit. Two
// calls giving different ids shows the id is not a constant.
TEST(NewInstallId, IsALowerCaseVersion4Uuid) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const std::string a = new_install_id(), b = new_install_id();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

// The same "0.2.2" appears in the report expectations below, so they change together.
TEST(PackageVersion, IsTheBuildsVersion) {
  EXPECT_EQ(package_version(), "0.2.2");
}

// ---- The installation id and the preview ---------------------------------------------------

class ReportFiles : public testing::Test {
 protected:
  TempDataFolder data;
  // Every test in the fixture sees 2025-03-14 as today: month keys are 2025-03 and a run sets
  // last_sent to 2025-03-14.
  ScopedClock clock = ScopedClock::at_unix_seconds(march_14_2025);
};

// ensure_install_id returns the usage record together with the id and saves them, so a reload and
// a second call both give the same id. An existing id gets no format check.
TEST_F(ReportFiles, TheIdIsMadeOnceAndKept) {
  const auto [usage, id] = ensure_install_id();
  EXPECT_EQ(usage.install_id, id);
  EXPECT_EQ(load_usage().install_id, id);
  EXPECT_EQ(ensure_install_id().second, id);

  data.write("usage.json", R"({"install_id":"Not A UUID","months":[]})");
  EXPECT_EQ(ensure_install_id().second, "Not A UUID");  // used as it is
}

// The preview builds the current month's report with sharing off too, and saves a new install id
// if there is none. "deux mots" counts as two words and the language comes from the saved
// settings.
TEST_F(ReportFiles, ThePreviewMakesTheIdEvenWithSharingOff) {
  ASSERT_TRUE(save_settings(settings_with(false, "en")).has_value());
  record_usage(DictationMode::transcribe, 4000, "deux mots");
  const UsageReport report = usage_report_preview();
  EXPECT_EQ(report.install_id, load_usage().install_id.value_or("(none)"));
  EXPECT_EQ(report.month, "2025-03");
  EXPECT_EQ(report.dictations, 1u);
  EXPECT_EQ(report.words, 2u);
  EXPECT_EQ(report.language, "en");
  EXPECT_EQ(report.version, "0.2.2");
  EXPECT_EQ(load_usage().months.size(), 1u);  // the counts are kept when the id is added
}

// ---- Report runs against a loopback server -------------------------------------------------

class ReportRun : public ReportFiles {
 protected:
  // The loopback server is reached directly, whatever proxy the machine names.
  testing_support::ScopedEnv no_proxy{"no_proxy", "127.0.0.1,localhost"};
  // Both the lower- and upper-case names are set, so a proxy named under either spelling is
  // bypassed for the loopback address.
  testing_support::ScopedEnv no_proxy_upper{"NO_PROXY", "127.0.0.1,localhost"};

  // The ASSERT ends only this helper, not the calling test, if the save fails.
  void share(bool on, std::string language = "fr", DictationMode mode = DictationMode::transcribe) {
    ASSERT_TRUE(save_settings(settings_with(on, std::move(language), mode)).has_value());
  }
  // usage.json with two recorded months and a last report sent in February.
  void sent_in_february() {
    // A run from this state has two reports due: 2025-02 first (7 dictations), then 2025-03 (2
    // dictations).
    Usage usage;
    usage.install_id = "11111111-2222-4333-8444-555555555555";
    usage.last_sent = "2025-02-20";
    usage.months = {{"2025-03", 2, 4, 5000, 20000, 0}, {"2025-02", 7, 70, 7000, 70000, 0}};
    ASSERT_TRUE(save_usage(usage).has_value());
  }
  // Runs a report to its end on a client of its own and gives what it wrote to standard error.
  static std::string run(const std::string& url) {
    // The client runs its tasks inline. The promise is fulfilled by the run's completion callback,
    // and waiting on it keeps the whole run inside the captured region. The inner scope destroys
    // the client before capture stops.
    testing::internal::CaptureStderr();
    {
      shell::HttpClient client([](std::function<void()> task) { task(); });
      std::promise<void> ended;
      send_usage_report(report_transport(client), url, [&] { ended.set_value(); });
      ended.get_future().wait();
    }
    return testing::internal::GetCapturedStderr();
  }
  static std::string run(const LoopbackServer& server) { return run(server.url()); }
};

// With sharing off a run makes no request and creates no usage.json, so not even an install id is
// made.
TEST_F(ReportRun, SharingOffSendsAndWritesNothing) {
  share(false);
  LoopbackServer server({});
  EXPECT_EQ(run(server), "");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(data.read("usage.json").has_value());
}

// The first run makes an install id and posts the current month once, as JSON to
// /api/tellowisp/usage with no authorization header, with zero counters since nothing was
// recorded. It then sets last_sent to today.
TEST_F(ReportRun, FirstRunSendsTheCurrentMonthOnceThatDay) {
  share(true, "de", DictationMode::translate);
  LoopbackServer server({});
  EXPECT_EQ(run(server), "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  const Usage usage = load_usage();
  ASSERT_TRUE(usage.install_id.has_value());
  EXPECT_EQ(usage.last_sent, "2025-03-14");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/api/tellowisp/usage");
  EXPECT_EQ(r.headers.at("content-type"), "application/json");
  EXPECT_EQ(r.headers.at("accept"), "*/*");
  EXPECT_FALSE(r.headers.contains("authorization"));
  EXPECT_EQ(r.body, R"({"install_id":")" + *usage.install_id +
                        R"(","month":"2025-03","dictations":0,"words":0,"spoken_ms":0,)"
                        R"("billed_transcribe_ms":0,"billed_translate_ms":0,"version":"0.2.2",)"
                        R"("os":"linux","language":"de","mode":"translate"})");

  EXPECT_EQ(run(server), "");  // same UTC day: nothing more
  EXPECT_EQ(server.requests().size(), 1u);
}

// Each status in the range is a success: both due months go out, one reply each, and last_sent
// moves to today. sent_in_february rewrites usage.json before each status so every round starts
// with two reports due.
TEST_F(ReportRun, AnyStatusFrom200To299IsAccepted) {
  share(true);
  for (int status : {200, 204, 299}) {
    sent_in_february();
    LoopbackServer server({{status}, {status}});
    EXPECT_EQ(run(server), "") << status;
    EXPECT_EQ(server.requests().size(), 2u) << status;
    EXPECT_EQ(load_usage().last_sent, "2025-03-14") << status;
  }
}

// Acceptance is decided by the status alone. A 100 KiB body, past 64 KiB, or a body that never
// finishes still counts, and the run ends without logging. Saving Usage{} clears last_sent between
// cases.
TEST_F(ReportRun, AnAcceptedStatusCountsWhateverBodyFollowsIt) {
  share(true);
  const struct {
    const char* name;
    Reply reply;
  } cases[] = {
      {"a body over 64 KiB", {.body = std::string(100 << 10, 'x')}},
      {"a body sent slowly, never finished", {.body = "{", .body_never_ends = true}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(save_usage(Usage{}).has_value());
    LoopbackServer server({c.reply});
    EXPECT_EQ(run(server), "") << c.name;
    EXPECT_EQ(load_usage().last_sent, "2025-03-14") << c.name;
    EXPECT_EQ(run(server), "") << c.name;
    EXPECT_EQ(server.requests().size(), 1u) << c.name << ": sent again the same day";
  }
}

// Any status outside 200-299, a redirect included, is a refusal. The line gives the status and its
// standard reason phrase, or "<unknown status code>" for 599, and never the body "Oops". The run
// stops at the first refused month and last_sent keeps its February date.
TEST_F(ReportRun, ARefusalEndsTheRunWithTheStandardPhrase) {
  share(true);
  const struct {
    int status;
    const char* line;
  } cases[] = {
      {500, "[usage] anonymous report not sent: HTTP 500 Internal Server Error\n"},
      {503, "[usage] anonymous report not sent: HTTP 503 Service Unavailable\n"},
      {302, "[usage] anonymous report not sent: HTTP 302 Found\n"},
      {599, "[usage] anonymous report not sent: HTTP 599 <unknown status code>\n"},
  };
  for (const auto& c : cases) {
    sent_in_february();
    LoopbackServer server({{c.status, "Oops"}});
    EXPECT_EQ(run(server), c.line);
    EXPECT_EQ(server.requests().size(), 1u) << "the second report is not sent";
    EXPECT_EQ(load_usage().last_sent, "2025-02-20");
  }
}

// A month accepted before a later refusal is not remembered: last_sent stays in February, so the
// next run posts 2025-02 again before 2025-03 and only then records today. Sending removes no
// recorded month.
TEST_F(ReportRun, AcceptedThenRefusedSendsBothAgainNextTime) {
  share(true);
  sent_in_february();
  {
    LoopbackServer server({{200}, {500}});
    EXPECT_EQ(run(server), "[usage] anonymous report not sent: HTTP 500 Internal Server Error\n");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find(R"("month":"2025-02","dictations":7)"), std::string::npos);
    EXPECT_NE(requests[1].body.find(R"("month":"2025-03","dictations":2)"), std::string::npos);
    EXPECT_EQ(load_usage().last_sent, "2025-02-20");
  }
  LoopbackServer server({});
  EXPECT_EQ(run(server), "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find(R"("month":"2025-02")"), std::string::npos);
  EXPECT_EQ(load_usage().last_sent, "2025-03-14");
  EXPECT_EQ(load_usage().months.size(), 2u);
}

// Once `gone` is destroyed nothing listens at its url. The log carries the client's own error text
// after the prefix, whatever its wording, and last_sent stays unset.
TEST_F(ReportRun, NoServerListeningFailsWithTheClientsText) {
  share(true);
  std::string url;
  {
    LoopbackServer gone({});
    url = gone.url();
  }
  const std::string logged = run(url);
  EXPECT_TRUE(logged.starts_with("[usage] anonymous report not sent: ")) << logged;
  EXPECT_GT(logged.size(), std::string("[usage] anonymous report not sent: \n").size());
  EXPECT_FALSE(load_usage().last_sent.has_value());
}

TEST_F(ReportRun, AnEndpointOutsideTheAddressRuleIsNeverAsked) {
  share(true);
  for (const char* url :
       {"http://reports.example.org/api", "http://127.0.0.1@reports.example.org/api"}) {
    EXPECT_EQ(run(url),
              std::string("[usage] anonymous report not sent: the address ") + url +
                  " is refused: plain http is allowed only to this machine (127.0.0.1, ::1, "
                  "localhost); use https\n");
  }
  EXPECT_FALSE(load_usage().last_sent.has_value());
}

// The server accepts the request and never replies, and the run must give up after about ten
// seconds and log "timed out". At least 9.9 s leaves slack for clock rounding, and under 30 s
// bounds it.
TEST_F(ReportRun, AServerThatNeverAnswersTimesOutAfterTenSeconds) {
  share(true);
  LoopbackServer server({Reply{.never_answer = true}});
  const auto start = std::chrono::steady_clock::now();
  const std::string logged = run(server);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(logged.starts_with("[usage] anonymous report not sent: ")) << logged;
  EXPECT_NE(logged.find("timed out"), std::string::npos) << logged;
  EXPECT_GE(waited, std::chrono::milliseconds(9900));
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_FALSE(load_usage().last_sent.has_value());
}

// With https_proxy pointing at the loopback server, the client opens its tunnel with CONNECT to
// the host on port 443. A 200 followed by a close must end as not sent, and last_sent stays unset.
TEST_F(ReportRun, AProxyThatOnlyAnswersConnectMeansNotSent) {
  share(true);
  // Answers the CONNECT with 200 and closes: the report never reached the server.
  LoopbackServer proxy({{200, "Connection established"}});
  testing_support::ScopedEnv https_proxy{"https_proxy", proxy.url("")};
  testing_support::ScopedEnv https_proxy_upper{"HTTPS_PROXY", proxy.url("")};
  const std::string logged = run("https://reports.example.test/api/tellowisp/usage");
  EXPECT_TRUE(logged.starts_with("[usage] anonymous report not sent: ")) << logged;
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  EXPECT_EQ(requests[0].target, "reports.example.test:443");
  EXPECT_FALSE(load_usage().last_sent.has_value());
}

// send_usage_report takes any PostReport callable. The first run's post stores its answer callback
// instead of sending, so that run stays in flight. Three more runs started meanwhile must neither
// end nor post. Once the stored answer reports failure, they complete with a single post between
// them, all four completion callbacks fire, and only the first run's failure is logged.
TEST_F(ReportRun, RunsAskedForWhileOneIsSendingWaitWithoutAThreadAndRunAfterIt) {
  share(true);
  LoopbackServer server({});
  shell::HttpClient client([](std::function<void()> task) { task(); });
  // The first run's answer is held back until the others have been asked for.
  std::vector<ReportAnswer> held;
  std::mutex mutex;
  PostReport held_post = [&](const std::string&, std::string, ReportAnswer answered) {
    std::lock_guard lock(mutex);
    held.push_back(std::move(answered));
  };
  std::atomic<int> ended{0};
  testing::internal::CaptureStderr();
  send_usage_report(held_post, server.url(), [&] { ++ended; });
  for (int i = 0; i < 3; ++i)
    send_usage_report(report_transport(client), server.url(), [&] { ++ended; });
  EXPECT_EQ(ended, 0) << "the later runs wait for the first";
  EXPECT_TRUE(server.requests().empty());
  ASSERT_EQ(held.size(), 1u);
  held[0](fail("cut"));  // the first run fails: the waiting ones, as one run, send
  // Polls for up to 5 s in 10 ms steps, because the waiting runs end on the client's work, not on
  // this thread.
  for (int i = 0; i < 500 && ended < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(ended, 4);
  EXPECT_EQ(logged, "[usage] anonymous report not sent: cut\n");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(load_usage().last_sent, "2025-03-14");
}

}  // namespace
}  // namespace tellowisp
