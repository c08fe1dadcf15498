#include "core/usage_reporting.h"

#include <chrono>

#include "shell/app.h"
#include "shell/http_client.h"

namespace tellowisp {
namespace {

constexpr auto kReportLimit = std::chrono::seconds(10);
// The server answers a status; whatever body comes with it is not used.
constexpr std::size_t kMaxReportAnswer = 64 * 1024;

}  // namespace

PostReport report_transport(shell::HttpClient& client) {
  return [&client](const std::string& url, std::string body, ReportAnswer answered) {
    shell::HttpRequest request;
    request.method = shell::HttpRequest::Method::post;
    request.url = url;
    request.headers = {"Content-Type: application/json"};
    request.body = std::move(body);
    request.limits.total = kReportLimit;
    request.limits.max_body = kMaxReportAnswer;
    client.send(std::move(request),
                [answered = std::move(answered)](Result<shell::HttpResponse> reply) {
                  if (!reply) return answered(fail(reply.error()));
                  answered(reply->status);
                });
  };
}

void start_usage_report(shell::App& app, std::string endpoint, std::function<void()> done) {
  send_usage_report(report_transport(shell::http_client(app)), std::move(endpoint),
                    std::move(done));
}

void schedule_startup_report(shell::App& app, std::string endpoint) {
  app.run_after(usage_report_delay, [&app, endpoint = std::move(endpoint)] {
    // The records are read on a worker, not in the main loop.
    app.spawn([&app, endpoint] { start_usage_report(app, endpoint); });
  });
}

}  // namespace tellowisp
