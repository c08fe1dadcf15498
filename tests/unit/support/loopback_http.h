/*
 * Serves one connection at a time on a background thread bound to a kernel-chosen loopback port:
 * each accepted connection has its request head and Content-Length body read, gets one answer, and
 * is closed. Tests queue replies with push before making requests; each non-HEAD request takes the
 * front of the queue, or a default 200 with an empty JSON-typed body when the queue is empty.
 * Received requests are recorded under the mutex for requests(), while HEAD requests only bump an
 * atomic counter. A reply can be delayed, carry a wrong or missing Content-Length, or pause
 * mid-body and stop early if the client hangs up.
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 for tests: answers each request with the next canned
// reply and keeps what it received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testing_http {

struct Reply {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::string content_type = "application/json";
  std::chrono::milliseconds delay{0};  // wait before answering
  std::optional<std::size_t>
      claimed_length;      // a Content-Length other than the body's (a cut transfer)
  bool no_length = false;  // no Content-Length: the body ends when the connection closes
  // Sends the head and this many bytes of the body, then waits `pause` before the rest.
  std::optional<std::size_t> pause_after;
  // Takes effect only when pause_after is set; with pause_after at or beyond the body's size the
  // whole body goes first and nothing is left to send after the wait.
  std::chrono::milliseconds pause{0};
};

struct Request {
  std::string method, target, headers, body;
  // Matches case-insensitively by finding CRLF, name and colon in a lowercased copy, which needs
  // every header line to sit between CRLFs; the value is cut from the original text, so its case
  // is kept, minus leading spaces. E.g. "\r\nContent-Length: 12\r\n" gives "12"; an absent header
  // gives an empty string.
  std::string header(std::string_view name) const {
    std::string lower_headers = headers;
    for (auto& c : lower_headers)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string key = "\r\n" + std::string(name) + ":";
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto at = lower_headers.find(key);
    if (at == std::string::npos) return {};
    auto start = at + key.size();
    auto end = headers.find("\r\n", start);
    std::string v = headers.substr(start, end - start);
    while (!v.empty() && v.front() == ' ') v.erase(v.begin());
    return v;
  }
};

class Server {
 public:
  // Port 0 lets the kernel pick a free port, read back with getsockname so url() can name it; the
  // thread starts last, once fd_ and port_ are set.
  Server() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // Shutting the listening socket makes the blocked accept fail, so loop returns and join can
  // finish; stop_ also cuts short any delay or pause in a reply being served.
  ~Server() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void push(Reply r) {
    std::lock_guard l(m_);
    replies_.push_back(std::move(r));
  }
  // The requests received, HEAD requests apart.
  std::vector<Request> requests() {
    std::lock_guard l(m_);
    return requests_;
  }
  std::size_t warm_ups() const { return warm_ups_.load(); }

 private:
  // Connections are served one after another on this single thread, so a delayed or paused reply
  // holds up the next connection.
  void loop() {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      serve(c);
      ::close(c);
    }
  }
  void serve(int c) {
    std::string data;
    char buf[65536];
    std::size_t head_end;
    // Bytes past the blank line that arrived in the same reads are the start of the body.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    Request req;
    std::string head = data.substr(0, head_end);
    auto line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    req.method = line.substr(0, line.find(' '));
    // The target is the text between the first and last spaces, e.g. "POST /v1/x HTTP/1.1" gives
    // "/v1/x".
    req.target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
    // Keeps the CRLF ending the request line and adds one after the last header, so header() finds
    // the first header and every value has an end.
    req.headers = head.substr(line_end) + "\r\n";
    std::size_t length = 0;
    // Without Content-Length the body is only what arrived together with the head.
    if (auto cl = req.header("content-length"); !cl.empty()) length = std::stoul(cl);
    req.body = data.substr(head_end + 4);
    // A peer that closes early leaves a shorter body, recorded as it is.
    while (req.body.size() < length) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, static_cast<std::size_t>(n));
    }
    if (req.method == "HEAD") {
      // A connection warm-up: answered, counted apart, and no canned reply is used up.
      ++warm_ups_;
      const std::string out =
          "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
      return;
    }
    Reply reply;
    {
      std::lock_guard l(m_);
      requests_.push_back(req);
      if (!replies_.empty()) {
        reply = replies_.front();
        replies_.pop_front();
      }
    }
    wait(reply.delay);
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    out += "Content-Type: " + reply.content_type + "\r\n";
    if (!reply.no_length)
      out += "Content-Length: " + std::to_string(reply.claimed_length.value_or(reply.body.size())) +
             "\r\n";
    out += "Connection: close\r\n\r\n";
    // The part of the body sent with the head: a 10-byte body with pause_after 4 sends 4 bytes now
    // and 6 after the pause.
    const std::size_t first =
        std::min(reply.pause_after.value_or(reply.body.size()), reply.body.size());
    out.append(reply.body, 0, first);
    ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    if (first == reply.body.size() && !reply.pause_after) return;
    // Until the client gives up, if it does.
    const auto until = std::chrono::steady_clock::now() + reply.pause;
    // POLLRDHUP reports the client closing its side; polling in 20 ms steps up to `until` returns
    // without the rest once the client hangs up.
    pollfd peer{c, POLLRDHUP, 0};
    while (!stop_ && std::chrono::steady_clock::now() < until)
      if (::poll(&peer, 1, 20) > 0) return;
    ::send(c, reply.body.data() + first, reply.body.size() - first, MSG_NOSIGNAL);
  }
  // Sleeps for `d`, or less when the server stops.
  void wait(std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    while (!stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> warm_ups_{0};
  std::mutex m_;
  std::deque<Reply> replies_;
  std::vector<Request> requests_;
  std::thread thread_;
};

}  // namespace testing_http
