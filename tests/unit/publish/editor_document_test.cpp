#include "publish/naver/editor_document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vl::publish::naver::editor_document {
namespace {

std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

bool is_se_id(const Json& v) {
  const std::string s = v.get<std::string>();
  // "SE-", then a version-4 UUID, lower case.
  if (s.size() != 39 || !s.starts_with("SE-")) return false;
  for (std::size_t i = 3; i < s.size(); ++i) {
    const char c = s[i];
    const bool dash = i == 11 || i == 16 || i == 21 || i == 26;
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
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
  EXPECT_EQ(c["src"], "https://blogfiles.pstatic.example/MjAyNjEy/abc/IMG_1001.jpg?type=w1");
  EXPECT_EQ(c["path"], "/MjAyNjEy/abc/IMG_1001.jpg");
  EXPECT_TRUE(c["caption"].is_null());
  EXPECT_EQ(c["origin"].dump(), R"({"srcFrom":"local","@ctype":"imageOrigin"})");
  EXPECT_EQ(c["ai"], false);
  EXPECT_EQ(c["originalWidth"], 1600);
  EXPECT_EQ(c["align"], "center");
  EXPECT_NE(image_component(r)["id"], c["id"]);  // fresh every time

  const Json bare = image_component(UploadedImage{"https://d.example", "/x.jpg"}, "left");
  EXPECT_EQ(bare["fileSize"], 0);
  EXPECT_EQ(bare["width"], 0);
  EXPECT_EQ(bare["fileName"], "");
  EXPECT_EQ(bare["align"], "left");
}

TEST(EditorDocument, TheMapCardAndItsThumbnail) {
  PlaceCard card{"1234567", "카페 온실", "서울 성동구", "02-000-0000", 37.5445, 127.0};
  ASSERT_TRUE(card.usable());
  const Json c = place_component(card, "https://simg.pstatic.example");
  EXPECT_EQ(keys(c), (std::vector<std::string>{"id", "layout", "align", "searchEngine", "thumbnail",
                                               "places", "@ctype"}));
  EXPECT_EQ(c["thumbnail"]["src"],
            "https://simg.pstatic.example/static.map/v2/map/staticmap.bin?caller=smarteditor&"
            "markers=pos%3A127%2037.5445%7CviewSizeRatio%3A0.7%7Ctype%3Ad%7Ccolor%3A0x11cc73%"
            "7Csize%3Amid&w=700&h=315&scale=2&dataversion=178.43");
  EXPECT_EQ(
      c["places"][0].dump(),
      R"({"placeId":"1234567","name":"카페 온실","address":"서울 성동구","latlng":{"latitude":37.5445,"longitude":127.0,"@ctype":"position"},"searchType":"s","tel":"02-000-0000","@ctype":"place"})");

  for (const auto& broken : {PlaceCard{"1234567", "카페", "", "", std::nullopt, 127.0},
                             PlaceCard{"1234567", "카페", "", "", 37.5, 0.0},
                             PlaceCard{"", "카페", "", "", 37.5, 127.0}}) {
    EXPECT_FALSE(broken.usable());
  }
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
  EXPECT_EQ(DisclosureLook{}.color_key, "fontColor");
}

}  // namespace
}  // namespace vl::publish::naver::editor_document
