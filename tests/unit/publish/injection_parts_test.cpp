// The parts of writing into the editor that need no browser: the reveal's stages, the video
// allowance and title, the editor interface names a pack may carry, and reading the owner's
// text look from a document.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "publish/naver/editor_model.hpp"
#include "publish/naver/reveal.hpp"
#include "publish/naver/video_upload.hpp"
#include "publish/selector_pack.hpp"
#include "support/temp_dir.hpp"

namespace vl::publish::naver {
namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Makes a text component whose paragraphs carry an id and a type but no text, enough for stages,
// which are measured here by paragraph count.
Json text_component(int paragraphs) {
  Json value = Json::array();
  for (int i = 0; i < paragraphs; ++i) {
    value.push_back({{"id", "p" + std::to_string(i)}, {"@ctype", "paragraph"}});
  }
  return {{"id", "t"}, {"layout", "default"}, {"value", value}, {"@ctype", "text"}};
}

Json image(const std::string& id) {
  return {{"id", id}, {"@ctype", "image"}};
}

// Paragraphs per stage, and whether both photos stand in each.
std::vector<int> shape(const std::vector<Json>& stages) {
  std::vector<int> out;
  for (const auto& s : stages) {
    int photos = 0, paragraphs = 0;
    for (const auto& c : s) {
      if (c["@ctype"] == "image") ++photos;
      if (c["@ctype"] == "text") paragraphs += static_cast<int>(c["value"].size());
    }
    // The check sits inside the helper, so shape suits only bodies that have exactly two photos.
    EXPECT_EQ(photos, 2);
    out.push_back(paragraphs);
  }
  return out;
}

TEST(Reveal, TextGrowsAroundPhotosThatStandFromTheFirstStage) {
  const Json body = Json::array({image("a"), text_component(10), image("b")});
  const auto stages = reveal::stages(body);
  // The counts match 10 * k / 6 rounded down for k from 1 to 5: 1.67 gives 1, 3.33 gives 3, 8.33
  // gives 8. The complete body of ten paragraphs is not among the stages.
  EXPECT_EQ(shape(stages), (std::vector<int>{1, 3, 5, 6, 8}));
  // The order is the body's.
  EXPECT_EQ(stages[0][0]["id"], "a");
  EXPECT_EQ(stages[0][2]["id"], "b");

  // One paragraph has nothing to grow through, and a single step would be the finished body
  // itself, so both give no stages.
  EXPECT_TRUE(reveal::stages(Json::array({text_component(1)})).empty());
  EXPECT_TRUE(reveal::stages(body, 1).empty());

  // A component given no units is left out; a quotation or divider counts one.
  const Json mixed = Json::array(
      {{{"@ctype", "quotation"}}, {{"@ctype", "horizontalLine"}}, text_component(4), image("c")});
  // Quotation, divider and four paragraphs make 6 units over 6 steps, so the first stage has one
  // unit to spend and it goes to the quotation. The photo costs none.
  const auto few = reveal::stages(mixed, 6);
  ASSERT_FALSE(few.empty());
  EXPECT_EQ(few[0].size(), 2u);  // the quotation and the photo
  EXPECT_EQ(few[0][0]["@ctype"], "quotation");
}

TEST(Reveal, ARefusedStageEndsTheRevealAndTheHeadLeadsEveryWrite) {
  const Json head = Json::array({{{"@ctype", "documentTitle"}}});
  const Json body = Json::array({image("a"), text_component(10), image("b")});
  std::vector<Json> written;
  int calls = 0;
  const auto shown = reveal::play(
      [&](const Json& c) {
        written.push_back(c);
        // Accepts the first write and refuses the second. The refused one is already recorded by
        // then, which is why two are written but one is reported as shown.
        return ++calls != 2;
      },
      head, body, 0ms);
  EXPECT_EQ(shown, 1);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0][0]["@ctype"], "documentTitle");
  // With every write accepted the result is the number of stages, the five counted in the test
  // above.
  EXPECT_EQ(reveal::play([](const Json&) { return true; }, head, body, 0ms), 5);
}

