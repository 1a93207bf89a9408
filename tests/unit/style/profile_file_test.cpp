/*
 * Checks that a style profile survives being saved, damaged and interrupted. ProfileFile writes
 * the new text to a temporary file and then puts it in place of the old one; the before_replace
 * hook runs between those two steps, which lets tests kill the process or throw at that exact
 * point. Reading never fails on the damaged files tried here: it returns no profile and logs one
 * warning with the reason.
 */
#include "style/profile_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::style::profile_file_test {
namespace {

StyleProfile learnt(std::string blog_id) {
  StyleProfile p;
  p.blog_id = std::move(blog_id);
  // Reads the id back from the profile, because the parameter was moved from on the line before
  // and its content is no longer specified.
  p.blog_url = "https://blog.example/" + p.blog_id;
  p.post_count = 12;
  p.speech_level = "친근한 해요체";
  p.endings = {"~했어요", "~더라고요"};
  p.emojis = {"😊", "🍰"};
  p.stance = "visitor";
  p.layout.lines_per_post = 31;
  p.layout.tiny_line_samples = {"좋아요", "짱"};
  p.layout.closing_heading = "총평";
  p.layout.map_share = 40;
  p.samples = {
      {"성수 카페", "창가 자리가 좋았어요", {"성수", "카페"}, "https://blog.example/1", ""}};
  p.analyzed_at = "2026-12-16T02:00:00.000+00:00";
  p.model = "gemini/gemini-3.5-flash";
  p.cost_usd = 0.0021;
  p.format = kProfileFormat;
  return p;
}

// Counts the direct entries of a folder, which is how the tests notice a temporary file that
// stayed behind.
std::size_t files_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST(StyleProfileFile, WritesReadableJsonAndReadsItBack) {
  test::LogCapture quiet;
  test::TempDir dir("vl-style");
  const ProfileFile file(dir / "data");
  EXPECT_EQ(file.read(), std::nullopt);  // no file yet: no profile, nothing to warn about

  const auto profile = learnt("Cafe_Owner");
  EXPECT_EQ(file.write(profile), dir / "data" / "style_profile.json");
  EXPECT_EQ(file.read(), profile);

  const auto text = test::read_file(file.path());
  EXPECT_TRUE(text.starts_with("{\n  \"blogId\": \"Cafe_Owner\",\n  \"blogUrl\"")) << text;
  EXPECT_NE(text.find("\"speechLevel\": \"친근한 해요체\""), std::string::npos);
  EXPECT_NE(text.find("\"😊\""), std::string::npos);
  EXPECT_EQ(files_in(dir / "data"), 1u);  // no temporary file left behind

  EXPECT_TRUE(file.clear());
  EXPECT_FALSE(file.clear());
  EXPECT_EQ(file.read(), std::nullopt);
}

TEST(StyleProfileFile, DamagedFilesReadAsNoProfile) {
  const auto good = nlohmann::ordered_json::parse(profile_text(learnt("blog")));
  // Starts each time from a fresh copy of the valid profile, so a case can be refused only for the
  // one change it makes.
  auto with = [&](const std::function<void(nlohmann::ordered_json&)>& change) {
    auto j = good;
    change(j);
    return j.dump(2);
  };
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> error;  // the warning's error kind; none: read as a profile
  };
  // Text that does not parse is not_json; text that parses but has the wrong shape is
  // not_a_profile, which covers unknown keys, wrong types and a list of 13 endings. Missing keys
  // are allowed and take defaults, so an older file still reads, with format 1 and an unknown map
  // share.
  const std::vector<Case> cases = {
      {"one extra key", with([](auto& j) { j["extra"] = 1; }), "not_a_profile"},
      {"an extra key in the layout", with([](auto& j) { j["layout"]["wrapAt"] = 26; }),
       "not_a_profile"},
      {"a number where text belongs", with([](auto& j) { j["speechLevel"] = 3; }), "not_a_profile"},
      {"an unknown stance", with([](auto& j) { j["stance"] = "guest"; }), "not_a_profile"},
      {"a time that is no time", with([](auto& j) { j["analyzedAt"] = "어제"; }), "not_a_profile"},
      {"too many endings",
       with([](auto& j) { j["endings"] = std::vector<std::string>(13, "~요"); }), "not_a_profile"},
      {"cut off", profile_text(learnt("blog")).substr(0, 80), "not_json"},
      {"empty", "", "not_json"},
      {"an array", "[]", "not_a_profile"},
      {"an older file with fewer keys", R"({"blogId": "blog", "postCount": 5})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("vl-style");
    const ProfileFile file(dir.path());
    dir.write("style_profile.json", c.text);
    test::LogCapture logs;
    const auto read = file.read();
    const auto warnings = logs.with_msg("문체 프로필을 읽지 못했다. 없는 것으로 둔다");
    if (c.error) {
      EXPECT_EQ(read, std::nullopt);
      // Has to be an ASSERT: the next lines index the first warning, which would not exist if this
      // failed.
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0]["error"], *c.error);
      EXPECT_EQ(warnings[0]["path"], file.path().string());
    } else {
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->format, 1);
      EXPECT_EQ(read->layout.map_share, -1);
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST(StyleProfileFile, KilledWriterLeavesThePreviousProfile) {
  test::LogCapture quiet;
  test::TempDir dir("vl-style");
  const ProfileFile file(dir.path());
  const auto before = learnt("old_blog");
  file.write(before);

  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // Killed with the new profile written out in full but not yet in place.
    const ProfileFile dying(
        dir.path(), {.before_replace = [](const std::filesystem::path&) { ::raise(SIGKILL); }});
    // Should not return, since the hook kills the child inside it. If it did, _exit ends the child
    // at once, so it cannot run on through the parent's checks, and the parent then sees a normal
    // exit and fails.
    dying.write(learnt("new_blog"));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  EXPECT_EQ(file.read(), before);
  EXPECT_EQ(files_in(dir.path()), 2u);  // the dead writer's temporary file

  // The leftover temporary file must not get in the way of the next write.
  const auto after = learnt("new_blog");
  file.write(after);
  EXPECT_EQ(file.read(), after);
}

TEST(StyleProfileFile, FailedWriteRaisesAndKeepsTheOldProfile) {
  test::LogCapture quiet;
  test::TempDir dir("vl-style");
  const auto before = learnt("old_blog");
  ProfileFile(dir.path()).write(before);

  const ProfileFile failing(dir.path(), {.before_replace = [](const std::filesystem::path&) {
                              throw std::filesystem::filesystem_error(
                                  "disk gone", std::make_error_code(std::errc::io_error));
                            }});
  // Here the writer lives on after the failure, so it can remove its temporary file before the
  // error reaches the caller: one file remains, against two after SIGKILL, which leaves no chance
  // to clean up.
  EXPECT_THROW(failing.write(learnt("new_blog")), std::filesystem::filesystem_error);
  EXPECT_EQ(failing.read(), before);
  EXPECT_EQ(files_in(dir.path()), 1u);

  // A data folder that is a file cannot hold the profile.
  const auto blocked = dir.write("blocked", "");
  EXPECT_THROW(ProfileFile(blocked).write(before), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace vl::style::profile_file_test
