#include <gtest/gtest.h>
#include <vips/vips8>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "folders/photo_store.hpp"
#include "platform/system.hpp"
#include "support/engine_process.hpp"

namespace vl::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kCrashPhotoCount = 200;
// Enough copies to be a real loss, few enough that the kill lands well before the last one.
constexpr int kKillAfterCopies = 20;
constexpr const char* kCopiesRemovedMsg = "행 없이 남은 사진 복사본을 지웠다";

// One small picture as a real encoder writes it.
std::string encoded_jpeg() {
  using vips::VImage;
  const VImage img =
      (VImage::black(32, 24, VImage::option()->set("bands", 3)) + 90).cast(VIPS_FORMAT_UCHAR);
  VipsBlob* blob = img.jpegsave_buffer(VImage::option()->set("Q", 80));
  std::size_t size = 0;
  const void* data = vips_blob_get(blob, &size);
  std::string bytes(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(blob));
  return bytes;
}

std::string jpeg_comment(const std::string& text) {
  const std::size_t length = text.size() + 2;  // the length counts its own two bytes
  return std::string("\xFF\xFE", 2) + static_cast<char>(length >> 8) +
         static_cast<char>(length & 0xFF) + text;
}

// Different photos of about `bytes` each that still decode: comment segments after the start
// marker carry each photo's number first (so no two share a digest), then the bulk.
std::vector<std::string> write_crash_photos(const fs::path& dir, std::size_t bytes) {
  constexpr std::size_t kMaxComment = 65533;
  const std::string jpeg = encoded_jpeg();
  std::string bulk;
  while (bulk.size() + jpeg.size() < bytes) bulk += jpeg_comment(std::string(kMaxComment, 'v'));
  fs::create_directories(dir);
  std::vector<std::string> paths;
  for (int i = 0; i < kCrashPhotoCount; ++i) {
    const fs::path p = dir / ("IMG_" + std::to_string(1000 + i) + ".jpg");
    std::ofstream(p, std::ios::binary | std::ios::trunc)
        << jpeg.substr(0, 2) << jpeg_comment("photo " + std::to_string(i)) << bulk
        << jpeg.substr(2);
    paths.push_back(platform::path_to_utf8(p));
  }
  return paths;
}

