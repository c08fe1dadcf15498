#include "shell/http_client.h"

#include <curl/curl.h>
#ifdef __linux__
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <list>
#include <mutex>
#include <span>
#include <thread>

#include "shell/address_policy.h"
#include "shell/app.h"
#include "shell/guarded.h"
#include "shell/test_hooks.h"

namespace tellowisp::shell {
namespace {

using Clock = std::chrono::steady_clock;

// With no transfer, the network thread sleeps until a request (curl_multi_wakeup) or one of
// libcurl's own timers wakes it; with some, until the next of its own limits falls due.
constexpr int kIdleWaitMs = std::numeric_limits<int>::max();
// Connections stay in the cache for reuse at least this long: a recording of up to two minutes
// lies between a warm-up and its request, longer than libcurl's default of 118 s.
constexpr long kConnectionMaxAgeSeconds = 300;
constexpr const char* kShutDown = "the HTTP client has shut down";

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

long as_ms(std::chrono::milliseconds d) {
  return static_cast<long>(d.count());
}

// A file part read where it lies in the request (HttpFormPart::bytes).
struct PartReader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;

  static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* arg) {
    auto* r = static_cast<PartReader*>(arg);
    const std::size_t n = std::min(size * count, r->bytes.size() - r->at);
    std::memcpy(buffer, r->bytes.data() + r->at, n);
    r->at += n;
    return n;
  }
  // libcurl rewinds a body to send it again (a reused connection that turned out closed).
  static int seek(void* arg, curl_off_t offset, int origin) {
    auto* r = static_cast<PartReader*>(arg);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > r->bytes.size())
      return CURL_SEEKFUNC_FAIL;
    r->at = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
};

struct Transfer {
  HttpRequest request;
  std::deque<PartReader> part_readers;  // their addresses stay: libcurl holds them
  HttpCompletion done;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_mime* mime = nullptr;
  std::string body;
  std::uint64_t received = 0;
  char error[CURL_ERROR_SIZE] = {};
  std::optional<std::string> failure;  // a reason of our own to cut the transfer
  std::optional<long> status_at_head;  // a status-only request's answer, once its head is in
  Clock::time_point started = Clock::now();
  std::optional<Clock::time_point> upload_ended;
  curl_off_t uploaded = 0, upload_total = 0;
  Clock::time_point window_start = started;
  curl_off_t window_uploaded = 0;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (mime) curl_mime_free(mime);
    if (headers) curl_slist_free_all(headers);
  }

  bool sends_body() const { return request.method == HttpRequest::Method::post; }
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->received + n > t->request.limits.max_body) {
    t->failure = too_large_text(t->request.limits.max_body);
    return 0;  // cuts the transfer
  }
  t->received += n;
  if (!t->request.on_body) {
    t->body.append(data, n);
  } else if (auto taken = t->request.on_body({data, n}); !taken) {
    t->failure = taken.error();
    return 0;
  }
  if (t->request.on_body_progress) {
    curl_off_t total = 0;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    t->request.on_body_progress(n, total > 0 ? static_cast<std::uint64_t>(total) : 0);
  }
  return n;
}

// A status-only request ends at the blank line that closes the final answer's head: nothing of
// the body is waited for. Interim (1xx) answers go by.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (!t->request.status_only || (line != "\r\n" && line != "\n")) return line.size();
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return line.size();
  t->status_at_head = status;
  return 0;  // cuts the transfer
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  t->uploaded = ulnow;
  t->upload_total = ultotal;
  // The answer's wait starts here, not at the network thread's next look.
  if (!t->upload_ended && ultotal > 0 && ulnow >= ultotal) t->upload_ended = Clock::now();
  return 0;
}

// The limits libcurl does not keep itself: a failure text once one is passed.
std::optional<std::string> passed_limit(Transfer& t, Clock::time_point now) {
  const HttpLimits& limits = t.request.limits;
  if (!t.upload_ended && t.upload_total > 0 && t.uploaded >= t.upload_total) t.upload_ended = now;
  if (!t.upload_ended && limits.upload_min_bytes > 0 && limits.upload_window.count() > 0 &&
      now - t.window_start >= limits.upload_window) {
    if (static_cast<std::uint64_t>(t.uploaded - t.window_uploaded) < limits.upload_min_bytes)
      return "Operation too slow. Less than " + std::to_string(limits.upload_min_bytes) +
             " bytes sent in the last " +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::seconds>(limits.upload_window).count()) +
             " seconds";
    t.window_start = now;
    t.window_uploaded = t.uploaded;
  }
  if (t.upload_ended && limits.answer && now - *t.upload_ended > *limits.answer)
    return "Operation timed out: no answer within " +
           std::to_string(
               std::chrono::duration_cast<std::chrono::seconds>(*limits.answer).count()) +
           " seconds after the upload";
  return std::nullopt;
}

