/*
 * An acceptor thread polls the listening socket together with the read end of a stop pipe and
 * starts one thread per accepted connection. Each connection thread, after a TLS handshake when
 * enabled, serves requests one after another until the peer closes, a send fails, a held or unread
 * request ends it, or the server stops. Every request is recorded under the mutex as soon as its
 * head is in, its body filled in once complete, and then it goes to the handler, whose Answer sets
 * status, body, delay or holding. The destructor writes to the stop pipe, which wakes every
 * blocked wait, then joins all threads.
 */
#pragma once

// A loopback HTTP/1.1 stand-in for the network tests: many connections at once, each kept alive
// for further requests, plain or TLS (a self-signed certificate made at start, written to a
// file a client can trust). Each request is answered by the test's handler, which may hold it
// without answer, answer late, or send a huge body. It counts connections and TLS handshakes
// and records every request with the time its head arrived.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace stand_in {

using Clock = std::chrono::steady_clock;

struct Request {
  std::string method, target, head, body;
  Clock::time_point arrived;  // when the head was in
  // The head keeps the CRLF after the request line and after the last header, so the lowercased
  // search for CRLF, name and colon finds any header and its value ends at the next CRLF. E.g.
  // "\r\nContent-Length: 5\r\n" gives "5"; absent gives an empty string.
  std::string header(std::string_view name) const {
    std::string lower = head, key = "\r\n" + std::string(name) + ":";
    for (auto* s : {&lower, &key})
      for (auto& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = lower.find(key);
    if (at == std::string::npos) return {};
    auto start = at + key.size();
    while (start < head.size() && head[start] == ' ') ++start;
    return head.substr(start, head.find("\r\n", start) - start);
  }
};

struct Answer {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  // Waited out in 10 ms polls of the stop pipe, so stopping the server ends it early and no answer
  // is sent.
  std::chrono::milliseconds delay{0};
  // The connection is then read and discarded until the peer closes or the server stops, and
  // closed without a reply.
  bool hang = false;  // hold the request, never answer
};

struct Options {
  bool tls = false;
  // Reads request bodies at this many bytes per second (0: as fast as they come).
  std::size_t body_bytes_per_second = 0;
  bool never_read_body = false;  // reads the head, then nothing more
  // Set on the listener before bind and listen; on Linux accepted sockets inherit it.
  int receive_buffer = 0;        // the sockets' SO_RCVBUF (0: the system's, which grows)
};

class Server {
 public:
  using Handler = std::function<Answer(const Request&)>;

  // TLS material is made first so ctx_ exists before any connection thread reads it, and the stop
  // pipe exists before the acceptor polls it; any failure throws before a thread starts.
  explicit Server(Handler handler, Options options = {})
      : handler_(std::move(handler)), options_(options) {
    if (options_.tls) make_tls();
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (options_.receive_buffer > 0)
      ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &options_.receive_buffer,
                   sizeof options_.receive_buffer);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0)
      throw std::runtime_error("stand-in server could not start");
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  // The byte is never read, so the stop pipe stays readable and wakes the acceptor and every
  // connection thread. Threads are swapped out only after the acceptor is joined, so none is added
  // while they are joined.
  ~Server() {
    (void)!::write(stop_[1], "x", 1);
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
    ::close(listener_);
    ::close(stop_[0]);
    ::close(stop_[1]);
    if (ctx_) SSL_CTX_free(ctx_);
    if (!ca_file_.empty()) std::filesystem::remove(ca_file_);
  }

  std::string url(const std::string& path = "") const {
    return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
           path;
  }
  // The certificate to trust (TLS only).
  const std::string& ca_file() const { return ca_file_; }

  // A request appears here once its head is in; its body holds only the bytes read with the head
  // until the rest has come.
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t connections() const { return accepted_.load(); }
  std::size_t handshakes() const { return handshakes_.load(); }
  // Waits until `count` requests have arrived.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      if (requests().size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

 private:
  struct Link {
    int fd;
    // Null on plain connections; serve sets fd to -1 when the handshake fails so no request is
    // read.
    SSL* ssl;
  };