// The photo store's folder directories and how many files each holds.
std::map<std::string, int> store_copies(const fs::path& blogs) {
  std::map<std::string, int> out;
  std::error_code ec;
  for (fs::directory_iterator it(blogs, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = platform::path_to_utf8(it->path().filename());
    if (!folders::is_folder_dir_name(name)) continue;
    std::error_code inner_ec;
    int files = 0;
    for (fs::directory_iterator f(it->path(), inner_ec); !inner_ec && f != end;
         f.increment(inner_ec)) {
      ++files;
    }
    out[name] = files;
  }
  return out;
}

// Store folders that no folder of the engine's list names.
std::vector<std::string> copies_without_row(const EngineProcess& engine, const fs::path& blogs) {
  auto r = engine.client().Get("/folders?limit=100");
  if (!r || r->status != 200) return {"(no folder list)"};
  const json page = json::parse(r->body);
  std::set<std::string> listed;
  for (const auto& item : page["items"]) listed.insert(item["folderId"].get<std::string>());
  std::vector<std::string> out;
  for (const auto& [name, files] : store_copies(blogs)) {
    if (!listed.count(name)) out.push_back(name);
  }
  return out;
}

struct CrashedIntake {
  std::string folder_id;
  int copies = 0;
};

// Sends the intake and kills the engine (SIGKILL) once its folder holds some copies but not all.
// Nothing when the intake ended first: the row is written only after the last copy, so fewer
// copies than photos after the kill means no row names the folder.
// `answer`: what the intake answered, if it did.
std::optional<CrashedIntake> kill_mid_intake(EngineProcess& engine, const fs::path& blogs,
                                             const json& body, std::string& answer) {
  std::atomic<bool> ended{false};
  std::thread sender([&] {
    auto r = engine.client().Post("/folders", body.dump(), "application/json");
    answer = r ? std::to_string(r->status) + " " + r->body.substr(0, 300)
               : httplib::to_string(r.error());
    ended = true;
  });
  std::optional<std::string> caught;
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (!caught && !ended && std::chrono::steady_clock::now() < deadline) {
    for (const auto& [name, files] : store_copies(blogs)) {
      if (files >= kKillAfterCopies && files < kCrashPhotoCount) caught = name;
    }
    if (!caught) std::this_thread::sleep_for(200us);
  }
  engine.child().kill();
  engine.wait_exit(10s);
  sender.join();
  if (!caught) return std::nullopt;
  const int copies = store_copies(blogs)[*caught];
  if (copies >= kCrashPhotoCount) return std::nullopt;
  return CrashedIntake{*caught, copies};
}

TEST(IntakeCrash, CopiesOfAKilledIntakeGoAtTheNextStartAndThePhotosComeInAgain) {
  TempDir sources("vl-crash-photos");
  std::unique_ptr<TempDir> home;
  std::vector<std::string> paths;
  std::optional<CrashedIntake> crash;
  std::string answer;
  // A machine too quick to be caught mid-copy gets a fresh data folder and larger photos.
  for (const std::size_t bytes : {512u << 10, 1u << 20, 2u << 20}) {
    paths = write_crash_photos(sources.path(), bytes);
    home = std::make_unique<TempDir>("vl-crash");
    EngineProcess engine({.env = {{"VL_DATA_DIR", (home->path() / "data").string()},
                                  {"VL_BLOGS_DIR", (home->path() / "blogs").string()}}});
    crash = kill_mid_intake(engine, home->path() / "blogs",
                            {{"keyword", "성수동 카페"}, {"photos", paths}}, answer);
    if (crash) break;
  }
  ASSERT_TRUE(crash) << "every intake ended before the engine could be killed: " << answer;
  const fs::path data = home->path() / "data";
  const fs::path blogs = home->path() / "blogs";
  // What the crash left: a folder with some copies that no row names.
  EXPECT_GT(crash->copies, 0);
  EXPECT_LT(crash->copies, kCrashPhotoCount);
  ASSERT_EQ(store_copies(blogs), (std::map<std::string, int>{{crash->folder_id, crash->copies}}));

  EngineProcess again({.env = {{"VL_DATA_DIR", data.string()}, {"VL_BLOGS_DIR", blogs.string()}}});
  // Requests wait for the start's tasks, so this answer comes after them.
  EXPECT_EQ(copies_without_row(again, blogs), std::vector<std::string>{});
  EXPECT_TRUE(store_copies(blogs).empty());
  EXPECT_TRUE(again.wait_for_log([](const json& l) {
    return l.value("msg", "") == kCopiesRemovedMsg;
  })) << again.stderr_text();
  std::vector<json> removed;
  for (const auto& l : again.log_lines()) {
    if (l.is_object() && l.value("msg", "") == kCopiesRemovedMsg) removed.push_back(l);
  }
  if (removed.size() == 1) {
    EXPECT_EQ(removed[0]["folderId"], crash->folder_id);
    EXPECT_EQ(removed[0]["path"], platform::path_to_utf8(blogs / crash->folder_id));
    EXPECT_EQ(removed[0]["entries"], crash->copies + 1);  // the folder and its files
  } else {
    ADD_FAILURE() << removed.size() << " removal lines";
  }
  EXPECT_TRUE(again.wait_for_log([](const json& l) {
    return l.value("msg", "") == "지난 실행이 정상 종료되지 않아 DB 파일 전체를 검사한다";
  }));

  // The same photos, neither lost nor taken for a duplicate of the copies that went.
  auto r = again.client().Post(
      "/folders", json{{"keyword", "성수동 카페"}, {"photos", paths}}.dump(), "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  ASSERT_EQ(r->status, 201) << r->body;
  const json folder = json::parse(r->body);
  EXPECT_EQ(folder["photoCount"], kCrashPhotoCount);
  EXPECT_EQ(folder["photos"].size(), static_cast<std::size_t>(kCrashPhotoCount));
  EXPECT_EQ(
      store_copies(blogs),
      (std::map<std::string, int>{{folder["folderId"].get<std::string>(), kCrashPhotoCount}}));
  EXPECT_EQ(copies_without_row(again, blogs), std::vector<std::string>{});
}

}  // namespace
}  // namespace vl::test
