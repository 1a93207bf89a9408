// Photo bytes moved into a page piece by piece and taken back out as a File, checked byte for
// byte by the page's own SHA-256, and the engine's memory while it happens.
#include <gtest/gtest.h>
#include <malloc.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "browser/errors.hpp"
#include "browser_env.hpp"
#include "core/crypto.hpp"
#include "publish/naver/page_file.hpp"
#include "support/temp_dir.hpp"

namespace vl::publish::naver::page_file {
namespace {

using nlohmann::json;
using test::site;
using test::TestPage;

// Every byte value once, then random bytes that line up with no piece.
std::string page_file_bytes(std::size_t n, unsigned seed = 28) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<char>(i < 256 ? i : gen() & 0xff);
  return out;
}

// Takes `key` out of the frame's page as a File and describes it, digest made by the page.
json page_file_take(const browser::Frame& frame, const std::string& key,
                    const std::string& name = "photo.jpg", const std::string& type = "image/jpeg") {
  const std::string script =
      "async (key, name, type) => {"
      "  const take = " +
      std::string(kTakeFile) +
      ";"
      "  const file = take(key, name, type);"
      "  if (file === null) return null;"
      "  const digest = await crypto.subtle.digest('SHA-256',"
      "                                            await file.arrayBuffer());"
      "  const sha = [...new Uint8Array(digest)]"
      "      .map((b) => b.toString(16).padStart(2, '0')).join('');"
      "  return {isFile: file instanceof File, size: file.size,"
      "          name: file.name, type: file.type, sha};"
      "}";
  return frame.evaluate(script, json::array({key, name, type}));
}

json page_file_expected(const std::string& content, const std::string& name = "photo.jpg",
                        const std::string& type = "image/jpeg") {
  return {{"isFile", true},
          {"size", content.size()},
          {"name", name},
          {"type", type},
          {"sha", sha256_hex(content)}};
}

std::size_t page_file_status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  }
  return 0;
}

