// A tiny plain-HTTP server on 127.0.0.1 for the client's tests: one thread,
// one connection at a time, every request recorded, answers scripted. An
// answer may also be hostile: raw bytes, bytes sent unasked after it, a
// connection held open without a word. Header-only, so that it joins only
// the test binaries.
#ifndef QUV_INTERNAL_MCP_TEST_HTTP_SERVER_H_
#define QUV_INTERNAL_MCP_TEST_HTTP_SERVER_H_

#ifdef _WIN32
#include <winsock2.h>
// winsock2.h must come first.
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quv::mcp::testing {

// The few socket calls that differ between POSIX and Winsock.
#ifdef _WIN32
using SocketFd = SOCKET;
inline constexpr SocketFd kNoSocket = INVALID_SOCKET;
inline constexpr int kSendFlags = 0;
inline int pollSockets(pollfd* fds, unsigned long n, int timeout_ms) {
  return ::WSAPoll(fds, n, timeout_ms);
}
inline void closeSocket(SocketFd fd) { ::closesocket(fd); }
// Winsock counts its users: every server takes one reference and gives it
// back when it goes.
inline void startSockets() {
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) std::abort();
}
inline void stopSockets() { ::WSACleanup(); }
#else
using SocketFd = int;
inline constexpr SocketFd kNoSocket = -1;
// A client that left must fail the send, not raise SIGPIPE.
inline constexpr int kSendFlags = MSG_NOSIGNAL;
inline int pollSockets(pollfd* fds, nfds_t n, int timeout_ms) {
  return ::poll(fds, n, timeout_ms);
}
inline void closeSocket(SocketFd fd) { ::close(fd); }
inline void startSockets() {}
inline void stopSockets() {}
#endif

struct Recorded {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of the header (case-insensitive), or nullptr.
  const std::string* Header(std::string_view name) const;
};

struct Reply {
  Reply(int status_code = 200, std::string body_bytes = "",
        std::vector<std::pair<std::string, std::string>> header_list = {})
      : status(status_code),
        body(std::move(body_bytes)),
        headers(std::move(header_list)) {}
  // An answer of exactly these bytes.
  static Reply Raw(std::string bytes) {
    Reply r;
    r.raw = std::move(bytes);
    return r;
  }

  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, these bytes are sent instead of a composed answer.
  std::optional<std::string> raw;
  // Keep the connection open for a next request (no "Connection: close").
  bool keep_alive = false;
  // Bytes sent unasked after the answer, after `then_delay`.
  std::string then;
  std::chrono::milliseconds then_delay{0};
  // After sending, hold the connection open until the client leaves.
  bool hang = false;
};

struct ServerOptions {
  // Accept connections but never read or answer: hold each one until the
  // client leaves.
  bool silent = false;
};

class TestHttpServer {
 public:
  using Handler = std::function<Reply(const Recorded&)>;

  explicit TestHttpServer(Handler handler, ServerOptions options = {});
  ~TestHttpServer();

  // "http://127.0.0.1:<port>"
  std::string url() const;
  int port() const { return port_; }
  std::vector<Recorded> requests() const;

 private:
  void serve();
  void handle(SocketFd fd);
  // Waits until the client closes the connection or the server stops.
  void holdOpen(SocketFd fd);
  bool sendAll(SocketFd fd, const std::string& out);

  Handler handler_;
  ServerOptions options_;
  SocketFd listen_fd_ = kNoSocket;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Recorded> requests_;
  std::thread thread_;
};

inline bool headerNameEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

inline const std::string* Recorded::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (headerNameEqual(n, name)) return &v;
  }
  return nullptr;
}

inline TestHttpServer::TestHttpServer(Handler handler, ServerOptions options)
    : handler_(std::move(handler)), options_(options) {
  startSockets();
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ == kNoSocket) std::abort();
#ifndef _WIN32
  // On Windows the option would let another program take the port too.
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) !=
          0 ||
      ::listen(listen_fd_, 16) != 0) {
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { serve(); });
}

inline TestHttpServer::~TestHttpServer() {
  stop_ = true;
  thread_.join();
  closeSocket(listen_fd_);
  stopSockets();
}

inline std::string TestHttpServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

inline std::vector<Recorded> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

inline void TestHttpServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (pollSockets(&p, 1, 20) <= 0) continue;
    const SocketFd fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd == kNoSocket) continue;
    handle(fd);
    closeSocket(fd);
  }
}

inline void TestHttpServer::holdOpen(SocketFd fd) {
  char buf[4096];
  while (!stop_) {
    pollfd p{fd, POLLIN, 0};
    const int ready = pollSockets(&p, 1, 10);
    if (ready < 0) return;
    if (ready == 0) continue;
    if ((p.revents & POLLIN) == 0) return;  // an error or a hang-up
    if (options_.silent) {
      // Leave what the client sends unread; a read of nothing means it left.
      if (::recv(fd, buf, 1, MSG_PEEK) <= 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Read and drop what the client sends on a held connection.
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

inline bool TestHttpServer::sendAll(SocketFd fd, const std::string& out) {
  std::size_t off = 0;
  while (off < out.size()) {
    const int chunk = static_cast<int>(
        std::min<std::size_t>(out.size() - off, std::size_t{1} << 20));
    const auto n = ::send(fd, out.data() + off, chunk, kSendFlags);
    if (n <= 0) return false;  // the client stopped reading
    off += static_cast<std::size_t>(n);
  }
  return true;
}

inline void TestHttpServer::handle(SocketFd fd) {
  if (options_.silent) {
    holdOpen(fd);
    return;
  }
  std::string data;
  char buf[65536];
  auto fill = [&]() {
    pollfd p{fd, POLLIN, 0};
    int waited = 0;
    while (pollSockets(&p, 1, 20) == 0) {
      if (stop_ || (waited += 20) >= 5000) return false;
    }
    if ((p.revents & POLLIN) == 0) return false;
    const auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    return true;
  };
  while (true) {
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return;
    }
    Recorded r;
    const std::string head = data.substr(0, head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t sp1 = first.find(' ');
    const std::size_t sp2 = first.rfind(' ');
    r.method = first.substr(0, sp1);
    r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t content_length = 0;
    while (line_end != std::string::npos && line_end < head.size()) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos
                                                           : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
      if (headerNameEqual(line.substr(0, colon), "Content-Length")) {
        content_length = std::stoul(value);
      }
    }
    while (data.size() - head_end - 4 < content_length) {
      if (!fill()) return;
    }
    r.body = data.substr(head_end + 4, content_length);
    data.erase(0, head_end + 4 + content_length);
    Reply reply = handler_(r);
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(std::move(r));
    }
    std::string out;
    if (reply.raw) {
      out = *reply.raw;
    } else {
      out = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\n" +
            (reply.keep_alive ? "" : "Connection: close\r\n") +
            "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      for (const auto& [n, v] : reply.headers) out += n + ": " + v + "\r\n";
      out += "\r\n";
      out += reply.body;
    }
    if (!sendAll(fd, out)) return;
    if (!reply.then.empty()) {
      std::this_thread::sleep_for(reply.then_delay);
      if (!sendAll(fd, reply.then)) return;
    }
    if (reply.hang) {
      holdOpen(fd);
      return;
    }
    if (!reply.keep_alive) return;
  }
}

}  // namespace quv::mcp::testing

#endif  // QUV_INTERNAL_MCP_TEST_HTTP_SERVER_H_
