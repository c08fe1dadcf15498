#pragma once

#include <functional>
#include <string>

#include "records/usage_report.h"

namespace tellowisp::shell {
class App;
class HttpClient;
}  // namespace tellowisp::shell

namespace tellowisp {

// The usage report's POSTs on `client`: each is judged on its status, 10 s at most from its
// start until the status and headers have arrived; the answer's body is never read.
PostReport report_transport(shell::HttpClient& client);

// The report endpoint: the build's, or TELLOWISP_REPORT_URL in a build that honours test hooks.
std::string usage_report_endpoint();

// A report run on the run's HTTP client, to `endpoint`; returns at once.
void start_usage_report(shell::App& app, std::string endpoint = usage_report_endpoint(),
                        std::function<void()> done = {});

// Once usage_report_delay has passed (a main-loop timer: no thread waits), a report run.
void schedule_startup_report(shell::App& app, std::string endpoint = usage_report_endpoint());

}  // namespace tellowisp
