/*
 * Exercises HttpClient against local test servers, each built with a scripted answer and options.
 * exchange() sends a request and blocks on a promise until its completion fires, then the tests
 * check the result, the error text and what the server recorded. Completions go through a Dispatch
 * chosen per test: inline_dispatch runs each one where HttpClient hands it over, and Threads gives
 * each its own thread, joined at teardown. The cases cover the answer and upload limits, the body
 * cap, warm-up reuse, file parts, idle wake-ups, header checks, proxy routing and readable_text
 * truncation.
 */
#include "shell/http_client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "proxy_env.h"
#include "stand_in_server.h"

namespace tellowisp::shell {
namespace {

using namespace std::chrono_literals;
using stand_in::Answer;
using stand_in::Server;

// Completions on threads of their own, joined at the end of the test.
class Threads {
 public:
  // Every thread started through dispatch() is joined before threads_ goes away. The lock keeps a
  // late dispatch from changing the vector while it is walked.
  ~Threads() {
    std::lock_guard lock(mutex_);
    for (auto& t : threads_) t.join();
  }
  HttpClient::Dispatch dispatch() {
    // Captures this, so the returned Dispatch must not outlive the Threads object. Where it is
    // used, threads is declared before the client and is therefore destroyed after it.
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(task));
    };
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

HttpClient::Dispatch inline_dispatch() {
  return [](std::function<void()> task) { task(); };
}

// Turns the callback API into a blocking call. The promise lives on this frame, which works
// because get() does not return until the completion has set it.
Result<HttpResponse> exchange(HttpClient& client, HttpRequest request) {
  std::promise<Result<HttpResponse>> answer;
  client.send(std::move(request), [&](Result<HttpResponse> r) { answer.set_value(std::move(r)); });
  return answer.get_future().get();
}

HttpRequest post(std::string url, std::size_t body_bytes) {
  HttpRequest r;
  r.method = HttpRequest::Method::post;
  r.url = std::move(url);
  // The body is body_bytes copies of 'a'. With 0 the body is empty, as the form test uses.
  r.body.assign(body_bytes, 'a');
  r.headers = {"Expect:"};
  return r;
}

TEST(HttpClient, TheAnswerLimitStartsWhenTheUploadEnds) {
  // About three seconds to take in the body, then a prompt answer.
  Server server([](const stand_in::Request&) { return Answer{.body = "fine", .delay = 200ms}; },
                {.body_bytes_per_second = 8 << 20, .receive_buffer = 64 << 10});
  HttpClient client(inline_dispatch());
  // 24 << 20 bytes at 8 << 20 bytes per second takes three seconds to take in, longer than the
  // two-second answer limit. Success therefore shows the limit counts only from the end of the
  // upload.
  HttpRequest slow_upload = post(server.url("/up"), 24 << 20);
  slow_upload.limits.answer = 2s;
  const auto start = std::chrono::steady_clock::now();
  auto r = exchange(client, slow_upload);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "fine");
  EXPECT_GT(std::chrono::steady_clock::now() - start, 2s)
      << "the upload alone outlasts the answer's limit";