// When the next of the limits that passed_limit keeps falls due, if any.
std::optional<Clock::time_point> next_limit(const Transfer& t) {
  const HttpLimits& limits = t.request.limits;
  std::optional<Clock::time_point> due;
  const auto sooner = [&due](Clock::time_point at) { due = due ? std::min(*due, at) : at; };
  if (!t.upload_ended && limits.upload_min_bytes > 0 && limits.upload_window.count() > 0)
    sooner(t.window_start + limits.upload_window);
  if (t.upload_ended && limits.answer) sooner(*t.upload_ended + *limits.answer);
  return due;
}

Result<void> configure(Transfer& t, CURLSH* share, const HttpClient::Options& options) {
  const HttpRequest& r = t.request;
  // The one rule for every request, whoever makes it: a refused address gets no byte.
  if (auto allowed = check_address(r.url); !allowed) return fail(allowed.error());
  for (const std::string& h : r.headers)
    if (h.find_first_of("\r\n") != std::string::npos) return fail("invalid HTTP header value");
  t.easy = curl_easy_init();
  if (!t.easy) return fail("failed to initialise the HTTP client");
  CURL* h = t.easy;
  curl_easy_setopt(h, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(h, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, r.protocols.c_str());
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                   (r.redirect_protocols.empty() ? r.protocols : r.redirect_protocols).c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kConnectionMaxAgeSeconds);
  curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
  // A proxy's "200 Connection established" is no answer of the server's.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // This machine's own services are never reached through a proxy: plain http is allowed to
  // them alone, and through a proxy it would hand the request, key included, to another host.
  if (is_loopback_url(r.url)) curl_easy_setopt(h, CURLOPT_PROXY, "");
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // libcurl refuses an announced length over this before the body comes.
  if (r.on_body)
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.limits.max_body));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  const HttpLimits& l = r.limits;
  if (l.connect) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, as_ms(*l.connect));
  if (l.total) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, as_ms(*l.total));
  if (l.transfer_min_bytes_per_second > 0 && l.transfer_window.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(l.transfer_min_bytes_per_second));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(l.transfer_window.count()));
  }

  for (const std::string& header : r.headers)
    t.headers = curl_slist_append(t.headers, header.c_str());
  if (t.headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headers);

  switch (r.method) {
    case HttpRequest::Method::get:
      break;
    case HttpRequest::Method::head:
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      break;
    case HttpRequest::Method::post:
      if (r.form.empty()) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
        break;
      }
      t.mime = curl_mime_init(h);
      for (const HttpFormPart& p : r.form) {
        curl_mimepart* part = curl_mime_addpart(t.mime);
        curl_mime_name(part, p.name.c_str());
        if (p.bytes.empty()) {
          curl_mime_data(part, p.data.data(), p.data.size());
        } else {
          PartReader& reader = t.part_readers.emplace_back(PartReader{p.bytes});
          curl_mime_data_cb(part, static_cast<curl_off_t>(p.bytes.size()), PartReader::read,
                            PartReader::seek, nullptr, &reader);
        }
        if (p.filename) curl_mime_filename(part, p.filename->c_str());
        if (p.type) curl_mime_type(part, p.type->c_str());
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, t.mime);
      break;
  }
  // Nothing to send: the wait for the answer starts at once.
  if (!t.sends_body() || (r.form.empty() && r.body.empty())) t.upload_ended = t.started;
  return {};
}

Result<HttpResponse> outcome(Transfer& t, CURLcode code) {
  if (t.status_at_head) return HttpResponse{*t.status_at_head, {}};
  if (t.failure) return fail(*t.failure);
  if (code == CURLE_FILESIZE_EXCEEDED) return fail(too_large_text(t.request.limits.max_body));
  if (code != CURLE_OK)
    return fail(t.error[0] ? std::string(t.error) : std::string(curl_easy_strerror(code)));
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status == 0) return fail("the server sent no answer");
  return HttpResponse{status, std::move(t.body)};
}

}  // namespace

struct HttpClient::Impl {
  Dispatch dispatch;
  Options options;
  CURLM* multi = nullptr;
  CURLSH* share = nullptr;
  std::thread thread;

  mutable std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  std::size_t in_flight = 0;
  bool stopping = false;

  std::list<std::unique_ptr<Transfer>> active;  // network thread only

  void complete(std::unique_ptr<Transfer> t, Result<HttpResponse> result) {
    HttpCompletion done = std::move(t->done);
    t.reset();
    {
      std::lock_guard lock(mutex);
      --in_flight;
    }
    if (!done) return;
    dispatch([done = std::move(done), result = std::move(result)]() mutable {
      run_guarded("http", [&] { done(std::move(result)); });
    });
  }

