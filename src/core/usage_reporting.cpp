#include "core/usage_reporting.h"

#include <chrono>

#include "shell/app.h"
#include "shell/http_client.h"
#include "shell/test_hooks.h"

namespace tellowisp {
namespace {

// From the start of each request until its answer's status and headers have arrived.
constexpr auto kReportLimit = std::chrono::seconds(10);

}  // namespace

std::string usage_report_endpoint() {
  return shell::test_hook("TELLOWISP_REPORT_URL").value_or(std::string(report_endpoint()));
}

PostReport report_transport(shell::HttpClient& client) {
  return [&client](const std::string& url, std::string body, ReportAnswer answered) {
    shell::HttpRequest request;
    request.method = shell::HttpRequest::Method::post;
    request.url = url;
    request.headers = {"Content-Type: application/json"};
    request.body = std::move(body);
    // Only the status is used: whatever body comes with it is neither waited for nor read.
    request.status_only = true;
    request.limits.total = kReportLimit;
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
