#pragma once
// A loopback stand-in for the release server that offers selector packs: files served under
// /selectors, over https with a certificate made for this process (or plain http on request),
// every request recorded.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace httplib {
class Server;
}

namespace vl::test {

class FakePackServer {
 public:
  explicit FakePackServer(bool tls = true);
  ~FakePackServer();
  FakePackServer(const FakePackServer&) = delete;
  FakePackServer& operator=(const FakePackServer&) = delete;

  // "https://127.0.0.1:<port>/selectors" (http:// without tls).
  std::string base_url() const;
  // The PEM file that signs this server's certificate; trust it and nothing else.
  static const std::filesystem::path& ca_file();

  // Serves `body` at /selectors/<name> with `status`; `location` adds that header. A chunked
  // answer announces no length, so only a cap counted while reading can stop it.
  void put(const std::string& name, std::string body, int status = 200, std::string location = {},
           bool chunked = false);
  // Paths asked for, in order ("/selectors/index.json").
  std::vector<std::string> requests() const;
  int count(const std::string& name) const;

 private:
  struct File {
    std::string body;
    int status = 200;
    std::string location;
    bool chunked = false;
  };
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, File> files_;
  std::vector<std::string> requests_;
};

}  // namespace vl::test
