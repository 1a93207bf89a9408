// Browser work through our DevTools client, the same work as bench/node/browser.js does through
// playwright-core on the same Chromium, headed, with the same page options:
//  - launch to first page ready: start the browser (on a profile an untimed launch has made),
//    open a page, navigate to a small local page and wait for DOMContentLoaded;
//  - round trip: a small function with a JSON argument and a by-value result, 100 calls a round;
//  - photo: a 4 MiB photo (WORK_DIR/photo.bin, random bytes made by bench/run-all) moved into the
//    page and taken back out as a File whose size comes back: ours in pieces (page_file::put and
//    one call of a fixed script), the reference as one Base64 argument of the whole file.
// Prints "launch: <ms> ms …", "call: <µs> us …" and "photo: <ms> ms …" (medians), which
// bench/run-all compares. PIECE_BYTES overrides the photo's piece size, for tuning it.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser/browser.hpp"
#include "core/log.hpp"
#include "publish/naver/page_file.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
namespace browser = vl::browser;
namespace page_file = vl::publish::naver::page_file;

constexpr int kCallsPerRound = 100;
constexpr const char* kFunction = "(a) => ({sum: a.x + a.y, label: a.label, n: a.list.length})";

double median(std::vector<double> v) {
  if (v.empty()) return 0;  // a measure skipped with a count of 0
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double elapsed_ms(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Ready {
  std::unique_ptr<browser::Browser> browser;
  std::optional<browser::Page> page;
  double ms = 0;
};

Ready first_page_ready(const browser::LaunchOptions& options, const std::string& url) {
  Ready r;
  const auto t0 = Clock::now();
  r.browser = browser::Browser::launch(options);
  r.page = r.browser->new_page();
  browser::NavigateOptions navigate;
  navigate.wait_until = browser::WaitUntil::dom_content_loaded;
  r.page->navigate(url, navigate);
  r.ms = elapsed_ms(t0);
  return r;
}

int call(const browser::Page& page, int i) {
  const json arg = {{"x", i}, {"y", 2}, {"label", "값"}, {"list", {1, 2, 3}}};
  const json r = page.evaluate(kFunction, json::array({arg}));
  return r.at("sum").get<int>();
}

// Fixed text: the key is the only argument.
const std::string kTakePhoto =
    "(key) => {"
    "  const take = " +
    std::string(page_file::kTakeFile) +
    ";"
    "  const file = take(key, 'photo.jpg', 'image/jpeg');"
    "  return file === null ? -1 : file.size;"
    "}";

long photo(const browser::Page& page, const std::filesystem::path& file, std::size_t piece) {
  page_file::put(page.main_frame(), "photo", file, piece);
  return page.evaluate(kTakePhoto, json::array({"photo"})).get<long>();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: vl_browser_bench CHROMIUM PAGE_URL WORK_DIR [LAUNCHES] [ROUNDS] "
                 "[PIECE_BYTES]\n");
    return 2;
  }
  const std::filesystem::path work = argv[3];
  const int launches = argc > 4 ? std::atoi(argv[4]) : 10;
  const int rounds = argc > 5 ? std::atoi(argv[5]) : 10;
  const std::size_t piece = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : page_file::kPieceBytes;
  const std::filesystem::path photo_file = work / "photo.bin";
  vl::log::set_level(vl::log::Level::warning);  // no start-up line per launch

  browser::LaunchOptions options;
  options.executable = argv[1];
  options.profile_dir = work / "vl-profile";
  options.headless = false;  // PageOptions' defaults: 1440×900, ko-KR, Asia/Seoul
  const std::string url = argv[2];

  try {
    std::filesystem::remove_all(options.profile_dir);
    first_page_ready(options, url).browser->close();  // makes the profile; not timed
    std::vector<double> launch_ms;
    for (int i = 0; i < launches; ++i) {
      Ready r = first_page_ready(options, url);
      launch_ms.push_back(r.ms);
      r.browser->close();
    }

    Ready r = first_page_ready(options, url);
    long checksum = 0;
    for (int i = 0; i < 20; ++i) checksum += call(*r.page, i);  // warm-up
    std::vector<double> call_us;
    for (int round = 0; round < rounds; ++round) {
      const auto t0 = Clock::now();
      for (int i = 0; i < kCallsPerRound; ++i) checksum += call(*r.page, i);
      call_us.push_back(elapsed_ms(t0) * 1000.0 / kCallsPerRound);
    }

    long photo_bytes = 0;
    for (int i = 0; i < 2; ++i) photo_bytes = photo(*r.page, photo_file, piece);  // warm-up
    std::vector<double> photo_ms;
    for (int round = 0; round < rounds; ++round) {
      const auto t0 = Clock::now();
      photo_bytes = photo(*r.page, photo_file, piece);
      photo_ms.push_back(elapsed_ms(t0));
    }
    r.browser->close();

    std::printf("launch: %.1f ms per launch to DOMContentLoaded (median of %d)\n",
                median(launch_ms), launches);
    std::printf(
        "call: %.1f us per callFunctionOn round trip (median of %d rounds of %d; sum %ld)\n",
        median(call_us), rounds, kCallsPerRound, checksum);
    std::printf(
        "photo: %.1f ms per %ld-byte photo into the page and out as a File (median of %d; "
        "pieces of %zu bytes)\n",
        median(photo_ms), photo_bytes, rounds, piece);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "browser bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