  // This server never answers, so here the limit must fire one second after the small upload ends.
  // The 10 s bound below keeps a limit that never fires from passing.
  Server silent([](const stand_in::Request&) { return Answer{.hang = true}; });
  HttpRequest unanswered = post(silent.url("/up"), 1000);
  unanswered.limits.answer = 1s;
  const auto asked = std::chrono::steady_clock::now();
  auto none = exchange(client, unanswered);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Operation timed out: no answer within 1 seconds after the upload");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
}

TEST(HttpClient, AnUploadThatStallsFailsWithinItsWindow) {
  Server deaf([](const stand_in::Request&) { return Answer{}; },
              {.never_read_body = true, .receive_buffer = 64 << 10});
  HttpClient client(inline_dispatch());
  // 32 << 20 bytes cannot fit the 64 KiB receive buffer of a server that never reads, so sending
  // stalls. With 65536 bytes required per one-second window, the transfer must fail long before
  // the 60 s answer limit, which the 15 s bound below confirms.
  HttpRequest r = post(deaf.url("/up"), 32 << 20);
  r.limits.upload_min_bytes = 64 << 10;
  r.limits.upload_window = 1s;
  r.limits.answer = 60s;
  const auto start = std::chrono::steady_clock::now();
  auto result = exchange(client, r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Operation too slow. Less than 65536 bytes sent in the last 1 seconds");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(HttpClient, ABodyOverItsCapFailsAndIsCut) {
  Server huge([](const stand_in::Request&) {
    return Answer{.status = 500, .body = std::string(20 << 20, 'x')};
  });
  HttpClient client(inline_dispatch());
  HttpRequest r;
  r.url = huge.url("/big");
  // 1 << 20 is 1048576, the figure in the expected message. The 20 MiB answer has status 500, so
  // the cap applies even to an error answer.
  r.limits.max_body = 1 << 20;
  auto result = exchange(client, r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the answer is larger than 1048576 bytes");
  // in_flight() is 0 as soon as the completion has run, so the cut transfer was removed from the
  // client rather than left to read the rest.
  EXPECT_EQ(client.in_flight(), 0u);
}

TEST(HttpClient, ASlowCompletionHoldsNoOtherTransferBack) {
  Server server([](const stand_in::Request& r) { return Answer{.body = r.target}; });
  Threads threads;
  HttpClient client(threads.dispatch());
  std::promise<void> second_done;
  auto second = second_done.get_future();
  std::promise<bool> first_saw_second;
  HttpRequest a, b;
  a.url = server.url("/a");
  b.url = server.url("/b");
  // The first completion waits for the second: were completions run on the network thread,
  // the second could never complete.
  client.send(a, [&](Result<HttpResponse>) {
    first_saw_second.set_value(second.wait_for(10s) == std::future_status::ready);
  });
  // Waiting until the server has seen /a puts the first transfer under way before /b is sent.
  ASSERT_TRUE(server.wait_for_requests(1));
  client.send(b, [&](Result<HttpResponse> r) {
    EXPECT_TRUE(r && r->body == "/b");
    second_done.set_value();
  });
  EXPECT_TRUE(first_saw_second.get_future().get());
}

TEST(HttpClient, AWarmedConnectionCarriesTheNextRequest) {
  Server server([](const stand_in::Request& r) {
    return r.method == "HEAD" ? Answer{.status = 404} : Answer{.body = "{}"};
  });
  HttpClient client(inline_dispatch());
  client.warm(server.url("/openai/v1/"), 5s, 5s);
  ASSERT_TRUE(server.wait_for_requests(1));
  while (client.in_flight() > 0) std::this_thread::sleep_for(5ms);
  auto r = exchange(client, post(server.url("/openai/v1/audio/transcriptions"), 100));
  ASSERT_TRUE(r) << r.error();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].header("authorization"), "") << "a warm-up carries no key";
  // One connection for both the HEAD and the POST shows the POST reused the warmed connection.
  EXPECT_EQ(server.connections(), 1u);
}

// A file part is read where it lies in the request, which the client keeps until the transfer
// ends: every byte arrives, in order, though the caller's request is long gone and the server
// takes its time.
TEST(HttpClient, AFilePartIsSentWholeFromTheRequestItself) {
  Server server([](const stand_in::Request&) { return Answer{.body = "fine"}; },
                {.body_bytes_per_second = 8 << 20, .receive_buffer = 64 << 10});
  HttpClient client(inline_dispatch());
  std::vector<std::uint8_t> file(6 << 20);
  // The pattern varies along the file, so a dropped, repeated or reordered chunk would fail the
  // comparison.
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  const std::string expected(file.begin(), file.end());
  std::promise<Result<HttpResponse>> answer;
  {
    HttpRequest r = post(server.url("/up"), 0);
    r.form.push_back({"file", {}, "audio.ogg", "audio/ogg", std::move(file)});
    r.form.push_back({"model", "m", {}, {}});
    // When this block closes, r and its file part are destroyed while the 6 MiB upload is still
    // being taken in at 8 MiB per second.
    client.send(std::move(r), [&](Result<HttpResponse> a) { answer.set_value(std::move(a)); });
  }
  auto result = answer.get_future().get();
  ASSERT_TRUE(result) << result.error();
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& body = requests[0].body;
  // The file's bytes start after the blank line that ends its part headers, searched from its
  // filename parameter; the + 4 skips the \r\n\r\n.
  const std::size_t at = body.find("\r\n\r\n", body.find("filename=\"audio.ogg\"")) + 4;
  EXPECT_EQ(body.compare(at, expected.size(), expected), 0) << "the file's bytes changed";
  // The next boundary must start exactly where the file ends, so nothing extra follows the file's
  // bytes.
  EXPECT_EQ(body.find("\r\n--", at), at + expected.size());
  // The model field appears as a plain field with value m and no filename.
  EXPECT_NE(body.find("name=\"model\"\r\n\r\nm\r\n"), std::string::npos);
}

// The idle network thread sleeps until work comes: a request then wakes it, and the limits it
// keeps itself still fall due while no socket stirs.
TEST(HttpClient, AnIdleClientSleepsAndStillKeepsItsLimits) {
  Server silent([](const stand_in::Request&) { return Answer{.hang = true}; });
  Server server([](const stand_in::Request&) { return Answer{.body = "fine"}; });
  HttpClient client(inline_dispatch());
  HttpRequest first;
  first.url = server.url("/");
  ASSERT_TRUE(exchange(client, first));

  // The network thread's wake-ups over two idle seconds: it used to look at its limits ten
  // times a second.
  const auto wakes = [] {
    // Walks every thread of this process under /proc for the one whose comm is tellowisp-http and
    // reads its voluntary context switch count, which rises each time the thread blocks and is
    // woken. -1 means no thread matched.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(task.path() / "comm");
      std::string name;
      if (!std::getline(comm, name) || name != "tellowisp-http") continue;
      std::ifstream status(task.path() / "status");
      for (std::string line; std::getline(status, line);)
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(24));
    }
    return -1L;
  };
  const long before = wakes();
  ASSERT_GE(before, 0) << "no network thread found";
  std::this_thread::sleep_for(2s);
  // At most two switches in two seconds; a thread waking on a timer would add far more.
  EXPECT_LE(wakes() - before, 2);

  // This case and the next repeat the earlier limit tests on a client that has just sat idle. They
  // check that a network thread asleep with no timer still wakes for the answer and upload limits.
  HttpRequest unanswered = post(silent.url("/up"), 1000);
  unanswered.limits.answer = 1s;
  auto none = exchange(client, unanswered);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Operation timed out: no answer within 1 seconds after the upload");

  Server deaf([](const stand_in::Request&) { return Answer{}; },
              {.never_read_body = true, .receive_buffer = 64 << 10});
  HttpRequest stalled = post(deaf.url("/up"), 32 << 20);
  stalled.limits.upload_min_bytes = 64 << 10;
  stalled.limits.upload_window = 1s;
  stalled.limits.answer = 60s;
  auto slow = exchange(client, stalled);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "Operation too slow. Less than 65536 bytes sent in the last 1 seconds");
}

