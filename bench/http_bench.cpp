// /health latency through the real transport, median and 99th percentile: first with nothing
// else open, then with 256 connections trickling a header byte at a time and 12 long-lived
// event streams, in one run. The owner's requests should not notice the others.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api/app.hpp"
#include "api/server.hpp"
#include "core/executor.hpp"
#include "folders/photo_store.hpp"
#include "folders/pipeline.hpp"
#include "generate/post_progress.hpp"
#include "generate/profiles.hpp"
#include "llm/gateway.hpp"
#include "notifications/notices.hpp"
#include "publish/selector_fetch.hpp"
#include "publish/session_service.hpp"
#include "settings/service.hpp"
#include "style/profile_file.hpp"

using namespace std::chrono;

namespace {

constexpr const char* kToken = "bench-token-0123456789";

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, const std::string& s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const ssize_t n = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// One keep-alive connection, one request at a time; microseconds per answer.
std::vector<double> measure(int port, int requests) {
  const std::string req =
      std::string("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-VL-Token: ") + kToken + "\r\n\r\n";
  int fd = connect_to(port);
  std::vector<double> out;
  out.reserve(requests);
  std::string buf;
  char chunk[4096];
  for (int i = 0; i < requests; ++i) {
    const auto t0 = steady_clock::now();
    send_all(fd, req);
    buf.clear();
    std::size_t need = std::string::npos;
    while (need == std::string::npos || buf.size() < need) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        std::fprintf(stderr, "connection lost\n");
        std::exit(1);
      }
      buf.append(chunk, static_cast<std::size_t>(n));
      const auto end = buf.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        const auto cl = buf.find("Content-Length: ");
        need = end + 4 + std::stoul(buf.substr(cl + 16));
      }
    }
    out.push_back(duration<double, std::micro>(steady_clock::now() - t0).count());
  }
  ::close(fd);
  return out;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// No route of this benchmark saves a post.
struct BenchChecks final : vl::api::PostChecks {
  std::function<void()> run(vl::db::Db&, const std::string&) override { return {}; }
  void recheck_sponsor(vl::db::Db&, const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
  vl::llm::GatewayOptions go;
  go.env_fallback = false;
  vl::llm::Gateway gateway(std::move(go));
  vl::Executor background(vl::Executor::Options{"vl-bg", 2, 0, milliseconds(1000)});
  // Only /health is asked for, so the photo store's root is never created.
  vl::folders::PhotoStore photos(std::filesystem::temp_directory_path() / "vl-http-bench-photos");
  vl::folders::Pipeline pipeline;
  // No release server and no folders: nothing is fetched, listed or discarded here.
  vl::publish::SelectorPacks selectors(vl::publish::UpdateOptions{});
  // Never asked for: no route of this benchmark reaches the browser.
  vl::publish::SessionServiceOptions session_options;
  session_options.profile_dir =
      std::filesystem::temp_directory_path() / "vl-http-bench-browser" / "naver";
  vl::publish::SessionService session(std::move(session_options));
  BenchChecks checks;
  vl::generate::post_progress::DeltaBuffer deltas;
  // Never read: no route of this benchmark asks for the settings or the notices.
  const auto data_dir = std::filesystem::temp_directory_path() / "vl-http-bench-data";
  vl::generate::profiles::Library profiles;
  const vl::style::ProfileFile style(data_dir);
  vl::settings::Service settings({data_dir, photos, gateway.keys(), profiles, style});
  vl::notifications::notices::Notices notices(vl::notifications::notices::NoticeOptions{});
  vl::api::App app(vl::api::AppOptions{kToken, false, false, false},
                   {background, gateway, photos, pipeline, selectors, checks, deltas, session,
                    settings, notices});
  // A stream like the progress streams: a step every half second, an event each time.
  app.router().get("/stream", [](vl::api::Request&) {
    auto n = std::make_shared<int>(0);
    return vl::api::Response::event_stream(
        [n](vl::api::SseWriter& w) -> std::optional<milliseconds> {
          w.event(std::to_string((*n)++), "progress", std::to_string(*n));
          return milliseconds(500);
        });
  });
  vl::api::HttpServer server(app, {});
  const int port = server.bind("127.0.0.1", 0);
  std::thread serving([&] { server.serve(); });
  while (!server.running()) std::this_thread::yield();

  measure(port, 200);  // warm-up
  const auto idle = measure(port, requests);

  std::atomic<bool> stop{false};
  std::vector<int> streams;
  for (int i = 0; i < 12; ++i) {
    streams.push_back(connect_to(port));
    send_all(streams.back(),
             std::string("GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\nX-VL-Token: ") + kToken +
                 "\r\n\r\n");
  }
  std::thread stream_reader([&] {
    std::vector<pollfd> fds;
    for (int fd : streams) fds.push_back({fd, POLLIN, 0});
    char chunk[4096];
    while (!stop) {
      if (::poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (auto& p : fds) {
        if (p.revents & POLLIN) (void)::recv(p.fd, chunk, sizeof chunk, 0);
      }
    }
  });
  // 256 slow clients, each sending one more header byte every 100 ms; the server drops each
  // after its head deadline and it comes straight back.
  std::vector<int> slow(256, -1);
  std::thread trickler([&] {
    while (!stop) {
      for (int& fd : slow) {
        if (fd >= 0 && send_all(fd, "a")) continue;
        if (fd >= 0) ::close(fd);
        fd = connect_to(port);
        if (fd >= 0) send_all(fd, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
  });
  std::this_thread::sleep_for(milliseconds(1500));
  const auto loaded = measure(port, requests);
  stop = true;
  trickler.join();
  stream_reader.join();
  for (int fd : slow) {
    if (fd >= 0) ::close(fd);
  }
  for (int fd : streams) ::close(fd);
  server.stop();
  serving.join();

  const double i50 = percentile(idle, 0.5), i99 = percentile(idle, 0.99);
  const double l50 = percentile(loaded, 0.5), l99 = percentile(loaded, 0.99);
  std::printf("idle:   median %.0f us, p99 %.0f us (%d requests)\n", i50, i99, requests);
  std::printf("loaded: median %.0f us, p99 %.0f us (256 slow connections, 12 streams)\n", l50, l99);
  std::printf("p99 loaded/idle: %.2fx (target 3x or less)\n", l99 / i99);
  return 0;
}
