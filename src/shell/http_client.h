#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.h"

namespace tellowisp::shell {

class App;

// The waits of one request. Every one is optional; a request with none waits as long as the
// server keeps the connection open.
struct HttpLimits {
  std::optional<std::chrono::milliseconds> connect;
  // While the request's body is being sent: fewer than `upload_min_bytes` over any
  // `upload_window` fails it, so a dead link fails quickly and a slow one still gets through.
  std::uint64_t upload_min_bytes = 0;
  std::chrono::milliseconds upload_window{0};
  // Counted from the end of the upload (from the start for a request without a body).
  std::optional<std::chrono::milliseconds> answer;
  // The whole exchange, connection included.
  std::optional<std::chrono::milliseconds> total;
  // libcurl's own low-speed limit over the whole transfer (a download that crawls or stalls).
  std::uint64_t transfer_min_bytes_per_second = 0;
  std::chrono::seconds transfer_window{0};
  // A longer answer body fails the request and the transfer is cut. A request whose body goes
  // to `on_body` is also refused as soon as the answer announces a longer one.
  std::size_t max_body = 1 << 20;
};

// One part of a multipart/form-data body.
struct HttpFormPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> type;
  // When not empty, sent in place of `data` from where it lies: the request owns it until the
  // transfer ends, so that a large file is never copied into the form.
  std::vector<std::uint8_t> bytes = {};
};

struct HttpRequest {
  enum class Method { get, head, post };
  Method method = Method::get;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; a value with a line break is refused
  std::string body;                  // POST body when `form` is empty
  std::vector<HttpFormPart> form;    // when not empty: a multipart POST of these parts
  // Protocols allowed for the request ("http,https", "https"), and for redirects (empty: the
  // same).
  std::string protocols = "http,https";
  std::string redirect_protocols;
  bool follow_redirects = false;
  // The answer is its status alone: the request ends as soon as the final status line and
  // headers have arrived; the body is neither read nor limited, and `limits` run until then.
  bool status_only = false;
  HttpLimits limits;
  // Bytes of the answer body as they arrive, and the announced length (0 when unknown).
  // Called on the network thread: keep it short.
  std::function<void(std::uint64_t chunk, std::uint64_t total)> on_body_progress;
  // When set, the answer body is handed here as it arrives instead of being kept in
  // HttpResponse::body, so that a large download takes no memory of its own. A failure cuts the
  // transfer and fails the request with its text. Called on the network thread.
  std::function<Result<void>(std::string_view chunk)> on_body;
};

struct HttpResponse {
  long status = 0;  // the server's final status; a proxy's CONNECT answer never counts
  std::string body;
};

using HttpCompletion = std::function<void(Result<HttpResponse>)>;

// One asynchronous HTTP client: libcurl's multi interface driven by one network thread of its
// own. The thread, rather than the GLib main loop, so that the same client runs in unit tests
// without a main loop and transfers never wait behind window work. Transfers share the client's
// connection cache, so a later request to the same host reuses a warm connection.
//
// Completions never run on the network thread: each is handed to `dispatch` (the app's worker
// pool), so a slow one cannot stall other transfers. Every member may be called from any thread.
class HttpClient {
 public:
  using Dispatch = std::function<void(std::function<void()>)>;
  struct Options {
    std::string ca_file;  // trust this certificate authority file instead of the system's
  };

  explicit HttpClient(Dispatch dispatch, Options options = {});
  ~HttpClient();  // shutdown()
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts the request; `done` gets the answer or a failure text (the client's, one of the
  // limits', or check_address's for an address it refuses, which gets no byte), exactly once.
  // A loopback address is never reached through a proxy; any other goes through the proxies
  // the environment names, as libcurl reads them.
  void send(HttpRequest request, HttpCompletion done);

  // Opens the connection to the origin of `url`, or checks that the cached one is still alive,
  // with a body-less HEAD request whose answer is ignored; bounded by `connect` and `answer`.
  void warm(const std::string& url, std::chrono::milliseconds connect,
            std::chrono::milliseconds answer);

  // Stops the network thread. Transfers still running are cut, and they and any request sent
  // later complete with a failure: nothing waits for good on a client that has gone.
  void shutdown();

  // Transfers started and not yet completed (for tests and benches).
  std::size_t in_flight() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The run's client, kept in the app's state registry and made at the first call; its
// completions run on the app's worker pool.
HttpClient& http_client(App& app);
// The run's client if it has been made, else null.
HttpClient* existing_http_client(App& app);

// The failure of a request whose answer body passed `max_body`.
std::string too_large_text(std::size_t max_body);

// `text` cut to at most `max_bytes` bytes at a character boundary, with "…" when cut: a failure
// text meant for a person stays readable whatever a server sent.
std::string readable_text(std::string text, std::size_t max_bytes = 1000);

}  // namespace tellowisp::shell
