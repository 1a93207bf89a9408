/*
 * Speaks HTTP/1.1 over a plain loopback socket and parses the answers by hand. Received bytes
 * gather in one buffer, which fill() extends and answer() and read_until() consume from the front.
 * Bytes past the current answer stay there for the next call, so pipelined answers can be taken
 * one by one. Once the peer has ended the stream, no further read is tried.
 */
#include "support/raw_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "core/ascii.hpp"
#include "support/api_server.hpp"

namespace vl::test {

RawConnection::RawConnection(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the socket and puts -1 back, so connected() reports it and the
  // destructor has nothing left to close.
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE,
    // which would kill the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::shut_write() {
  ::shutdown(fd_, SHUT_WR);
}

bool RawConnection::fill(std::chrono::steady_clock::time_point until) {
  if (ended_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  // The deadline is absolute, so many small reads share one budget. Less than a whole millisecond
  // left rounds down to 0 and counts as timed out.
  if (left.count() <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[16384];
  const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  // 0 is an orderly close and a negative value an error such as a reset; both end the stream for
  // good, while a poll timeout leaves it open.
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  buf_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<RawAnswer> RawConnection::answer(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(until)) return std::nullopt;
  }
  RawAnswer a;
  std::string_view head(buf_.data(), end);
  const std::size_t sp = head.find(' ');
  a.status = std::stoi(std::string(head.substr(sp + 1, 3)));
  // Each pass starts at the CRLF in front of a header line, which skips the status line.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at < head.size()) {
    const std::size_t next = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(
        at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view v = line.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
      a.headers[ascii_lower(line.substr(0, colon))] = std::string(v);
    }
    at = next;
  }
  buf_.erase(0, end + 4);
  if (a.status == 100) return answer(timeout);
  if (a.headers.count("content-length")) {
    const std::size_t n = std::stoul(a.headers["content-length"]);
    while (buf_.size() < n) {
      if (!fill(until)) return std::nullopt;
    }
    a.body = buf_.substr(0, n);
    buf_.erase(0, n);
  } else if (a.headers["transfer-encoding"] == "chunked") {
    for (;;) {
      std::size_t crlf;
      while ((crlf = buf_.find("\r\n")) == std::string::npos) {
        if (!fill(until)) return std::nullopt;
      }
      // Chunk sizes are hexadecimal: "1a" means 26 bytes.
      const std::size_t n = std::stoul(buf_.substr(0, crlf), nullptr, 16);
      // Waits for the size line, the data and both CRLFs: "5\r\nhello\r\n" needs 1 + 2 + 5 + 2 =
      // 10 bytes.
      while (buf_.size() < crlf + 2 + n + 2) {
        if (!fill(until)) return std::nullopt;
      }
      a.body.append(buf_, crlf + 2, n);
      buf_.erase(0, crlf + 2 + n + 2);
      if (n == 0) break;
    }
  } else if (a.status != 204) {
    while (fill(until)) {
    }
    a.body = std::move(buf_);
    buf_.clear();
  }
  return a;
}

std::optional<std::string> RawConnection::read_until(std::string_view wanted,
                                                     std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::size_t at;
  while ((at = buf_.find(wanted)) == std::string::npos) {
    if (!fill(until)) return std::nullopt;
  }
  std::string out = buf_.substr(0, at + wanted.size());
  buf_.erase(0, at + wanted.size());
  return out;
}

bool RawConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (fill(until)) {
  }
  // fill() also fails on a timeout, so only the flag tells a close from silence.
  return ended_;
}

// Every line in `extra_headers` must bring its own CRLF; the last append adds the blank line that
// ends the head.
std::string raw_request(std::string_view method, std::string_view path,
                        std::string_view extra_headers, bool token) {
  std::string r;
  r.append(method).append(" ").append(path).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  if (token) r.append("X-VL-Token: ").append(ApiServer::kToken).append("\r\n");
  r.append(extra_headers);
  r.append("\r\n");
  return r;
}

}  // namespace vl::test
