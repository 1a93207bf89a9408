// Photo names of a post's body turned into files of its folder, and nothing outside it read.
#include "publish/photo_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system.hpp"
#include "support/temp_dir.hpp"

namespace vl::publish::photo_paths {
namespace {

using naver::editor_html::ImagePlacement;
using naver::editor_html::SeDocument;

// Checks how the photo names in a post's body become files of the post's folder, and that names
// leading elsewhere are dropped with a message. The tests build a document from a list of sources,
// pass it through resolve with a real temporary folder, and look at the images kept and the names
// dropped. Names are percent-decoded before they are judged, so an escaped slash is treated like a
// plain one. Without a folder the document passes through unchanged.
SeDocument body_naming(const std::vector<std::string>& sources) {
  SeDocument d;
  int i = 0;
  // Braced values are evaluated left to right, so the last one sees the increment: the first image
  // gets index 0 and after_block 1.
  for (const auto& s : sources) d.images.push_back({i++, s, "", "", i});
  return d;
}

TEST(PhotoPathsResolve, OnlyBareNamesOfTheFolderArePlacedTheRestDroppedByName) {
  test::TempDir root{"vl-photo-paths"};
  const auto folder = root.path() / "fld";
  test::TempDir outside{"vl-photo-outside"};
  root.write("fld/a.jpg", "a");
  root.write("fld/사진 1.jpg", "b");
  root.write("x.jpg", "above the folder");
  root.write("fld/sub/c.jpg", "in a subfolder");
  outside.write("o.jpg", "o");
  // The folder comes into being through the writes above, so the link has to be made after them.
  std::filesystem::create_symlink(outside / "o.jpg", folder / "link.jpg");

  struct Case {
    const char* source;
    bool placed;
  };
  // The files behind "../x.jpg", "sub/c.jpg" and "link.jpg" really exist, so these rows are
  // refused for where they lead and not because a file is missing. "..%2Fx.jpg" decodes to
  // "../x.jpg" and is refused the same way.
  const Case cases[] = {
      {"a.jpg", true},
      {"%EC%82%AC%EC%A7%84%201.jpg", true},  // "사진 1.jpg" as an address writes it
      {"/etc/passwd", false},
      {"../x.jpg", false},
      {"..%2Fx.jpg", false},
      {"https://example.com/a.jpg", false},
      {"http://example.com/a.jpg", false},
      {"sub/c.jpg", false},
      {"sub\\c.jpg", false},
      {"C:a.jpg", false},
      {"..", false},
      {"missing.jpg", false},
      {"link.jpg", false},  // a link in the folder could lead anywhere
      {"a.jpg%00.txt", false},
      {"sub", false},  // a folder is not a photo
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto out = resolve(body_naming({c.source}), folder);
    if (c.placed) {
      ASSERT_EQ(out.images.size(), 1u);
      // A placed photo gets its full path as source, built from the decoded name, while origin
      // keeps the name as the body wrote it, escapes included.
      EXPECT_EQ(platform::path_from_utf8(out.images[0].source),
                folder / platform::path_from_utf8(percent_decode(c.source)));
      EXPECT_EQ(out.images[0].origin, c.source);
      EXPECT_TRUE(out.dropped.empty());
    } else {
      EXPECT_TRUE(out.images.empty());
      ASSERT_EQ(out.dropped.size(), 1u);
      // The message shows the decoded name, not the escaped one.
      EXPECT_EQ(out.dropped[0], std::string(kMissingPrefix) + percent_decode(c.source));
    }
  }
}

TEST(PhotoPathsResolve, ABodyNamingSystemFilesUploadsNoneAndKeepsTheRestInOrder) {
  test::TempDir folder{"vl-photo-paths"};
  folder.write("1.jpg", "1");
  folder.write("2.jpg", "2");
  auto body = body_naming(
      {"/etc/passwd", "1.jpg", "../x.jpg", "https://example.com/p.jpg", "2.jpg", "../x.jpg"});
  // Index 4 is "2.jpg", one of the two photos that are kept.
  body.images[4].origin = "원래 이름.jpg";
  body.dropped = {"이미 빠진 것"};
  const auto out = resolve(body, folder.path());
  ASSERT_EQ(out.images.size(), 2u);
  // Kept images are numbered anew from 0, but after_block stays: "1.jpg" was second in the body,
  // so it still follows block 2.
  EXPECT_EQ(out.images[0].index, 0);
  EXPECT_EQ(out.images[0].origin, "1.jpg");
  EXPECT_EQ(out.images[0].after_block, 2);
  EXPECT_EQ(out.images[1].index, 1);
  EXPECT_EQ(out.images[1].origin, "원래 이름.jpg");  // an earlier origin is not overwritten
  // Earlier entries stay in front, new ones follow in body order, and "../x.jpg", named twice, is
  // listed once.
  EXPECT_EQ(out.dropped, (std::vector<std::string>{"이미 빠진 것", "사진 없음: /etc/passwd",
                                                   "사진 없음: ../x.jpg",
                                                   "사진 없음: https://example.com/p.jpg"}));
}

TEST(PhotoPathsResolve, WithoutAFolderTheDocumentStaysAsItIs) {
  const auto body = body_naming({"/etc/passwd", "a.jpg"});
  // With no folder nothing is checked, so even an absolute path stays as the source.
  const auto out = resolve(body, std::nullopt);
  ASSERT_EQ(out.images.size(), 2u);
  EXPECT_EQ(out.images[0].source, "/etc/passwd");
  EXPECT_TRUE(out.dropped.empty());
}

TEST(PhotoPathsPercentDecode, DecodesPairsAndKeepsABrokenEscape) {
  EXPECT_EQ(percent_decode("%EC%82%AC.jpg"), "사.jpg");
  EXPECT_EQ(percent_decode("a%2fb"), "a/b");
  EXPECT_EQ(percent_decode("100%.jpg"), "100%.jpg");
  // %G1 is not a pair of hex digits and %4 ends too early, so both stay as text.
  EXPECT_EQ(percent_decode("a%G1%4"), "a%G1%4");
}

}  // namespace
}  // namespace vl::publish::photo_paths
