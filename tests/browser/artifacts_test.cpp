// Failure traces of real pages: a screenshot beside every frame's DOM (also a frame in another
// process), a hung frame marked while the others keep their content, failures swallowed and
// logged, hostile names kept inside the traces folder, pruning after each trace.
#include "publish/artifacts.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "browser_env.hpp"
#include "core/config.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::publish::artifacts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::site;
using test::TestPage;

// Points the process-wide settings at a temporary data folder for each test and puts the former
// ones back afterwards, so traces land below data and later tests see the settings they expect.
class Artifacts : public ::testing::Test {
 protected:
  void SetUp() override {
    site().reset();
    Settings s = saved;
    s.data_dir = data.path() / "data";
    install_settings(s);
  }
  void TearDown() override { install_settings(saved); }

  // Works on a copy because replace_extension() changes the path in place: x.png gives x.html in
  // the same folder.
  static fs::path html_of(const fs::path& png) {
    fs::path html = png;
    return html.replace_extension(".html");
  }
  // Builds the expected header line from the frame itself; an unnamed main frame gives "frame[0]
  // name= url=...".
  static std::string header(std::size_t index, const browser::Frame& f) {
    return "<!-- ===== frame[" + std::to_string(index) + "] name=" + f.name() + " url=" + f.url() +
           " ===== -->";
  }

  // Read while the fixture is being built, before SetUp installs the changed copy, so it holds the
  // settings to restore.
  const Settings saved = process_settings();
  test::TempDir data{"vl-artifacts"};
  TestPage page;
};

TEST_F(Artifacts, ATraceHoldsTheScreenshotAndEveryFramesDomWithItsHeader) {
  page->navigate(site().url("/frames.html"));
  page->wait_for_frame("xo_frame_", true).locator("#b").wait_for(browser::ElementState::attached);
  // Frames attach at their own pace, so the full count is polled for up to 100 times 20ms, two
  // seconds; the assertion below decides if that was enough.
  for (int i = 0; i < 100 && page->frames().size() < 5u; ++i) std::this_thread::sleep_for(20ms);
  const auto frames = page->frames();
  ASSERT_EQ(frames.size(), 5u);

  test::LogCapture logs;
  const auto png = capture(*page, "job-1", "submitting");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->parent_path(), root() / "job-1");
  EXPECT_EQ(root(), process_settings().data_dir / "publish-artifacts");
  const std::string file = png->filename().string();
  // Ten letters, a hyphen, six digits and ".png" make 21 characters. The digits start at position
  // 11, which is where substr() below picks them up.
  ASSERT_EQ(file.size(), std::string("submitting-HHMMSS.png").size()) << file;
  EXPECT_TRUE(file.starts_with("submitting-") && file.ends_with(".png")) << file;
  EXPECT_EQ(file.substr(11, 6).find_first_not_of("0123456789"), std::string::npos) << file;
  // The eight bytes that open every PNG show that a real image was written, not just a file with
  // that ending.
  EXPECT_EQ(test::read_file(*png).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  // Each frame's header, a line break, its own document; a blank line between frames. The
  // cross-site frame and the frames nested in both children are there in tree order.
  std::string expected;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i > 0) expected += "\n\n";
    expected += header(i, frames[i]) + "\n" + frames[i].content();
  }
  expected += "\n";
  const std::string html = test::read_file(html_of(*png));
  // The expected text is read from the frames after the capture, so this holds only while the
  // fixture documents stay unchanged once loaded.
  EXPECT_EQ(html, expected);
  // The expected text came from the same Frame calls, so content() returning nothing would match
  // on both sides. These fixed strings prove that real documents were read.
  EXPECT_NE(html.find("<!-- ===== frame[3] name=xo_frame_1712345678 url=" +
                      site().url("/child.html?who=cross", "cross") + " ===== -->\n<!DOCTYPE html>"),
            std::string::npos);
  EXPECT_NE(html.find("frame cross"), std::string::npos);
  EXPECT_NE(html.find("<p id=\"deep\">깊은 곳</p>"), std::string::npos);

  const auto saved_lines = logs.with_msg("실패 스냅샷 저장");
  ASSERT_EQ(saved_lines.size(), 1u);
  EXPECT_EQ(saved_lines[0]["job_id"], "job-1");
  EXPECT_EQ(saved_lines[0]["step"], "submitting");
  EXPECT_EQ(saved_lines[0]["path"], png->string());
  EXPECT_TRUE(logs.with_msg("스냅샷을 남기지 못했다").empty());
}