TEST(VideoUpload, AllowanceByteSizeAndTitles) {
  struct Case {
    std::uintmax_t bytes;
    double seconds;
  };
  // The allowance is 90 seconds plus 3 per MiB, capped at 1800: 100 MiB gives 390, while 700 MiB
  // would give 2190 and is cut to 1800.
  const Case cases[] = {{0, 90}, {100ull << 20, 390}, {700ull << 20, 1800}, {1ull << 40, 1800}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(video_upload::wait_seconds(c.bytes), c.seconds);

  test::TempDir dir;
  const auto clip = dir.path() / "clip.mp4";
  std::ofstream(clip) << std::string(1 << 20, 'x');
  // The 1 MiB clip gives 93. The missing file counts as empty and still adds the base 90 instead
  // of raising an error.
  EXPECT_DOUBLE_EQ(video_upload::total_wait_seconds({clip, dir.path() / "gone.mp4"}), 93 + 90);

  // The title is trimmed first; when it is empty the file name without folder and extension stands
  // in.
  EXPECT_EQ(video_upload::video_title("  가게 앞  ", "a.mp4", 100), "가게 앞");
  EXPECT_EQ(video_upload::video_title("", "/x/우리 가게.mov", 100), "우리 가게");
  const std::string long_title(120, 'a');
  EXPECT_EQ(video_upload::video_title(long_title, "a.mp4", 100), std::string(100, 'a'));
  // Cut on characters: three-byte Korean letters never split.
  EXPECT_EQ(video_upload::video_title("가나다라", "a.mp4", 3), "가나다");
}

std::filesystem::path shipped_pack() {
  return shipped_data_dir() / "selectors" / "naver.v1.json";
}

// Changes a single name in the shipped pack and sends the result through the real parser.
// Everything else stays valid, so a refusal can only be due to that one value.
SelectorPack pack_with_api(const std::string& key, const Json& value) {
  auto json = Json::parse(read_file_bytes(shipped_pack()));
  json["mappings"]["editorApi"][key] = value;
  return parse(json.dump(), shipped_pack());
}

TEST(EditorModel, InterfaceNamesArePlainIdentifiersOrThePackIsRefused) {
  const auto api =
      editor_model::EditorApi::from_pack(parse(read_file_bytes(shipped_pack()), shipped_pack()));
  EXPECT_EQ(api.getter, "getDocumentData");
  EXPECT_EQ(api.upload_steps, std::vector<std::string>{"_imageUploadService"});

  struct Case {
    const char* key;
    Json value;
  };
  // The names must be usable as they are in a script, so calls, dotted paths, separators, empty
  // names and non-ASCII letters are refused. The type counts as well: a number is no name, one bad
  // element spoils a list, and imageUploadService must be a list even when its single name would
  // pass.
  const Case refused[] = {{"getDocument", "alert(1)"},
                          {"getDocument", "a.b"},
                          {"namespace", ""},
                          {"setDocument", "x;y"},
                          {"editorPool", 7},
                          {"imageUploadService", Json::array({"ok", "a]"})},
                          {"imageUploadService", "_imageUploadService"},
                          {"namespace", "가나"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value.dump());
    try {
      // pack_with_api runs inside the try too, so a refusal counts whether parse or from_pack
      // raises it, as long as the code is the expected one.
      editor_model::EditorApi::from_pack(pack_with_api(c.key, c.value));
      // Without this line a pack that is accepted would pass unnoticed. It does not stop the loop,
      // so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.code, "publish.selectors_missing");
    }
  }
  // A digit may stand in an identifier but not open it.
  EXPECT_TRUE(editor_model::is_identifier("$_a1"));
  EXPECT_FALSE(editor_model::is_identifier("1a"));
}

TEST(EditorModel, TheOwnersLookAndTheComponentList) {
  const Json doc = Json::parse(R"({"document": {"components": [
      {"@ctype": "documentTitle", "title": []},
      {"@ctype": "text", "value": [{"style": {"align": "left"},
        "nodes": [{"value": "", "style": {"fontSizeCode": "fs15", "fontFamily": "nanumgothic"}}]}]}
    ]}, "documentId": ""})");
  // The look is taken from the text component after the title, even though its only node holds no
  // words; the style on the empty node is enough.
  const auto style = editor_model::text_style(doc);
  EXPECT_EQ(style.body_size, "fs15");
  EXPECT_EQ(style.font_family, "nanumgothic");
  EXPECT_EQ(style.align, "left");
  // A document without text gives the defaults, fs13 and centred.
  const auto plain = editor_model::text_style(Json::parse(R"({"document": {"components": []}})"));
  EXPECT_EQ(plain.body_size, "fs13");
  EXPECT_EQ(plain.align, "center");

  // Only the component list is exchanged; keys beside it, such as documentId, must survive.
  const auto replaced = editor_model::with_components(doc, Json::array({image("x")}));
  ASSERT_NE(editor_model::components_of(replaced), nullptr);
  EXPECT_EQ(editor_model::components_of(replaced)->size(), 1u);
  EXPECT_EQ(replaced["documentId"], "");

  // The extension is matched without regard to case, and a type that is not carried gives an empty
  // string instead of an exception.
  EXPECT_EQ(editor_model::photo_mime("a.JPG"), "image/jpeg");
  EXPECT_EQ(editor_model::photo_mime("a.webp"), "image/webp");
  EXPECT_EQ(editor_model::photo_mime("b.heic"), "");
}

}  // namespace
}  // namespace vl::publish::naver
