// Peak memory of the update download: the process's peak resident size (VmHWM) at rest, then
// after each offer, served by a loopback server in a child process so that its buffers are not
// counted:
//   - 600 MiB announced by Content-Length (over the 512 MiB limit: refused);
//   - 600 MiB with no Content-Length, the body ending when the connection closes (refused);
//   - an accepted 400 MiB signed package, installed into a temporary folder.
// The peak only grows, so the cases run from the one expected to take least.
//
//   bench_update_package_memory [accepted MiB]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/updater/signature.h"
#include "shell/updater/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace tellowisp::shell::update;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kOffer = 600 * kMiB;

// A line of /proc/self/status in KiB: "VmHWM" (peak resident size) or "VmRSS" (now).
long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field) && line[field.size()] == ':')
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  return -1;
}
long peak_kib() {
  return status_kib("VmHWM");
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Serves "/announced" and "/unannounced" (kOffer zero bytes) and "/accepted" (`package`), one
// connection at a time, until killed.
[[noreturn]] void serve(int listener, const std::vector<char>& package) {
  static const std::vector<char> zeros(kMiB, '\0');
  for (;;) {
    const int c = ::accept(listener, nullptr, nullptr);
    if (c < 0) continue;
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::string path = head.substr(4, head.find(' ', 4) - 4);
    const bool accepted = path == "/accepted";
    const std::uint64_t size = accepted ? package.size() : kOffer;
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n";
    if (path != "/unannounced") out += "Content-Length: " + std::to_string(size) + "\r\n";
    out += "Connection: close\r\n\r\n";
    bool ok = send_all(c, out.data(), out.size());
    for (std::uint64_t sent = 0; ok && sent < size; sent += kMiB) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, size - sent));
      ok = send_all(c, accepted ? package.data() + sent : zeros.data(), n);
    }
    ::close(c);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t accepted_mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 400;
  const KeyPair maker = generate_key_pair();

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("listen");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  // The child makes and signs the accepted package, hands the signature back, then serves.
  int signature_pipe[2];
  if (::pipe(signature_pipe) != 0) return 1;
  const pid_t server = ::fork();
  if (server == 0) {
    std::vector<char> package(accepted_mib * kMiB);
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 31 >> 7);
    const std::string file =
        sign_package(maker, {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()},
                     "timestamp:1 file:tellowisp version:0.3.0");
    const std::string encoded =
        base64_encode({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()}) + "\n";
    (void)!::write(signature_pipe[1], encoded.data(), encoded.size());
    ::close(signature_pipe[1]);
    serve(listener, package);
  }
  ::close(signature_pipe[1]);
  std::string signature;
  char c;
  while (::read(signature_pipe[0], &c, 1) == 1 && c != '\n') signature += c;
  ::close(signature_pipe[0]);

  const fs::path dir =
      fs::temp_directory_path() / ("tellowisp-bench-update-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "tellowisp") << "old program";
  UpdaterOptions options;
  options.pubkey = public_key_setting(maker);
  options.current_version = "0.2.2";
  options.target = dir / "tellowisp";

  auto offer = [&](const std::string& path) {
    auto manifest = read_manifest(R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":")" +
                                  base + path + R"(","signature":")" + signature + R"("}}})");
    if (!manifest) return std::string("manifest: ") + manifest.error();
    const auto start = std::chrono::steady_clock::now();
    auto r = download_and_install(options, *manifest);
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char took[32];
    std::snprintf(took, sizeof took, " (%.1f s)", s);
    return (r ? std::string("installed") : "refused: " + r.error()) + took;
  };

  std::printf("update package memory (limit %llu MiB)\n",
              static_cast<unsigned long long>(kMaxPackageBytes / kMiB));
  const long idle = peak_kib();
  std::printf("  at rest:                            peak %7.1f MiB\n", idle / 1024.0);
  for (const char* path : {"/announced", "/unannounced"}) {
    const std::string result = offer(path);
    std::printf("  600 MiB offer, %-12s         peak %7.1f MiB (+%.1f)  %s\n", path + 1,
                peak_kib() / 1024.0, (peak_kib() - idle) / 1024.0, result.c_str());
  }
  const std::string result = offer("/accepted");
  std::printf("  %llu MiB accepted package:           peak %7.1f MiB (+%.1f)  %s\n",
              static_cast<unsigned long long>(accepted_mib), peak_kib() / 1024.0,
              (peak_kib() - idle) / 1024.0, result.c_str());
  std::printf("  resident now:                       %7.1f MiB\n", status_kib("VmRSS") / 1024.0);
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(dir);
  return 0;
}
