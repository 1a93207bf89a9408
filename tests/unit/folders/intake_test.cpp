#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "folders/intake.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::folders {
namespace {

namespace fs = std::filesystem;

TEST(SafeName, KeepsThePostImageLineIntact) {
  struct Case {
    const char* given;
    const char* stored;
  };
  const std::vector<Case> cases = {
      {"IMG_0001.jpg", "IMG_0001.jpg"},
      {"사진 (1).png", "사진-1.png"},
      {"a  b[1]<2>#3%.JPG", "a-b-1-2-3.JPG"},  // runs fold to one "-"; the extension stays
      {"(1).png", "1.png"},
      {"()[] .jpg", "photo.jpg"},
      {"--a---b--.webp", "a-b.webp"},
      {"성수동\u3000카페\u00a0메뉴.jpeg", "성수동-카페-메뉴.jpeg"},  // Unicode white space
      {"v1.2 (final).mp4", "v1.2-final.mp4"},                        // only the last dot splits
      {"no extension (2)", "no-extension-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(safe_name(c.given), c.stored);
  }
}

TEST(Fingerprint, IgnoresPickingOrderAndIsEmptyWithoutPhotos) {
  EXPECT_EQ(fingerprint_of({}), "");
  // SHA-256 of "a\nb\nc".
  const std::string abc = "ea7fb08b7a2dc4619ffb7c7bb38d95a2047935fa165d71b12efd3852a2e6d0cc";
  const std::vector<std::vector<std::string>> orders = {
      {"a", "b", "c"}, {"c", "a", "b"}, {"b", "c", "a"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order[0] + order[1] + order[2]);
    EXPECT_EQ(fingerprint_of(order), abc);
  }
  EXPECT_NE(fingerprint_of({"a", "b"}), abc);
  EXPECT_NE(fingerprint_of({"a", "a", "b", "c"}), abc);
}

TEST(PhotoDigest, ReadsThePrefixAndTheSize) {
  test::TempDir dir("vl-digest");
  // SHA-256 of "abc3": the contents, then the size in decimal.
  EXPECT_EQ(photo_digest(dir.write("small.jpg", "abc")),
            "851ca7a5e2d4bce908ced2c566ce1ef6f1cc1921fcb4c270353cbc81f2e3b59c");
  const std::string prefix(kDigestPrefixBytes, 'x');
  const auto a = photo_digest(dir.write("a.jpg", prefix + "tail-a"));
  EXPECT_EQ(photo_digest(dir.write("b.jpg", prefix + "tail-b")), a);   // differs after the prefix
  EXPECT_NE(photo_digest(dir.write("c.jpg", prefix + "tail-cc")), a);  // differs in size
  EXPECT_THROW(photo_digest(dir / "missing.jpg"), fs::filesystem_error);
}

TEST(Receive, KeepsAPhotoGivenTwiceOnceButNeverMergesDifferentContents) {
  test::TempDir dir("vl-receive");
  test::LogCapture logs;
  const std::string prefix(kDigestPrefixBytes, 'x');
  const auto first = dir.write("a/IMG_0001.jpg", prefix + "first");
  const auto again = dir.write("b/same.jpg", prefix + "first");
  const auto lookalike = dir.write("c/IMG_0001.jpg", prefix + "other");  // same digest
  const Received r = receive({first, again, lookalike}, dir / "store");

  std::vector<std::string> names;
  for (const auto& p : r.photos) names.push_back(p.file_name);
  EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001.jpg", "IMG_0001_2.jpg"}));
  EXPECT_EQ(test::read_file(dir / "store/IMG_0001_2.jpg"), prefix + "other");
  EXPECT_FALSE(fs::exists(dir / "store/same.jpg"));
  EXPECT_TRUE(r.rejected.empty());
  const auto skipped = logs.with_msg("같은 사진이 두 번 들어와 하나만 썼다");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["kept"], "IMG_0001.jpg");
  // Both look-alikes count: the fingerprint is that of two photos.
  EXPECT_EQ(r.fingerprint, fingerprint_of({photo_digest(first), photo_digest(lookalike)}));
  const auto done = logs.with_msg("사진을 들였다");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["given"], 3);
  EXPECT_EQ(done[0]["kept"], 2);
}

TEST(Receive, StoredNamesDoNotDifferOnlyInCase) {
  test::TempDir dir("vl-receive-case");
  test::LogCapture quiet;
  const Received r =
      receive({dir.write("a/IMG_0001.jpg", "1"), dir.write("b/img_0001.JPG", "2")}, dir / "store");
  ASSERT_EQ(r.photos.size(), 2u);
  EXPECT_EQ(r.photos[1].file_name, "img_0001_2.JPG");  // Windows sees one name in both
}

TEST(IsVideo, ReadsTheExtensionOfNamesAndPaths) {
  struct Case {
    const char* name;
    bool video;
  };
  const std::vector<Case> cases = {
      {"clip.MP4", true},
      {R"(C:\Users\민지\clip.mov)", true},
      {"/home/m/clip.webm", true},
      {"a.mkv", true},
      {"a.avi", true},
      {"a.WMV", true},
      {"clip.mp4.jpg", false},
      {"mp4", false},
      {"photo.heic", false},
      {R"(x.mp4\a.jpg)", false},
      {"x.mp4/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_video(c.name), c.video);
  }
}

TEST(Keyword, FoldsWhiteSpaceForSearchAndSplitsIntoWords) {
  EXPECT_EQ(search_query("  성수동\u00a0 카페\n맛집\u3000"), "성수동 카페 맛집");
  EXPECT_EQ(keyword_terms("  성수동\u00a0 카페\n맛집\u3000"),
            (std::vector<std::string>{"성수동", "카페", "맛집"}));
  EXPECT_TRUE(keyword_terms(" \t ").empty());
}

}  // namespace
}  // namespace vl::folders
