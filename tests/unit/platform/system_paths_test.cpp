/*
 * Checks on literal strings and real temporary folders that text, names and files come through the
 * platform layer unchanged. The first tests convert names between UTF-8 and UTF-16 and put Korean
 * ones on disk, the next copies a file to a name that must be free, and the last ones replace a
 * whole file and then list its folder for leftovers. Tests that touch the disk make their own
 * TempDir, so they share no state and can run in any order.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "platform/whole_file.hpp"
#include "support/temp_dir.hpp"

namespace vl::platform {
namespace {

namespace fs = std::filesystem;

TEST(PathText, WellFormedNamesRoundTripThroughUtf16) {
  struct Case {
    const char* utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"IMG_0001.jpg", u"IMG_0001.jpg"},
      {"사진 (1).png", u"사진 (1).png"},
      {R"(C:\Users\김민지\Pictures\성수동 카페\IMG_0001.JPG)",
       u"C:\\Users\\김민지\\Pictures\\성수동 카페\\IMG_0001.JPG"},
      {"🍜 맛집.jpg", u"\U0001F35C 맛집.jpg"},  // outside the BMP: a surrogate pair
      {"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(utf16_to_utf8(c.utf16), c.utf8);
    EXPECT_EQ(path_to_utf8(path_from_utf8(c.utf8)), c.utf8);
  }
}

TEST(PathText, IllFormedTextBecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
  };
  // The number of marks is part of the contract: these bad sequences give one U+FFFD per byte, not
  // one per sequence. EC 82 is a three-byte character cut after two bytes and gives two marks; ED
  // A0 80 gives three.
  const std::vector<Case> cases = {
      {"stray continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated sequence", "\xEC\x82", u"\uFFFD\uFFFD"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.utf16);
  }
  // A Windows name may hold a lone surrogate; it must still print.
  EXPECT_EQ(utf16_to_utf8(std::u16string(u"a") + char16_t{0xD800} + u"b"),
            "a\xEF\xBF\xBD"
            "b");
  // The other half of a pair, as the whole string: there is no unit before or after it to read.
  EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t{0xDC00})), "\xEF\xBF\xBD");
}

TEST(PathText, KoreanNamesRoundTripThroughTheFileSystem) {
  test::TempDir dir("vl-paths");
  const std::string folder = "성수동 카페", file = "사진 (1).png";
  // Names go through path_from_utf8 because a path built from a narrow string is read in the
  // platform's own narrow encoding, which on Windows need not be UTF-8.
  const fs::path made = dir.path() / path_from_utf8(folder) / path_from_utf8(file);
  fs::create_directories(made.parent_path());
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the folder is listed.
  std::ofstream(made) << "x";
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(dir.path() / path_from_utf8(folder))) {
    listed.push_back(path_to_utf8(e.path().filename()));
  }
  EXPECT_EQ(listed, std::vector<std::string>{file});
  EXPECT_EQ(path_to_utf8(made.parent_path().filename()), folder);
}

TEST(CopyNewFile, CopiesContentsAndModificationTimeAndNeverOverwrites) {
  test::TempDir dir("vl-copy");
  // 300003 bytes with a different tail, so a copy that stops early or loses its last block does
  // not compare equal.
  const fs::path from = dir.write("원본/사진.jpg", std::string(300000, 'p') + "end");
  // 400 days back, so a copy that merely got the current time cannot pass the check on the
  // modification time.
  const auto written = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(from, written);

  std::error_code ec;
  const fs::path to = dir.path() / path_from_utf8("사본.jpg");
  copy_new_file(from, to, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(test::read_file(to), test::read_file(from));
  EXPECT_EQ(fs::last_write_time(to), written);

  const fs::path taken = dir.write("taken.jpg", "keep me");
  copy_new_file(from, taken, ec);
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(test::read_file(taken), "keep me");

  // ec still holds file_exists from the call before; the next check passes only if this call
  // replaces it.
  copy_new_file(dir.path() / "missing.jpg", dir.path() / "never.jpg", ec);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir.path() / "never.jpg"));
}

// Directory iteration has no fixed order, so the names are sorted before they are compared.
std::vector<std::string> whole_file_names(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WholeFile, ReplacesTheContentsAndLeavesNoPart) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file yet
    std::string bytes;
  };
  // "xy" over ten old bytes shows that nothing of the longer text remains. The binary row passes
  // its length, 5, because a plain literal would end at the NUL; its "\r\n" would change under
  // newline translation.
  const std::vector<Case> cases = {
      {"new file", nullptr, "abc"},
      {"longer old contents", "0123456789", "xy"},
      {"empty contents", "old", ""},
      {"binary bytes", nullptr, std::string("a\0b\r\n", 5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir("vl-whole");
    const fs::path target = dir / "list.txt";
    if (c.before) dir.write("list.txt", c.before);
    write_whole_file(target, c.bytes);
    EXPECT_EQ(test::read_file(target), c.bytes);
    // The whole listing is compared, so a part file left under whatever name fails here.
    EXPECT_EQ(whole_file_names(dir.path()), (std::vector<std::string>{"list.txt"}));
  }
}

TEST(WholeFile, AFailedRenameRemovesThePart) {
  test::TempDir dir("vl-whole");
  // A folder in the way: the part is written, its rename fails.
  dir.write("list.txt/inside", "kept");
  EXPECT_THROW(write_whole_file(dir / "list.txt", "new"), fs::filesystem_error);
  EXPECT_EQ(whole_file_names(dir.path()), (std::vector<std::string>{"list.txt"}));
  EXPECT_EQ(test::read_file(dir / "list.txt" / "inside"), "kept");
}

TEST(WholeFile, AMissingFolderIsAnErrorAndCreatesNothing) {
  test::TempDir dir("vl-whole");
  // A wider type than in the test above: filesystem_error derives from runtime_error through
  // system_error, so either would do here.
  EXPECT_THROW(write_whole_file(dir / "missing" / "list.txt", "new"), std::runtime_error);
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace vl::platform
