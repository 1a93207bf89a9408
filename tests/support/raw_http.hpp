#pragma once
// A client that writes exactly the bytes a test gives it, for framing a library client would
// never send: pipelining, half-closing, broken lengths, trickled heads.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::test {

struct RawAnswer {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class RawConnection {
 public:
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the peer has refused the bytes (closed or reset).
  bool send(std::string_view bytes);
  void shut_write();
  // The next complete answer (a length-delimited, chunked or close-delimited body), or nothing
  // when none arrived in time.
  std::optional<RawAnswer> answer(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Raw bytes until `wanted` has arrived (everything read so far, `wanted` included), or nothing
  // when it does not arrive in time; what it returns is consumed.
  std::optional<std::string> read_until(
      std::string_view wanted, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the peer closes (or resets) within `timeout`, after any answers still unread.
  bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

 private:
  // Reads more into the buffer; false on timeout, end or error (`ended_` says which).
  bool fill(std::chrono::steady_clock::time_point until);

  int fd_ = -1;
  std::string buf_;
  bool ended_ = false;
};

// A request head with the engine's token and Host, ready for raw bytes after it.
std::string raw_request(std::string_view method, std::string_view path,
                        std::string_view extra_headers = {}, bool token = true);

}  // namespace vl::test
