// Whole-process start-up: spawn → handshake line → first 200 from /health, and idle resident
// memory a second after start. The baseline is spawning a trivial program (/bin/true) to its
// exit in the same run, so the figures can be read against this machine's process cost.
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "core/ids.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

using namespace std::chrono;

namespace {

// Takes its own copy, so sorting leaves the caller's samples in run order. v must hold at least
// one sample. An even count yields the upper of the two middle values: with 20 samples, index 10
// is the 11th smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Scans the Linux status file for the VmRSS line; stol skips the padding after the label and stops
// at the unit. Returns -1 if the file can't be opened or has no such line.
long rss_kib(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  const auto tmp = std::filesystem::temp_directory_path() / ("vl-bench-" + vl::random_uuid_hex());
  std::vector<double> baseline, handshake, first_ok;
  std::vector<long> rss;
  for (int i = 0; i < runs; ++i) {
    {
      const auto t0 = steady_clock::now();
      vl::platform::SpawnOptions so;
      so.program = "/bin/true";
      auto c = vl::platform::spawn(so);
      c.wait();
      // Timed once per iteration, so baseline and engine samples are interleaved and see similar
      // machine load.
      baseline.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    }
    std::map<std::string, std::string> env = vl::platform::environment();
    env["VL_DATA_DIR"] = (tmp / "data").string();  // migrated on the first run, reused after
    env["VL_TOKEN"] = "bench-token";
    vl::platform::SpawnOptions so;
    so.program = VL_ENGINE_BINARY;
    so.env = env;
    so.pipe_stderr = false;
    const auto t0 = steady_clock::now();
    auto child = vl::platform::spawn(so);
    std::string out;
    // The line may arrive in pieces, so chunks accumulate until a newline shows up. The 10 s limit
    // is passed to each read, not to the loop as a whole.
    while (out.find('\n') == std::string::npos) {
      auto chunk = vl::platform::read_some(child.stdout_fd(), 256, milliseconds(10000));
      if (!chunk || chunk->empty()) {
        std::fprintf(stderr, "no handshake\n");
        return 1;
      }
      out += *chunk;
    }
    const auto t1 = steady_clock::now();
    // Skips the five characters of "port="; stoi stops at the first non-digit.
    const int port = std::stoi(out.substr(out.find("port=") + 5));
    httplib::Client client("127.0.0.1", port);
    client.set_default_headers({{"X-VL-Token", "bench-token"}});
    // Sent once with no retry, so the engine must already accept connections when it prints its
    // handshake.
    auto r = client.Get("/health");
    const auto t2 = steady_clock::now();
    if (!r || r->status != 200) {
      std::fprintf(stderr, "health failed\n");
      return 1;
    }
    handshake.push_back(duration<double, std::milli>(t1 - t0).count());
    // Also counted from t0, so this figure includes the handshake time.
    first_ok.push_back(duration<double, std::milli>(t2 - t0).count());
    // Sampled while the last child is still running, so the one-second wait is paid once.
    if (i == runs - 1) {
      std::this_thread::sleep_for(seconds(1));
      rss.push_back(rss_kib(child.pid()));
    }
    // Closing stdin is the only stop request made before the wait. Waiting here keeps successive
    // engines from sharing the data directory.
    child.close_stdin();
    child.wait();
  }
  std::filesystem::remove_all(tmp);
  const double base = median(baseline);
  std::printf("runs: %d\n", runs);
  std::printf("baseline spawn of /bin/true to exit: median %.2f ms\n", base);
  std::printf("engine start to handshake:          median %.2f ms (%.1fx baseline)\n",
              median(handshake), median(handshake) / base);
  std::printf("engine start to first /health 200:  median %.2f ms (%.1fx baseline)\n",
              median(first_ok), median(first_ok) / base);
  std::printf("idle resident memory after 1 s:     %.1f MiB\n", rss.back() / 1024.0);
  return 0;
}