TEST(HttpClient, HeadersWithLineBreaksAreRefused) {
  Server server([](const stand_in::Request&) { return Answer{}; });
  HttpClient client(inline_dispatch());
  HttpRequest r;
  r.url = server.url("/");
  // The value holds CR LF, which would end the header line and start another. The client must
  // refuse it before connecting, so the server records no request.
  r.headers = {"Authorization: Bearer a\r\nX-Evil: 1"};
  auto result = exchange(client, r);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "invalid HTTP header value");
  EXPECT_TRUE(server.requests().empty());
}

// What would go through a proxy lands at this stand-in, which lets nothing further.
Answer refuse_all(const stand_in::Request&) {
  // Any request that reaches this server gets 403. The tests judge routing by its connection and
  // request counts.
  return Answer{.status = 403, .reason = "Forbidden"};
}

TEST(HttpClient, AnAddressTheRuleRefusesGetsNoByteWhateverTheRequest) {
  Server proxy(refuse_all);
  // proxied lives to the end of the test, so every request below is made while it is in place.
  testing_proxy::AllThrough proxied(proxy.url());
  HttpClient client(inline_dispatch());
  for (const char* url : {"http://speech.example.org/openai/v1/",
                          "http://127.0.0.1@speech.example.org/openai/v1/", "ftp://127.0.0.1/"}) {
    for (auto method : {HttpRequest::Method::head, HttpRequest::Method::get}) {
      HttpRequest r;
      r.method = method;
      r.url = url;
      auto result = exchange(client, r);
      ASSERT_FALSE(result) << url;
      // Each refusal, for HEAD and for GET, names the address at the start of its error.
      EXPECT_TRUE(result.error().starts_with(std::string("the address ") + url)) << result.error();
    }
    // The warm-up, whose answer nobody waits for.
    client.warm(url, 5s, 5s);
  }
  while (client.in_flight() > 0) std::this_thread::sleep_for(5ms);
  // Zero connections at the proxy means that neither the requests nor the warm-ups, whose end the
  // loop above awaited, reached the network.
  EXPECT_EQ(proxy.connections(), 0u);
}

