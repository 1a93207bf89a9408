// Pruning of trace folders by modification time, on real folders with set times.
#include "publish/artifacts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/config.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::publish::artifacts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs each test on a temporary data folder. The settings are process-wide: saved takes them at
// construction, SetUp installs a copy whose data_dir is the temporary one, and TearDown puts saved
// back while that folder still exists. Without the restore, later tests would be left with a
// data_dir that is gone.
class Prune : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings s = saved;
    s.data_dir = data.path();
    install_settings(s);
  }
  void TearDown() override { install_settings(saved); }

  // Folder "job-<age>" modified `age` minutes ago, holding a trace; created out of age order so
  // that names and creation order tell nothing.
  void make_folders(int count) {
    for (int i = 0; i < count; ++i) {
      // For count 4 the ages come as 0, 3, 2, 1. With a count that is a multiple of 11 some ages
      // would repeat and others be missing.
      const int age = (i * 11) % count;  // 11 is prime to every count used
      const fs::path folder = root() / ("job-" + std::to_string(age));
      fs::create_directories(folder);
      put(folder / "step-101010.png", "png");
      // Must come last: creating a file in the folder changes the folder's own modification time.
      fs::last_write_time(folder, now - std::chrono::minutes(age));
    }
  }
  static void put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  std::set<std::string> left() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(root())) out.insert(e.path().filename().string());
    return out;
  }

  const Settings saved = process_settings();
  const fs::file_time_type now = fs::file_time_type::clock::now();
  test::TempDir data{"vl-prune"};
};

TEST_F(Prune, KeepsTheNewestFoldersAndRemovesTheRestWithTheirFiles) {
  struct Case {
    int folders;
    int keep;
    int removed;
  };
  // The first row expects one of 21 folders to go, so it holds only while kKeepJobs is 20. A
  // negative keep acts like 0 and removes them all.
  for (const Case c : {Case{21, kKeepJobs, 1}, Case{5, 3, 2}, Case{3, kKeepJobs, 0}, Case{4, 0, 4},
                       Case{2, -1, 2}}) {
    SCOPED_TRACE(std::to_string(c.folders) + " folders, keep " + std::to_string(c.keep));
    fs::remove_all(root());
    make_folders(c.folders);
    // Rows with kKeepJobs call prune without an argument, which tests the default as well.
    const int removed = c.keep == kKeepJobs ? prune() : prune(c.keep);
    EXPECT_EQ(removed, c.removed);
    std::set<std::string> expected;
    // The survivors are the lowest ages: 5 folders with 2 removed leave job-0 to job-2.
    for (int age = 0; age < c.folders - c.removed; ++age)
      expected.insert("job-" + std::to_string(age));
    EXPECT_EQ(left(), expected);
  }
}

TEST_F(Prune, FilesBesideTheFoldersAreNeitherCountedNorRemoved) {
  make_folders(3);
  put(root() / "notes.txt", "x");
  // The file is the newest entry; if it counted towards the two kept, job-1 would go too and the
  // result would be 2.
  EXPECT_EQ(prune(2), 1);
  EXPECT_EQ(left(), (std::set<std::string>{"job-0", "job-1", "notes.txt"}));
}

TEST_F(Prune, NoTracesFolderYetIsNothingToDo) {
  test::LogCapture logs;
  EXPECT_EQ(prune(), 0);
  EXPECT_TRUE(logs.with_msg("스냅샷 정리 실패").empty());
  EXPECT_FALSE(fs::exists(root()));
}

TEST_F(Prune, AFailedPassIsLoggedAndCountsNothing) {
  // The traces folder's name is taken by a file: it cannot be listed.
  put(root(), "not a folder");
  test::LogCapture logs;
  // Keep 0 asks for everything to go, yet the failure is neither thrown nor counted.
  EXPECT_EQ(prune(0), 0);
  const auto lines = logs.with_msg("스냅샷 정리 실패");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "warning");
  EXPECT_EQ(lines[0]["reason"], "filesystem_error");
}

}  // namespace
}  // namespace vl::publish::artifacts