  void start_incoming() {
    std::deque<std::unique_ptr<Transfer>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(incoming);
    }
    for (auto& t : batch) {
      if (auto ok = configure(*t, share, options); !ok) {
        complete(std::move(t), fail(ok.error()));
        continue;
      }
      curl_multi_add_handle(multi, t->easy);
      active.push_back(std::move(t));
    }
  }

  void finish(std::list<std::unique_ptr<Transfer>>::iterator it, Result<HttpResponse> result) {
    std::unique_ptr<Transfer> t = std::move(*it);
    active.erase(it);
    curl_multi_remove_handle(multi, t->easy);
    complete(std::move(t), std::move(result));
  }

  void collect_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      for (auto it = active.begin(); it != active.end(); ++it) {
        if ((*it)->easy != msg->easy_handle) continue;
        Result<HttpResponse> result = outcome(**it, msg->data.result);
        finish(it, std::move(result));
        break;
      }
    }
  }

  // Ends the transfers past a limit of their own; gives how long the thread may then sleep.
  int check_limits() {
    const auto now = Clock::now();
    std::optional<Clock::time_point> due;
    for (auto it = active.begin(); it != active.end();) {
      auto next = std::next(it);
      if (auto text = passed_limit(**it, now)) {
        finish(it, fail(*text));
      } else if (auto at = next_limit(**it)) {
        due = due ? std::min(*due, *at) : *at;
      }
      it = next;
    }
    if (!due) return kIdleWaitMs;
    // Rounded up, so that the thread wakes at the limit and not just before it.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, kIdleWaitMs));
  }

  void run() {
#ifdef __linux__
    // Named, so that its wake-ups can be told apart from the other threads'.
    pthread_setname_np(pthread_self(), "tellowisp-http");
#endif
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
      }
      start_incoming();
      int running = 0;
      curl_multi_perform(multi, &running);
      collect_done();
      // libcurl shortens the wait to its own next timer (connect, its low-speed limit...).
      curl_multi_poll(multi, nullptr, 0, check_limits(), nullptr);
    }
    // Cut what is left; each still hears of it, so that nothing waits for good.
    for (auto& t : active) curl_multi_remove_handle(multi, t->easy);
    std::list<std::unique_ptr<Transfer>> left;
    left.swap(active);
    {
      std::lock_guard lock(mutex);
      for (auto& t : incoming) left.push_back(std::move(t));
      incoming.clear();
    }
    for (auto& t : left) complete(std::move(t), fail(kShutDown));
  }
};

HttpClient::HttpClient(Dispatch dispatch, Options options) : impl_(std::make_unique<Impl>()) {
  global_init_once();
  impl_->dispatch = std::move(dispatch);
  impl_->options = std::move(options);
  impl_->multi = curl_multi_init();
  impl_->share = curl_share_init();
  // One thread uses the share, so it needs no lock functions.
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpClient::~HttpClient() {
  shutdown();
  curl_multi_cleanup(impl_->multi);
  curl_share_cleanup(impl_->share);
}

void HttpClient::shutdown() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping && !impl_->thread.joinable()) return;
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi);
  if (!impl_->thread.joinable()) return;
  if (impl_->thread.get_id() == std::this_thread::get_id())
    impl_->thread.detach();
  else
    impl_->thread.join();
}

void HttpClient::send(HttpRequest request, HttpCompletion done) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->done = std::move(done);
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->in_flight;
    if (!impl_->stopping) {
      impl_->incoming.push_back(std::move(t));
      t = nullptr;
    }
  }
  if (t) return impl_->complete(std::move(t), fail(kShutDown));
  curl_multi_wakeup(impl_->multi);
}

void HttpClient::warm(const std::string& url, std::chrono::milliseconds connect,
                      std::chrono::milliseconds answer) {
  HttpRequest r;
  r.method = HttpRequest::Method::head;
  r.url = url;
  r.limits.connect = connect;
  r.limits.answer = answer;
  r.limits.max_body = 0;
  send(std::move(r), {});
}

std::size_t HttpClient::in_flight() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->in_flight;
}

HttpClient& http_client(App& app) {
  if (HttpClient* client = existing_http_client(app)) return *client;
  HttpClient::Options options;
  // Test builds only: a test's own certificate authority for its loopback TLS stand-ins.
  if (auto ca = test_hook("TELLOWISP_TEST_CA_FILE")) options.ca_file = std::move(*ca);
  app.manage<HttpClient>([&app](std::function<void()> task) { app.spawn(std::move(task)); },
                         std::move(options));
  return app.state<HttpClient>();
}

HttpClient* existing_http_client(App& app) {
  return app.try_state<HttpClient>();
}

std::string too_large_text(std::size_t max_body) {
  return "the answer is larger than " + std::to_string(max_body) + " bytes";
}

std::string readable_text(std::string text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // Back to the start of a character: never half of one.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  text += "…";
  return text;
}

}  // namespace tellowisp::shell