TEST_F(Artifacts, AHungFrameIsMarkedUnreadableAndTheOthersKeepTheirContent) {
  page->navigate(site().url("/trace.html"));
  const browser::Frame same = page->wait_for_frame("mainFrame");
  const browser::Frame editor = page->wait_for_frame("se_editor");
  // Both documents must be complete before the editor is blocked, or a missing text could come
  // from loading and not from the hang.
  same.locator("#hello").wait_for(browser::ElementState::attached);
  editor.locator("#hello").wait_for(browser::ElementState::attached);
  // The editor's process spins (for longer than the test needs): nothing can read it now.
  editor.evaluate(
      "() => { setTimeout(() => { const end = Date.now() + 20000; while (Date.now() < end) {} }); "
      "}");
  // The loop sits in a timer so that the call starting it can return. This trivial script getting
  // no answer proves the hang has begun before the capture is tried.
  EXPECT_THROW(editor.evaluate("() => 1", nlohmann::json::array(), 300ms), browser::TimeoutError);

  // One second for a frame is far below the 20 seconds of spinning, so the capture has to give up
  // on the editor and still finish.
  const auto png = capture(*page, "job-2", "injecting", {.frame = 1000ms});
  ASSERT_TRUE(png);
  const std::string html = test::read_file(html_of(*png));
  const std::string editor_url =
      "http://127.0.0.1:" + std::to_string(site().port()) + "/blank.html?editor";
  EXPECT_TRUE(html.starts_with("<!-- ===== frame[0] name= url=" + site().url("/trace.html") +
                               " ===== -->\n<!DOCTYPE html>"))
      << html.substr(0, 200);
  EXPECT_NE(html.find("바깥 문서"), std::string::npos);
  EXPECT_NE(html.find("\n\n<!-- ===== frame[1] name=mainFrame url=" + site().url("/blank.html") +
                      " ===== -->\n<!DOCTYPE html>"),
            std::string::npos);
  EXPECT_NE(html.find("<p id=\"hello\">안녕하세요</p>"), std::string::npos);
  // The hung frame keeps its header, and a marker with the error's type stands where its document
  // would be.
  EXPECT_TRUE(html.ends_with("\n\n<!-- ===== frame[2] name=se_editor url=" + editor_url +
                             " ===== -->\n<!-- 읽지 못함: TimeoutError -->\n"))
      << html;
}

TEST_F(Artifacts, AFailedScreenshotAnswersNothingLogsAndNeverThrows) {
  page->navigate(site().url("/blank.html"));
  // A closed page makes the screenshot fail for certain, with TargetClosedError as the logged
  // reason.
  page->close();
  test::LogCapture logs;
  // Declared outside the macro so that the result can be checked after it.
  std::optional<fs::path> png;
  EXPECT_NO_THROW(png = capture(*page, "job-3", "verifying"));
  EXPECT_FALSE(png);
  const auto lines = logs.with_msg("스냅샷을 남기지 못했다");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "warning");
  EXPECT_EQ(lines[0]["job_id"], "job-3");
  EXPECT_EQ(lines[0]["reason"], "TargetClosedError");
  EXPECT_TRUE(logs.with_msg("실패 스냅샷 저장").empty());
  // No empty folder is left to push real traces out.
  EXPECT_FALSE(fs::exists(root() / "job-3"));
}

TEST_F(Artifacts, HostileJobIdsAndStepsStayOneFolderBelowTheTracesFolder) {
  page->navigate(site().url("/blank.html"));
  // The raw job id and step, then the folder and the start of the file name they must turn into.
  struct Case {
    std::string job_id, step, folder, file_prefix;
  };
  // Slashes, backslashes and colons become underscores while dots inside a longer name stay:
  // "a/../../b" gives "a_.._.._b". A name of dots alone would still mean a parent folder, so ".."
  // becomes "__", and an empty one becomes "_".
  const std::vector<Case> cases = {
      {"../escape", "../../step", ".._escape", ".._.._step-"},
      {"..", "..", "__", "__-"},
      {"a/../../b", "/etc/passwd", "a_.._.._b", "_etc_passwd-"},
      {"..\\win", "C:\\x", ".._win", "C__x-"},
      {"", "", "_", "_-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job_id + " / " + c.step);
    const auto png = capture(*page, c.job_id, c.step);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->parent_path(), root() / c.folder);
    EXPECT_TRUE(png->filename().string().starts_with(c.file_prefix)) << *png;
    EXPECT_TRUE(fs::exists(html_of(*png)));
  }
  // Nothing was written anywhere else below the temporary folder.
  for (const auto& entry : fs::recursive_directory_iterator(data.path())) {
    if (!entry.is_regular_file()) continue;
    // A path relative to the traces folder starts with ".." if the file lies outside it, and has
    // exactly two parts, folder and file, if it lies one level below.
    const fs::path rel = entry.path().lexically_relative(root());
    ASSERT_FALSE(rel.empty()) << entry.path();
    EXPECT_NE(*rel.begin(), "..") << entry.path();
    EXPECT_EQ(std::distance(rel.begin(), rel.end()), 2) << entry.path();
  }
}

TEST_F(Artifacts, EachTracePrunesAndKeepsItselfEvenWhenOthersLookNewer) {
  page->navigate(site().url("/blank.html"));
  // Folders stamped an hour ahead, as after the clock was set back: sorted by time alone, the new
  // trace would be the oldest and go at once.
  const auto ahead = fs::file_time_type::clock::now() + 1h;
  // Fills the folder to its limit, each entry a second newer than the one before, so old-0 is the
  // oldest. The new trace makes one too many and forces a single removal.
  for (int i = 0; i < kKeepJobs; ++i) {
    const fs::path folder = root() / ("old-" + std::to_string(i));
    fs::create_directories(folder);
    // Stamped after creation, as creating the folder sets its time to now.
    fs::last_write_time(folder, ahead + std::chrono::seconds(i));
  }
  const auto png = capture(*page, "job-new", "submitting");
  ASSERT_TRUE(png);
  EXPECT_TRUE(fs::exists(*png));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(root())) {
    left.push_back(entry.path().filename().string());
  }
  // Back at the limit, so pruning took one folder and no more.
  EXPECT_EQ(left.size(), static_cast<std::size_t>(kKeepJobs));
  EXPECT_FALSE(fs::exists(root() / "old-0"));  // the oldest of the others
  EXPECT_TRUE(fs::exists(root() / "old-1"));
}

}  // namespace
}  // namespace vl::publish::artifacts