// How far the engine's resident memory rose above where it stood while `work` ran, in bytes. Free
// heap goes back to the system first, or pages an earlier test left resident would hide the
// growth. The kernel's peak mark is reset; where that is refused, a watcher samples every
// millisecond.
std::size_t page_file_peak_growth(const std::function<void()>& work) {
  malloc_trim(0);
  const bool reset = [] {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return static_cast<bool>(refs);
  }();
  const std::size_t before = page_file_status_kib("VmRSS");
  if (reset && page_file_status_kib("VmHWM") <= before) {
    work();
    return (page_file_status_kib("VmHWM") - before) * 1024;
  }
  std::atomic<bool> done = false;
  std::size_t peak = before;
  std::thread watcher([&] {
    while (!done) {
      peak = std::max(peak, page_file_status_kib("VmRSS"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  work();
  done = true;
  watcher.join();
  return (peak - before) * 1024;
}

class PageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // A loopback address, so that the page is a secure context and has crypto.subtle.
    page->navigate(loopback("/blank.html"));
    ASSERT_EQ(page->evaluate("() => isSecureContext"), true);
  }
  static std::string loopback(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(site().port()) + path;
  }
  browser::Frame frame() { return page->main_frame(); }

  TestPage page;
  test::TempDir dir{"vl-page-file"};
};

TEST_F(PageFile, AFileOfSeveralMegabytesComesBackByteForByte) {
  const std::string content = page_file_bytes(3 * 1000 * 1000 + 7);
  put(frame(), "vl-0-1", dir.write("big.jpg", content));
  EXPECT_EQ(page_file_take(frame(), "vl-0-1"), page_file_expected(content));
  EXPECT_TRUE(page_file_take(frame(), "vl-0-1").is_null()) << "taking a file deletes it";
}

TEST_F(PageFile, PieceBoundariesAndPaddingLoseNothing) {
  struct Case {
    std::size_t size;
    std::size_t piece;
  };
  // Pieces of 4 bytes need padding in every piece, pieces of 3 in none.
  const Case cases[] = {{0, 3}, {1, 3}, {2, 3},   {3, 3},    {4, 3},       {5, 4},
                        {8, 4}, {9, 4}, {256, 7}, {1000, 3}, {1000, 1000}, {1001, 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes in pieces of " << c.piece);
    const std::string content = page_file_bytes(c.size, static_cast<unsigned>(c.size));
    put(frame(), "k", dir.write("f.png", content), c.piece);
    EXPECT_EQ(page_file_take(frame(), "k", "f.png", "image/png"),
              page_file_expected(content, "f.png", "image/png"));
  }
}

TEST_F(PageFile, AnEmptyFileIsAnEmptyFileNotNothing) {
  put(frame(), "empty", dir.write("empty.gif", ""));
  EXPECT_EQ(page_file_take(frame(), "empty", "empty.gif", "image/gif"),
            page_file_expected("", "empty.gif", "image/gif"));
}

TEST_F(PageFile, KeysAreKeptApartAndAPutReplacesItsKey) {
  const std::string a = page_file_bytes(kPieceBytes + 1, 1);
  const std::string b = page_file_bytes(1000, 2);
  const std::string c = page_file_bytes(10, 3);
  put(frame(), "a", dir.write("a.jpg", a));
  put(frame(), "b", dir.write("b.jpg", b));
  put(frame(), "c", dir.write("c0.jpg", a));
  put(frame(), "c", dir.write("c.jpg", c));
  EXPECT_EQ(page_file_take(frame(), "b"), page_file_expected(b));
  EXPECT_EQ(page_file_take(frame(), "a"), page_file_expected(a));
  EXPECT_EQ(page_file_take(frame(), "c"), page_file_expected(c));
  EXPECT_TRUE(page_file_take(frame(), "never put").is_null());
}

TEST_F(PageFile, ClearForgetsEveryFile) {
  clear(frame());  // nothing stored yet: nothing to do
  put(frame(), "a", dir.write("a.jpg", "aaa"));
  put(frame(), "b", dir.write("b.jpg", "bbb"));
  clear(frame());
  EXPECT_TRUE(page_file_take(frame(), "a").is_null());
  EXPECT_TRUE(page_file_take(frame(), "b").is_null());
  EXPECT_EQ(page->evaluate("() => globalThis[Symbol.for('vellora.files')].size"), 0);
}

TEST_F(PageFile, AFileThatCannotBeReadIsATypedFailureAndLeavesNothing) {
  put(frame(), "k", dir.write("old.jpg", "old"));
  std::filesystem::create_directories(dir / "folder.jpg");
  const std::filesystem::path cases[] = {dir / "missing.jpg", dir / "folder.jpg"};
  for (const auto& path : cases) {
    SCOPED_TRACE(path.filename().string());
    try {
      put(frame(), "other", path);
      FAIL() << "no error";
    } catch (const PageFileError& e) {
      EXPECT_EQ(e.kind, PageFileKind::unreadable);
      EXPECT_EQ(to_text(e.kind), "unreadable");
    }
    EXPECT_TRUE(page_file_take(frame(), "other").is_null());
  }
  EXPECT_EQ(page_file_take(frame(), "k"), page_file_expected("old"));
}

TEST_F(PageFile, KeysAndNamesThatLookLikeCodeStayValues) {
  const std::string key = "'); alert(1); ('";
  const std::string name = "\"); alert(2); (\"`${x}`</script>사진.jpg";
  const std::string content = page_file_bytes(100);
  put(frame(), key, dir.write("a.jpg", content));
  EXPECT_EQ(page_file_take(frame(), key, name, "image/jpeg"),
            page_file_expected(content, name, "image/jpeg"));
  EXPECT_TRUE(page->dialogs().empty());
}

TEST_F(PageFile, AFileLivesInTheFrameItWasPutInto) {
  page->navigate(loopback("/frames.html"));
  const browser::Frame editor = page->wait_for_frame("mainFrame");
  const std::string content = page_file_bytes(5000);
  put(editor, "k", dir.write("a.jpg", content));
  EXPECT_TRUE(page_file_take(frame(), "k").is_null());
  EXPECT_EQ(page_file_take(editor, "k"), page_file_expected(content));
}

TEST_F(PageFile, AStoreEmptiedMidwayIsABrowserErrorNotAShortFile) {
  // The page forgets the key as soon as the first following piece has looked it up, as a new
  // document or a clear between two pieces would.
  page->evaluate(R"JS(() => {
    class Forgetful extends Map {
      get(key) { const v = super.get(key); this.delete(key); return v; }
    }
    globalThis[Symbol.for('vellora.files')] = new Forgetful();
  })JS");
  EXPECT_THROW(put(frame(), "k", dir.write("a.jpg", page_file_bytes(10)), 3),
               browser::EvaluationError);
  EXPECT_TRUE(page_file_take(frame(), "k").is_null());
}

TEST_F(PageFile, PuttingASixMegabytePhotoGrowsTheEngineByLessThanTwiceItsSize) {
  constexpr std::size_t kPhoto = 6 * 1000 * 1000;
  const std::filesystem::path file = dir.write("six.jpg", page_file_bytes(kPhoto));
  put(frame(), "warm", dir.write("warm.jpg", page_file_bytes(kPieceBytes)));  // first-use costs
  const std::size_t growth = page_file_peak_growth([&] { put(frame(), "six", file); });
  EXPECT_LT(growth, 2 * kPhoto);
  std::printf("[ page_file ] peak RSS growth putting %zu bytes: %zu KiB\n", kPhoto, growth / 1024);
  EXPECT_EQ(page_file_take(frame(), "six")["size"], kPhoto);
}

}  // namespace
}  // namespace vl::publish::naver::page_file
