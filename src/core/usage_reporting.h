#pragma once

#include <functional>
#include <string>

#include "records/usage_report.h"

namespace tellowisp::shell {
class App;
class HttpClient;
}  // namespace tellowisp::shell

namespace tellowisp {

// The usage report's POSTs on `client`: 10 s for each, from its start until the answer has
// arrived; an answer body over 64 KiB fails the request.
PostReport report_transport(shell::HttpClient& client);

// A report run on the run's HTTP client, to `endpoint`; returns at once.
void start_usage_report(shell::App& app, std::string endpoint = std::string(report_endpoint()),
                        std::function<void()> done = {});

// Once usage_report_delay has passed (a main-loop timer: no thread waits), a report run.
void schedule_startup_report(shell::App& app,
                             std::string endpoint = std::string(report_endpoint()));

}  // namespace tellowisp