TEST(HttpClient, LoopbackIsNeverReachedThroughAProxy) {
  Server proxy(refuse_all);
  Server origin([](const stand_in::Request&) { return Answer{.body = "fine"}; });
  testing_proxy::AllThrough proxied(proxy.url());
  HttpClient client(inline_dispatch());
  // The port is everything after the origin URL's last colon. It is reused with three spellings of
  // the loopback host, 127.1 being the short form of 127.0.0.1.
  const std::string port = origin.url().substr(origin.url().rfind(':') + 1);
  for (const char* host : {"127.0.0.1", "localhost", "127.1"}) {
    HttpRequest r =
        post(std::string("http://") + host + ":" + port + "/openai/v1/audio/transcriptions", 10);
    r.headers.push_back("Authorization: Bearer gsk_secret");
    auto result = exchange(client, r);
    ASSERT_TRUE(result) << host << ": " << result.error();
    EXPECT_EQ(result->body, "fine") << host;
  }
  EXPECT_EQ(origin.requests().size(), 3u);
  EXPECT_EQ(proxy.connections(), 0u) << "the key went to the proxy";
}

TEST(HttpClient, OtherAddressesStillGoThroughTheEnvironmentsProxy) {
  Server proxy(refuse_all);
  testing_proxy::AllThrough proxied(proxy.url());
  HttpClient client(inline_dispatch());
  HttpRequest r;
  r.url = "https://speech.example.org/openai/v1/";
  EXPECT_FALSE(exchange(client, r)) << "the stand-in refuses the tunnel";
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "CONNECT");
  // The https URL is tunneled with CONNECT, and the default port 443 is filled in.
  EXPECT_EQ(requests[0].target, "speech.example.org:443");
}

TEST(ReadableText, CutsAtACharacterBoundary) {
  const struct {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"court", 10, "court"},
      {"exactement", 10, "exactement"},
      {"abcdefghijk", 10, "abcdefghij…"},
      {"abcdefghié", 10, "abcdefghi…"},  // é is two bytes: never half of it
      {std::string(20 << 20, 'x'), 400, std::string(400, 'x') + "…"},
  };
  // max counts input bytes only, and the ellipsis is added after the cut, so "abcdefghij…" is
  // longer than 10 bytes. In "abcdefghié" the é takes bytes 10 and 11, so the cut moves back to 9.
  // The 20 MiB case shows a huge text is cut to max too.
  for (const auto& c : cases) EXPECT_EQ(readable_text(c.in, c.max), c.out) << c.in.substr(0, 20);
}

}  // namespace
}  // namespace tellowisp::shell
