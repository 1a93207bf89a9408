/*
 * Pins the JSON of the blog editor's document, first piece by piece (image, map card, notice look)
 * and then through build, which turns Markdown and uploaded resources into a component list with
 * counts and the names of what was dropped. Resources reach build as a file name, a mention number
 * and a ready component, which the helper uploaded makes with image_component. Several checks
 * compare key order or dumped text, so they rely on a Json type that keeps insertion order. Two
 * tests also run editor_html::convert on the same Markdown, because document and image plan must
 * agree on the photos.
 */
#include "publish/naver/editor_document.hpp"

#include "generate/form/dialect.hpp"
#include "publish/naver/editor_html.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl::publish::naver::editor_document {
namespace {

// Returns the keys in iteration order, so comparing the result tests the order of the fields as
// well as their presence.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

// Expects a JSON string; get throws on another type, which fails the test. The length check, 3 for
// the prefix plus 36 for the UUID, has to come first because the code below indexes up to position
// 38.
bool is_se_id(const Json& v) {
  const std::string s = v.get<std::string>();
  // "SE-", then a version-4 UUID, lower case.
  if (s.size() != 39 || !s.starts_with("SE-")) return false;
  for (std::size_t i = 3; i < s.size(); ++i) {
    const char c = s[i];
    // A UUID has its dashes at 8, 13, 18 and 23; the three characters of "SE-" move them to 11,
    // 16, 21 and 26.
    const bool dash = i == 11 || i == 16 || i == 21 || i == 26;
    // Unequal in both directions: a dash missing from its place and a dash anywhere else are both
    // refused.
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // The version digit opens the third group, at 14 in the UUID and 17 here.
  return s[17] == '4';
}

TEST(EditorDocument, AnImageIsTheEditorsOwnShape) {
  UploadedImage r;
  r.domain = "https://blogfiles.pstatic.example";
  r.url = "/MjAyNjEy/abc/IMG_1001.jpg";
  r.width = 1600;
  r.height = 1200;
  r.file_size = 481234;
  r.file_name = "IMG_1001.jpg";
  const Json c = image_component(r);
  EXPECT_EQ(keys(c), (std::vector<std::string>{"id",
                                               "layout",
                                               "align",
                                               "src",
                                               "internalResource",
                                               "represent",
                                               "path",
                                               "domain",
                                               "fileSize",
                                               "width",
                                               "height",
                                               "widthPercentage",
                                               "originalWidth",
                                               "originalHeight",
                                               "fileName",
                                               "caption",
                                               "format",
                                               "displayFormat",
                                               "imageLoaded",
                                               "contentMode",
                                               "origin",
                                               "ai",
                                               "@ctype"}));
  EXPECT_TRUE(is_se_id(c["id"])) << c["id"];
  // src is the domain, the url and a size query joined together, while path keeps the bare url
  // without the query.
  EXPECT_EQ(c["src"], "https://blogfiles.pstatic.example/MjAyNjEy/abc/IMG_1001.jpg?type=w1");
  EXPECT_EQ(c["path"], "/MjAyNjEy/abc/IMG_1001.jpg");
  EXPECT_TRUE(c["caption"].is_null());
  EXPECT_EQ(c["origin"].dump(), R"({"srcFrom":"local","@ctype":"imageOrigin"})");
  EXPECT_EQ(c["ai"], false);
  EXPECT_EQ(c["originalWidth"], 1600);
  EXPECT_EQ(c["align"], "center");
  EXPECT_NE(image_component(r)["id"], c["id"]);  // fresh every time

  // Only domain and url are set. The other fields must still come out as 0 or an empty string
  // instead of failing, and the second argument replaces the centred default.
  UploadedImage plain;
  plain.domain = "https://d.example";
  plain.url = "/x.jpg";
  const Json bare = image_component(plain, "left");
  EXPECT_EQ(bare["fileSize"], 0);
  EXPECT_EQ(bare["width"], 0);
  EXPECT_EQ(bare["fileName"], "");
  EXPECT_EQ(bare["align"], "left");
}

TEST(EditorDocument, TheMapCardAndItsThumbnail) {
  // The fields are id, name, address, telephone, latitude and longitude, in that order; swapping
  // the last two would still compile.
  PlaceCard card{"1234567", "카페 온실", "서울 성동구", "02-000-0000", 37.5445, 127.0};
  ASSERT_TRUE(card.usable());
  const Json c = place_component(card, "https://simg.pstatic.example");
  EXPECT_EQ(keys(c), (std::vector<std::string>{"id", "layout", "align", "searchEngine", "thumbnail",
                                               "places", "@ctype"}));
  // Decoded, markers reads "pos:127 37.5445|viewSizeRatio:0.7|type:d|color:0x11cc73|size:mid".
  // Longitude stands before latitude here, the reverse of the card, and 127.0 is written "127",
  // whereas the place entry checked next keeps the JSON number 127.0.
  EXPECT_EQ(c["thumbnail"]["src"],
            "https://simg.pstatic.example/static.map/v2/map/staticmap.bin?caller=smarteditor&"
            "markers=pos%3A127%2037.5445%7CviewSizeRatio%3A0.7%7Ctype%3Ad%7Ccolor%3A0x11cc73%"
            "7Csize%3Amid&w=700&h=315&scale=2&dataversion=178.43");
  EXPECT_EQ(
      c["places"][0].dump(),
      R"({"placeId":"1234567","name":"카페 온실","address":"서울 성동구","latlng":{"latitude":37.5445,"longitude":127.0,"@ctype":"position"},"searchType":"s","tel":"02-000-0000","@ctype":"place"})");

  // One reason per card: no latitude, a longitude of exactly 0, no id. Zero counts as no position,
  // although it is a valid coordinate as a number.
  for (const auto& broken : {PlaceCard{"1234567", "카페", "", "", std::nullopt, 127.0},
                             PlaceCard{"1234567", "카페", "", "", 37.5, 0.0},
                             PlaceCard{"", "카페", "", "", 37.5, 127.0}}) {
    EXPECT_FALSE(broken.usable());
  }
  // Coordinates are written with as many digits as the value needs: no ".0" on whole numbers, all
  // sixteen digits where they matter, and 0.1 without the tail of its binary form.
  EXPECT_EQ(coordinate_text(127.0), "127");
  EXPECT_EQ(coordinate_text(37.12345678901234), "37.12345678901234");
  EXPECT_EQ(coordinate_text(0.1), "0.1");
}

TEST(EditorDocument, TheNoticeLookComesFromThePack) {
  struct Case {
    const char* group;
    const char* body_size;
    const char* size;
    const char* component;
  };
  // sizeSteps moves up a ladder of size codes from the body size: fs13, fs15, fs16, so two steps
  // from fs13 give fs16. fs38 stays where it is and so does fs99, a size the ladder does not move.
  // Step counts of 7 or 1.5, and a group that is not an object, fall back to one step, fs15. A
  // sizeCode wins over the steps, and the unknown component "box" falls back to "text".
  const Case cases[] = {
      {R"({"sizeSteps":2})", "fs13", "fs16", "text"},
      {R"({"sizeSteps":2})", "fs38", "fs38", "text"},
      {R"({"sizeSteps":2})", "fs99", "fs99", "text"},
      {R"({"sizeSteps":7,"component":"box"})", "fs13", "fs15", "text"},
      {R"({"sizeSteps":1.5})", "fs13", "fs15", "text"},
      {R"({"sizeCode":"fs24","component":"quotation"})", "fs13", "fs24", "quotation"},
      {R"([])", "fs13", "fs15", "text"},
      {R"({"sizeSteps":0})", "fs13", "fs13", "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    const auto look = DisclosureLook::from_mapping(Json::parse(c.group));
    EXPECT_EQ(look.size_for(c.body_size), c.size);
    EXPECT_EQ(look.component, c.component);
  }
  const auto look = DisclosureLook::from_mapping(
      Json::parse(R"({"bold":false,"color":"#ff0000","colorKey":"fontColorCode"})"));
  EXPECT_FALSE(look.bold);
  EXPECT_EQ(look.color, "#ff0000");
  EXPECT_EQ(look.color_key, "fontColorCode");
  // Without a colorKey from the pack the colour goes under "fontColor"; the look above shows that
  // the pack can rename it.
  EXPECT_EQ(DisclosureLook{}.color_key, "fontColor");
}

}  // namespace
}  // namespace vl::publish::naver::editor_document

namespace vl::publish::naver::editor_document {
namespace {

// The file name ends up in the component's path, "/u/" plus the name, which is how the tests below
// tell which photo landed where. The size is arbitrary.
Json uploaded(const std::string& file) {
  UploadedImage r;
  r.domain = "https://blogfiles.example";
  r.url = "/u/" + file;
  r.width = 800;
  r.height = 600;
  return image_component(r);
}

// The component types in document order, the short form in which most build tests state the
// expected structure.
std::vector<std::string> ctypes(const SeComponents& c) {
  std::vector<std::string> out;
  for (const auto& comp : c.components) out.push_back(comp["@ctype"]);
  return out;
}

TEST(EditorBuild, LinesBecomeParagraphsWithABlankBetweenBlocks) {
  const auto out = build("하나\n둘\n셋\n\n넷\n다섯\n여섯");
  ASSERT_EQ(ctypes(out), std::vector<std::string>{"text"});
  const Json& value = out.components[0]["value"];
  // Three lines, one blank paragraph between the blocks and three lines make 7, with the blank at
  // index 3. Single line breaks inside a block also start new paragraphs.
  ASSERT_EQ(value.size(), 7u);
  EXPECT_EQ(out.paragraphs, 7);
  EXPECT_EQ(value[3]["nodes"][0]["value"], "");
  // The blank paragraph is included: it must carry the same alignment, size and font as the text
  // around it.
  for (const auto& p : value) {
    EXPECT_EQ(p["style"]["align"], "center");
    EXPECT_EQ(p["nodes"][0]["style"]["fontSizeCode"], "fs13");
    EXPECT_EQ(p["nodes"][0]["style"]["fontFamily"], "system");
  }
  // Plain text has no "bold" key at all, not one set to false.
  EXPECT_EQ(value[0]["nodes"][0].dump().find("\"bold\""), std::string::npos);
}

TEST(EditorBuild, HeadingsBecomeQuotationsWithADeeperHeadingAsTheirSource) {
  // The deeper heading directly below becomes the quotation's source line instead of a quotation
  // of its own. It is not counted either: two heading lines give a headings count of 1.
  auto out = build("## 라떼\n### 6,500원\n\n본문");
  ASSERT_EQ(ctypes(out), (std::vector<std::string>{"quotation", "text"}));
  const Json& q = out.components[0];
  EXPECT_EQ(q["layout"], "quotation_underline");
  ASSERT_TRUE(q["source"].is_array());
  // The source paragraph is written without any style key, unlike the paragraphs of a text
  // component.
  EXPECT_EQ(q["source"][0].dump().find("style"), std::string::npos);
  EXPECT_EQ(q["source"][0]["nodes"][0]["value"], "6,500원");
  EXPECT_EQ(out.headings, 1);

  // The order matters: a smaller heading before a larger one is not its source, so both stand
  // alone and the first has a null source.
  out = build("### 작은\n## 큰");
  ASSERT_EQ(ctypes(out), (std::vector<std::string>{"quotation", "quotation"}));
  EXPECT_TRUE(out.components[0]["source"].is_null());
  // Text between the two headings breaks the pair, and the deeper one becomes its own quotation.
  out = build("## 큰\n\n문단\n\n### 작은");
  EXPECT_EQ(ctypes(out), (std::vector<std::string>{"quotation", "text", "quotation"}));
}

TEST(EditorBuild, WhatCannotBeCarriedIsDroppedByName) {
  // The unsafe link and the strikethrough lose their markup but keep their words, and both losses
  // are reported in the order they occur.
  const auto out = build("[x](javascript:y) ~~z~~ [w](https://a.example/?a=1&b=2)");
  const Json& nodes = out.components[0]["value"][0]["nodes"];
  // Formatting may split a line into several nodes, so their values are joined before the text is
  // compared.
  std::string text;
  for (const auto& n : nodes) text += n["value"].get<std::string>();
  EXPECT_EQ(text, "x z w");
  EXPECT_EQ(out.dropped, (std::vector<std::string>{"안전하지 않은 링크", "취소선 서식"}));
  // The address sits in JSON and keeps its plain "&"; the HTML form of the same link needs
  // "&amp;".
  EXPECT_EQ(nodes.back()["link"]["url"], "https://a.example/?a=1&b=2");
  EXPECT_FALSE(nodes.front().contains("link"));
}

TEST(EditorBuild, PhotosAreMatchedPerMentionAndPlacedWhereTheyStand) {
  // The first upload of a.jpg failed: only its second mention has a resource.
  const std::vector<PlacedResource> resources = {{"b.jpg", 0, uploaded("b.jpg")},
                                                 {"a.jpg", 1, uploaded("a.jpg")}};
  const auto out =
      build("![](a.jpg)\n\n첫 문단\n\n![](b.jpg)\n\n둘째 문단\n\n![](a.jpg)", resources);
  // The first a.jpg has no resource for mention 0 and is left out with a note, so the document
  // opens with text. The second finds mention 1 and closes it.
  EXPECT_EQ(ctypes(out), (std::vector<std::string>{"text", "image", "text", "image"}));
  EXPECT_EQ(out.components[1]["path"], "/u/b.jpg");
  // The first image placed is the representative one; uploaded gives no say in it, and later
  // images get false.
  EXPECT_EQ(out.components[1]["represent"], true);
  EXPECT_EQ(out.components[3]["represent"], false);
  EXPECT_EQ(out.dropped, std::vector<std::string>{"사진 없음: a.jpg"});
  EXPECT_EQ(out.images, 2);
  // Neither text component opens with a blank paragraph under a photo.
  EXPECT_EQ(out.components[2]["value"].size(), 1u);
  // Every id is fresh, the copies' too.
  EXPECT_NE(out.components[1]["id"], resources[0].component["id"]);

  // The incoming video claims to be representative and left-aligned. build overrides both: the
  // flag goes to the first photo even though the video stands before it, and the alignment becomes
  // the document's.
  Json video = {{"id", "SE-old"}, {"represent", true}, {"align", "left"}, {"@ctype", "video"}};
  const auto with_video = build("![](clip.mp4)\n\n![](b.jpg)",
                                {{"clip.mp4", 0, video}, {"b.jpg", 0, uploaded("b.jpg")}});
  EXPECT_EQ(with_video.components[0]["represent"], false);
  EXPECT_EQ(with_video.components[0]["align"], "center");
  EXPECT_EQ(with_video.components[1]["represent"], true);
  EXPECT_EQ(with_video.videos, 1);

  // A photo inside another's description follows it, in the document and in the image plan.
  const std::string nested = "![![안](a.jpg)](b.jpg)";
  const auto both =
      build(nested, {{"a.jpg", 0, uploaded("a.jpg")}, {"b.jpg", 0, uploaded("b.jpg")}});
  EXPECT_EQ(ctypes(both), (std::vector<std::string>{"image", "image"}));
  EXPECT_EQ(both.components[0]["path"], "/u/b.jpg");
  const auto html = editor_html::convert(nested);
  ASSERT_EQ(html.images.size(), 2u);
  EXPECT_EQ(html.images[1].source, "a.jpg");
}

TEST(EditorBuild, APhotoWhoseNameHasASpaceIsStillAPhoto) {
  // A bare space would end the target in Markdown, so image_line has to write the name in a form
  // that both parsers read back as "사진 001.jpg". The resource is looked up by that decoded name,
  // not by the text in the line.
  const auto line = generate::form::image_line("창가", "사진 001.jpg");
  // image_line may return no line; the assertion stops the test before the dereferences below.
  ASSERT_TRUE(line);
  const auto out = build("첫 문단\n\n" + *line, {{"사진 001.jpg", 0, uploaded("a.jpg")}});
  EXPECT_EQ(ctypes(out), (std::vector<std::string>{"text", "image"}));
  EXPECT_TRUE(out.dropped.empty());
  const auto html = editor_html::convert("첫 문단\n\n" + *line);
  ASSERT_EQ(html.images.size(), 1u);
  EXPECT_EQ(html.images[0].source, "사진 001.jpg");
}

TEST(EditorBuild, TheMapComesLastAndOnlyWithItsPosition) {
  const PlaceCard card{"1234567", "카페 온실", "", "", 37.5, 127.0};
  // The text ends with a divider, and the map still goes after it. The last argument is the host
  // for the map's thumbnail.
  auto out = build("본문\n\n---", {}, {}, card, {}, "https://map.example");
  EXPECT_EQ(ctypes(out), (std::vector<std::string>{"text", "horizontalLine", "placesMap"}));
  // A card without coordinates adds no map and does not disturb the text.
  out = build("본문", {}, {}, PlaceCard{"1234567", "카페 온실", "", "", std::nullopt, std::nullopt},
              {}, "https://map.example");
  EXPECT_EQ(ctypes(out), std::vector<std::string>{"text"});
}

TEST(EditorBuild, TheNoticeStandsApartInItsOwnLook) {
  // Two steps up from the body's fs13 give fs16, which lets the checks below tell notice from body
  // by size alone.
  const auto look = DisclosureLook::from_mapping(Json::parse(R"({"sizeSteps":2})"));
  const auto out = build("**[협찬] 카페 온실에서 음료를 제공받았습니다**\n\n본문 첫 줄", {}, {},
                         std::nullopt, look);
  // Without a split both paragraphs would share one text component; two of them show that the
  // notice got its own.
  ASSERT_EQ(ctypes(out), (std::vector<std::string>{"text", "text"}));
  const Json& row = out.components[0]["value"][0]["nodes"][0];
  EXPECT_EQ(row["style"]["fontSizeCode"], "fs16");
  EXPECT_EQ(row["style"]["bold"], true);
  EXPECT_EQ(out.components[1]["value"][0]["nodes"][0]["style"]["fontSizeCode"], "fs13");

  // The notice ends where the body form ends its block, "\r\n" lines too; a photo after it
  // stays a photo.
  for (const std::string body :
       {"**[협찬] 제공**\r\n\r\n![](a.jpg)\n\n본문", "**[협찬] 제공**\n \n![](a.jpg)\n\n본문"}) {
    // The notice is followed by "\r\n\r\n" in one body and by a line holding a single space in the
    // other. If either were read as more notice text, the photo's line would be drawn into the
    // notice and the image component would be missing.
    const auto spaced = build(body, {{"a.jpg", 0, uploaded("a.jpg")}}, {}, std::nullopt, look);
    EXPECT_EQ(ctypes(spaced), (std::vector<std::string>{"text", "image", "text"}));
    EXPECT_EQ(spaced.images, 1);
  }
}

}  // namespace
}  // namespace vl::publish::naver::editor_document
