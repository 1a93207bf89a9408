/*
 * Checks how picked photos and videos are taken into a store folder. receive() looks at the first
 * bytes and the size of each file, drops repeated contents, gives each kept file a name that is
 * free in the store, copies it, and reports the kept, the refused and a fingerprint of the set.
 * The smaller functions it rests on, for names, digests and fingerprints, are tested before it;
 * the video and search-word helpers come last. Tests write small files into a temporary folder and
 * read back the result, the store and the log.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "folders/intake.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::folders {
namespace {

namespace fs = std::filesystem;

// The first bytes of a JPEG picture.
const std::string kJpegStart = "\xFF\xD8\xFF\xE0";

TEST(SafeName, KeepsThePostImageLineIntact) {
  struct Case {
    const char* given;
    const char* stored;
  };
  // In the second row the space and "(" fold into one "-", and the "-" that ")" would leave at the
  // end is dropped: 사진-1.png. A name with nothing left, as in the fifth row, becomes "photo".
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
  // No photos gives an empty string and not the hash of empty input, so a caller can tell the two
  // apart.
  EXPECT_EQ(fingerprint_of({}), "");
  // SHA-256 of "a\nb\nc".
  const std::string abc = "ea7fb08b7a2dc4619ffb7c7bb38d95a2047935fa165d71b12efd3852a2e6d0cc";
  // The same three digests in different orders must give one value, so they are sorted before they
  // are joined.
  const std::vector<std::vector<std::string>> orders = {
      {"a", "b", "c"}, {"c", "a", "b"}, {"b", "c", "a"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order[0] + order[1] + order[2]);
    EXPECT_EQ(fingerprint_of(order), abc);
  }
  EXPECT_NE(fingerprint_of({"a", "b"}), abc);
  // A repeated digest counts: two photos that share one must not look like a single photo.
  EXPECT_NE(fingerprint_of({"a", "a", "b", "c"}), abc);
}

TEST(PhotoDigest, ReadsThePrefixAndTheSize) {
  test::TempDir dir("vl-digest");
  // SHA-256 of "abc3": the contents, then the size in decimal.
  EXPECT_EQ(photo_digest(dir.write("small.jpg", "abc")),
            "851ca7a5e2d4bce908ced2c566ce1ef6f1cc1921fcb4c270353cbc81f2e3b59c");
  // Fills the part that is read exactly, so the tails lie outside it. "tail-a" and "tail-b" have
  // the same length and give the same digest; "tail-cc" is one byte longer and changes it through
  // the size.
  const std::string prefix(kDigestPrefixBytes, 'x');
  const auto a = photo_digest(dir.write("a.jpg", prefix + "tail-a"));
  EXPECT_EQ(photo_digest(dir.write("b.jpg", prefix + "tail-b")), a);   // differs after the prefix
  EXPECT_NE(photo_digest(dir.write("c.jpg", prefix + "tail-cc")), a);  // differs in size
  EXPECT_THROW(photo_digest(dir / "missing.jpg"), fs::filesystem_error);
}

TEST(Receive, KeepsAPhotoGivenTwiceOnceButNeverMergesDifferentContents) {
  test::TempDir dir("vl-receive");
  test::LogCapture logs;
  // The JPEG start is added on top of a full prefix, so "first" and "other" lie beyond what the
  // digest reads. Both are five bytes long, so the sizes match as well.
  const std::string prefix = kJpegStart + std::string(kDigestPrefixBytes, 'x');
  const auto first = dir.write("a/IMG_0001.jpg", prefix + "first");
  const auto again = dir.write("b/same.jpg", prefix + "first");
  const auto lookalike = dir.write("c/IMG_0001.jpg", prefix + "other");  // same digest
  // An equal digest is a hint and not proof. The first two files have equal contents and become
  // one; the third has the same digest but other contents, so it must be kept.
  const Received r = receive({first, again, lookalike}, dir / "store");

  std::vector<std::string> names;
  for (const auto& p : r.photos) names.push_back(p.file_name);
  // The third file arrives under a name already in use and gets "_2" before the extension.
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
  // Three were given and two kept; the repeat is not a refusal, so rejected stays empty.
  EXPECT_EQ(done[0]["given"], 3);
  EXPECT_EQ(done[0]["kept"], 2);
}

TEST(Receive, StoredNamesDoNotDifferOnlyInCase) {
  test::TempDir dir("vl-receive-case");
  test::LogCapture quiet;
  const Received r = receive({dir.write("a/IMG_0001.jpg", kJpegStart + "1"),
                              dir.write("b/img_0001.JPG", kJpegStart + "2")},
                             dir / "store");
  ASSERT_EQ(r.photos.size(), 2u);
  // The added number keeps the file's own spelling; without it the second copy would overwrite the
  // first on a file system that ignores case.
  EXPECT_EQ(r.photos[1].file_name, "img_0001_2.JPG");  // Windows sees one name in both
}

TEST(Receive, TakesOnlyFilesThatBeginAsTheirKindBegins) {
  using namespace std::string_literals;
  test::TempDir dir("vl-receive-kind");
  test::LogCapture quiet;
  // Takes int and casts each value, because constants above 0x7F do not fit a signed char and
  // would not compile in a braced list of char.
  const auto bytes = [](std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += static_cast<char>(b);
    return out;
  };
  const std::string asf = bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00,
                                 0xAA, 0x00, 0x62, 0xCE, 0x6C});
  // Four bytes that stand before the tag, so "ftyp" and "moov" are found at offset 4 and not at
  // the start.
  const std::string size = bytes({0, 0, 0, 0x20});
  struct Case {
    const char* name;
    std::string content;
    bool taken;
  };
  // The s suffix keeps the zero bytes inside a literal; without it the text would end at the first
  // one. The JPEG start in the .jpeg row is a separate literal because the "e" of "exif" would
  // otherwise be read as part of the hex escape. A picture under another picture's extension is
  // taken, but a picture under a video's extension, or the reverse, is refused.
  const std::vector<Case> cases = {
      {"a.jpg", kJpegStart + "jfif", true},
      {"b.jpeg",
       "\xFF\xD8\xFF\xE1"
       "exif",
       true},
      {"c.png", "\x89PNG\r\n\x1A\n....IHDR", true},
      {"d.gif", "GIF87a....", true},
      {"e.gif", "GIF89a....", true},
      {"f.webp", "RIFF\x24\0\0\0WEBPVP8 "s, true},
      {"g.png", kJpegStart + "a JPEG under another picture name", true},
      {"h.mp4", size + "ftypisom", true},
      {"i.mov", size + "ftypqt  ", true},
      {"j.mov", size + "moov", true},
      {"k.avi", "RIFF\x24\0\0\0AVI LIST"s, true},
      {"l.mkv", "\x1A\x45\xDF\xA3matroska", true},
      {"m.webm", "\x1A\x45\xDF\xA3webm", true},
      {"n.wmv", asf + "header", true},
      {"o.jpg", "plain text", false},
      {"p.jpg", "\xFF\xD8", false},  // cut before the marker
      {"q.png", "\x89PNG\r\n", false},
      {"r.gif", "GIF90a", false},
      {"s.webp", "RIFF\x24\0\0\0WAVEfmt "s, false},
      {"t.jpg", size + "ftypmp42", false},  // a video's start under a picture's name
      {"u.mp4", kJpegStart + "a picture under a video name", false},
      {"v.avi", "RIFF\x30\0\0\0WEBPVP8L"s, false},
      {"w.mkv", "<html>", false},
      {"x.mp4", size + "FTYP", false},
  };
  std::vector<fs::path> sources;
  std::vector<std::string> taken, refused;
  for (const auto& c : cases) {
    sources.push_back(dir.write(std::string("in/") + c.name, c.content));
    (c.taken ? taken : refused).push_back(c.name);
  }
  const Received r = receive(sources, dir / "store");
  std::vector<std::string> stored, rejected;
  for (const auto& p : r.photos) stored.push_back(p.file_name);
  for (const auto& x : r.rejected) {
    rejected.push_back(x.name);
    EXPECT_EQ(x.reason, "사진 · 동영상 파일이 아닙니다.") << x.name;
  }
  // Both lists were filled in the order of the cases, so this also checks that receive() keeps the
  // order given.
  EXPECT_EQ(stored, taken);
  EXPECT_EQ(rejected, refused);
  // A refusal must leave nothing behind in the store, not even a partial copy.
  for (const auto& name : refused) EXPECT_FALSE(fs::exists(dir / "store" / name)) << name;
}

TEST(Receive, CountsTheBytesItCopiesAndRefusesAPhotoThatGrewPastTheLimit) {
  test::TempDir dir("vl-receive-grow");
  const auto growing = dir.write("in/growing.jpg", kJpegStart + "small at first");
  const auto twin = kJpegStart + "twin";
  const std::vector<fs::path> sources = {growing, dir.write("in/twin1.jpg", twin),
                                         dir.write("in/twin2.jpg", twin)};
  // The second twin is skipped after every size was read and before anything is copied: the
  // moment for the first photo to grow, as a photo still being written by another program does.
  struct SinkReset {
    // Runs on each way out of the test, a failed ASSERT included. The sink refers to local
    // variables and must not outlive them.
    ~SinkReset() { log::set_sink(nullptr); }
  } reset;
  log::set_sink([&](std::string_view line) {
    if (line.find("같은 사진이 두 번 들어와 하나만 썼다") != std::string_view::npos) {
      // Growing the file keeps its first bytes, so it still begins as a JPEG; one byte over the
      // limit is the smallest size that must be refused.
      fs::resize_file(growing, static_cast<std::uintmax_t>(kMaxPictureBytes) + 1);
    }
  });
  const Received r = receive(sources, dir / "store");
  // The photo that grew is refused alone; the twin after it is still stored.
  ASSERT_EQ(r.photos.size(), 1u);
  EXPECT_EQ(r.photos[0].file_name, "twin1.jpg");
  ASSERT_EQ(r.rejected.size(), 1u);
  EXPECT_EQ(r.rejected[0].name, "growing.jpg");
  // One byte over still shows as 20MB, so the message names the same figure twice.
  EXPECT_EQ(r.rejected[0].reason, "너무 큽니다 (20MB, 20MB까지).");
  // The limit is passed during the copy, so what was already written has to be removed again.
  EXPECT_FALSE(fs::exists(dir / "store/growing.jpg"));
}

TEST(IsVideo, ReadsTheExtensionOfNamesAndPaths) {
  struct Case {
    const char* name;
    bool video;
  };
  // The last extension decides, in either case, and only in the last part of the path. Both
  // slashes separate parts on every system, so x.mp4\a.jpg is a picture, and x.mp4/ has no last
  // part to read. A bare "mp4" has no dot and so no extension.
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
  // The no-break space and the space after it fold into one, the line break becomes a space, and
  // the ends are trimmed, ideographic space included.
  EXPECT_EQ(search_query("  성수동\u00a0 카페\n맛집\u3000"), "성수동 카페 맛집");
  EXPECT_EQ(keyword_terms("  성수동\u00a0 카페\n맛집\u3000"),
            (std::vector<std::string>{"성수동", "카페", "맛집"}));
  // White space alone gives no words, not a list with one empty word.
  EXPECT_TRUE(keyword_terms(" \t ").empty());
}

}  // namespace
}  // namespace vl::folders
