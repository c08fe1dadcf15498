/*
 * A header-only test server. The constructor binds a loopback socket on a system-chosen port and
 * starts one thread that accepts connections one at a time. For each connection it reads one
 * request, records it, and answers from the script by request count. A byte the destructor writes
 * into a pipe wakes every poll, so the thread returns even while it holds a request. Because
 * connections are served in turn, a held request delays later ones until its client hangs up.
 */
#pragma once

// A tiny HTTP/1.1 server on 127.0.0.1 (port chosen by the system) that answers each request
// with the next reply of its script, records what it received, and can also hold a request
// without ever answering.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tellowisp::testing_support {

class LoopbackServer {
 public:
  struct Reply {
    int status = 200;
    std::string reason = "Fine";  // deliberately not the standard phrase
    // Reads the request, then sends nothing until the client closes or the server stops.
    bool never_answer = false;
    std::string body = "ok";
    // Sends the head and `body`, then holds the connection with the rest of the announced
    // body never coming.
    bool body_never_ends = false;
  };
  // The target is the text between the first and last spaces of the request line.
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  // Requests past the end of the script are answered 200.
  explicit LoopbackServer(std::vector<Reply> script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname reads back into `address`.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0)
      throw std::runtime_error("loopback server could not start");
    port_ = ntohs(address.sin_port);
    // The thread starts last, once the listener, the port and the stop pipe are all ready.
    thread_ = std::thread([this] { serve(); });
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer() {
    (void)!::write(stop_[1], "x", 1);
    // Joining before closing means the thread never polls a closed descriptor.
    thread_.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  std::string url(const std::string& path = "/api/tellowisp/usage") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Returns a copy taken under the lock while the serving thread may still be appending.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for the fd to be readable; false when the server is being stopped.
  bool wait_readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // Any poll error, such as an interruption by a signal, is retried with no timeout.
    while (::poll(fds, 2, -1) < 0) {
    }
    // When both are readable, the stop wins and pending data on fd is ignored.
    return !(fds[1].revents & POLLIN);
  }

  void serve() {
    for (;;) {
      if (!wait_readable(listener_)) return;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const bool go_on = handle(client);
      ::close(client);
      if (!go_on) return;
    }
  }

  // One request on one connection; false when the server is being stopped.
  bool handle(int client) {
    std::string data;
    char buffer[4096];
    // Gives nullopt when stopping, false when the peer closed or recv failed, and true after
    // appending data.
    const auto receive = [&]() -> std::optional<bool> {  // nullopt: stopping
      if (!wait_readable(client)) return std::nullopt;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(got));
      return true;
    };
    std::size_t header_end;
    // If the client closes before the blank line that ends the head, the connection ends with
    // nothing recorded.
    while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
      const auto more = receive();
      if (!more) return false;
      if (!*more) return true;
    }
    std::size_t body_size = 0;
    std::optional<Request> request = parse_head(data.substr(0, header_end), body_size);
    // An unparsable request line ends the connection with no reply and no record.
    if (!request) return true;
    // The extra 4 skips the blank line. For example, a head ending at 100 with Content-Length 5
    // waits for 109 bytes.
    while (data.size() < header_end + 4 + body_size) {
      const auto more = receive();
      if (!more) return false;
      if (!*more) return true;
    }
    request->body = data.substr(header_end + 4, body_size);
    Reply reply;
    {
      std::lock_guard lock(mutex_);
      // Request n takes script entry n, and past the end the default Reply applies. Counting and
      // recording under one lock keeps the index matched to the request.
      if (requests_.size() < script_.size()) reply = script_[requests_.size()];
      requests_.push_back(*request);
    }
    // Discards whatever arrives. It gives true when the client closes, so serving goes on, and
    // false when the server stops.
    const auto hold = [&] {  // until the client gives up or the server stops
      while (wait_readable(client))
        if (::recv(client, buffer, sizeof buffer, 0) <= 0) return true;
      return false;
    };
    if (reply.never_answer) return hold();
    // For example, body "ok" with body_never_ends announces 1002 bytes but sends only 2.
    const std::size_t announced = reply.body.size() + (reply.body_never_ends ? 1000 : 0);
    const std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
                               "\r\nContent-Length: " + std::to_string(announced) +
                               "\r\nConnection: close\r\n\r\n" + reply.body;
    (void)!::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    return reply.body_never_ends ? hold() : true;
  }

  static std::optional<Request> parse_head(const std::string& head, std::size_t& body_size) {
    Request request;
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    // Needs two distinct spaces; "GET /a HTTP/1.1" gives method GET and target /a.
    const std::size_t space1 = first.find(' '), space2 = first.rfind(' ');
    if (space1 == std::string::npos || space2 == space1) return std::nullopt;
    request.method = first.substr(0, space1);
    request.target = first.substr(space1 + 1, space2 - space1 - 1);
    // Each later line is split at its first colon, and a line without one is skipped. A repeated
    // name keeps its last value.
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::size_t value_start = colon + 1;
      while (value_start < line.size() && line[value_start] == ' ') ++value_start;
      request.headers[name] = line.substr(value_start);
    }
    body_size = 0;
    // Without Content-Length the body is taken as empty.
    if (auto it = request.headers.find("content-length"); it != request.headers.end())
      body_size = std::stoul(it->second);
    return request;
  }

  std::vector<Reply> script_;
  int listener_ = -1;
  // Index 0 is polled by the thread, and index 1 is written by the destructor.
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  // Mutable so the const requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace tellowisp::testing_support