  void make_tls() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                              std::pair{NID_subject_alt_name, "IP:127.0.0.1"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
    ca_file_ = (std::filesystem::temp_directory_path() /
                ("stand-in-ca-" + std::to_string(::getpid()) + "-" +
                 std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".pem"))
                   .string();
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, cert);
    SSL_CTX_use_PrivateKey(ctx_, key);
    X509_free(cert);
    EVP_PKEY_free(key);
  }

  // Waits until `link` can be read; false when the server stops.
  bool wait_readable(const Link& link) const {
    // TLS can hold decrypted bytes the socket no longer shows as readable, so those count first.
    if (link.ssl && SSL_pending(link.ssl) > 0) return true;
    pollfd fds[2] = {{link.fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    // No timeout: it blocks on the socket and the stop pipe, retrying after errors such as EINTR.
    while (::poll(fds, 2, -1) < 0) {
    }
    // False whenever the stop pipe is readable, even if data is waiting too.
    return !(fds[1].revents & POLLIN);
  }
  // Some bytes, up to `limit`; empty when the peer is gone or the server stops.
  std::string receive(const Link& link, std::size_t limit = 65536) const {
    if (!wait_readable(link)) return {};
    std::string buffer(limit, '\0');
    const int got = link.ssl ? SSL_read(link.ssl, buffer.data(), static_cast<int>(limit))
                             : static_cast<int>(::recv(link.fd, buffer.data(), limit, 0));
    // A closed peer and a read error both give an empty string, as a stop does.
    buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return buffer;
  }
  bool send_all(const Link& link, const std::string& data) const {
    std::size_t sent = 0;
    while (sent < data.size()) {
      const int n =
          link.ssl ? SSL_write(link.ssl, data.data() + sent, static_cast<int>(data.size() - sent))
                   : static_cast<int>(
                         ::send(link.fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL));
      // Retries partial writes; an error or zero write ends the connection.
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Counted before the thread starts, so connections() includes ones still in their handshake.
      ++accepted_;
      // Held while the thread is added so the destructor's swap sees it.
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    Link link{fd, nullptr};
    if (ctx_) {
      // Counts attempts, failed ones included.
      ++handshakes_;
      link.ssl = SSL_new(ctx_);
      SSL_set_fd(link.ssl, fd);
      if (SSL_accept(link.ssl) != 1) link.fd = -1;
    }
    while (link.fd >= 0 && serve_one(link)) {
    }
    if (link.ssl) {
      SSL_shutdown(link.ssl);
      SSL_free(link.ssl);
    }
    ::close(fd);
  }

  // One request on the connection; false when it is over.
  bool serve_one(const Link& link) {
    std::string data;
    std::size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      const std::string more = receive(link);
      if (more.empty()) return false;
      data += more;
    }
    Request request;
    request.arrived = Clock::now();
    // Keeps the CRLF of the last header line so header() finds the end of its value.
    request.head = data.substr(0, head_end + 2);
    const std::string first = request.head.substr(0, request.head.find("\r\n"));
    request.method = first.substr(0, first.find(' '));
    // Text between the first and last spaces: "GET /a HTTP/1.1" gives "/a".
    request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    const std::string length = request.header("content-length");
    const std::size_t body_size = length.empty() ? 0 : std::stoul(length);
    // Bytes read past the head start the body; they are not carried over to a next request on this
    // connection.
    request.body = data.substr(head_end + 4);
    std::size_t index;
    {
      std::lock_guard lock(mutex_);
      // The index lets the body be filled in later without holding the lock while reading.
      index = requests_.size();
      requests_.push_back(request);
    }
    // The body stays in the socket buffers; the thread sleeps in 20 ms steps while data waits, and
    // the connection ends without an answer.
    if (options_.never_read_body && body_size > 0) {
      while (wait_readable(link)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return false;
    }
    while (request.body.size() < body_size) {
      // Never asks past the body, so bytes after it stay in the socket. With throttling, 65536
      // bytes at 32768 bytes per second sleep 2 s.
      const std::string more =
          receive(link, std::min<std::size_t>(65536, body_size - request.body.size()));
      if (more.empty()) return false;
      request.body += more;
      if (options_.body_bytes_per_second)
        std::this_thread::sleep_for(
            std::chrono::microseconds(more.size() * 1000000 / options_.body_bytes_per_second));
    }
    {
      std::lock_guard lock(mutex_);
      requests_[index].body = request.body;
    }
    // Runs on the connection thread without the lock, so the handler can be called from several
    // connections at once.
    const Answer answer = handler_(request);
    if (answer.hang) {
      while (wait_readable(link))
        if (receive(link).empty()) return false;
      return false;
    }
    const auto until = Clock::now() + answer.delay;
    while (Clock::now() < until) {
      pollfd stop{stop_[0], POLLIN, 0};
      if (::poll(&stop, 1, 10) > 0) return false;
    }
    // Content-Length is the body's size even for HEAD, whose body is left out; the type is always
    // JSON.
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + answer.reason +
                      "\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(answer.body.size()) + "\r\n\r\n";
    if (request.method != "HEAD") out += answer.body;
    // True keeps the connection open for its next request.
    return send_all(link, out);
  }

  Handler handler_;
  Options options_;
  SSL_CTX* ctx_ = nullptr;
  std::string ca_file_;
  int listener_ = -1;
  // Read end polled by every wait; the write end gets one byte from the destructor.
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<std::size_t> accepted_{0}, handshakes_{0};
  mutable std::mutex mutex_;
  // One thread per accepted connection, joined only in the destructor.
  std::vector<std::thread> connections_;
  std::vector<Request> requests_;
};

}  // namespace stand_in
