// Selector packs: what a pack file may hold, which file wins, and the packs shipped with the
// engine.
#include "publish/selector_pack.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/config.hpp"
#include "core/crypto.hpp"
#include "core/errors.hpp"
#include "support/temp_dir.hpp"
#include "unit/db/log_capture.hpp"

namespace vl::publish {
namespace {

namespace fs = std::filesystem;

// Covers selector packs from the text of one file up to the choice between folders and the index
// made for a release. parse() turns text into a pack or throws a SelectorError with a kind and a
// message; load() picks a file by its name from the shipped and downloaded folders and parses it;
// load_default() does this with the configured folders and turns a fault into an error for the
// owner. Most tests write small packs into temporary folders, while the last ones read the shipped
// packs. The selectors argument of this helper is raw JSON text, so a test can pass a malformed
// entry.
std::string parse_pack_text(const std::string& target, int version, const std::string& selectors) {
  return R"({"version": )" + std::to_string(version) + R"(, "target": ")" + target +
         R"(", "selectors": )" + selectors + "}";
}

// Both the kind and the exact message are compared, since code branches on the one and people read
// the other.
TEST(SelectorPackParse, RefusesWithTheTextThatNamesTheFileAndTheFault) {
  struct Case {
    const char* label;
    std::string body;
    SelectorFailure kind;
    std::string message;
  };
  // 9223372036854775808 is one more than an int64 can hold and must be refused instead of wrapping
  // to a negative version. In the case on file order, a.second is faulty too, and sorted keys
  // would report it first; z.first has to be named because it stands first in the text.
  const Case cases[] = {
      {"version as text", R"({"version": "1", "target": "naver"})", SelectorFailure::bad_header,
       "naver.v1.json: version(int) 과 target(str) 이 있어야 한다"},
      {"empty target", R"({"version": 1, "target": ""})", SelectorFailure::bad_header,
       "naver.v1.json: version(int) 과 target(str) 이 있어야 한다"},
      {"fractional version", R"({"version": 1.5, "target": "naver"})", SelectorFailure::bad_header,
       "naver.v1.json: version(int) 과 target(str) 이 있어야 한다"},
      {"version past the int64 range", R"({"version": 9223372036854775808, "target": "naver"})",
       SelectorFailure::bad_header, "naver.v1.json: version(int) 과 target(str) 이 있어야 한다"},
      {"no target", R"({"version": 1})", SelectorFailure::bad_header,
       "naver.v1.json: version(int) 과 target(str) 이 있어야 한다"},
      {"entry not an object", parse_pack_text("naver", 1, R"({"a.b": "#x"})"),
       SelectorFailure::entry_not_object, "naver.v1.json: a.b 항목이 객체가 아니다"},
      {"third stability",
       parse_pack_text("naver", 1, R"({"a.b": {"primary": "#x", "stability": "solid"}})"),
       SelectorFailure::bad_stability,
       "naver.v1.json: a.b 의 stability 는 stable|fragile 이어야 한다"},
      {"hashed class pinned",
       parse_pack_text("naver", 1,
                       R"({"pub.btn": {"primary": "div > .btn__x9Ab", "verified": true}})"),
       SelectorFailure::hashed_class,
       "naver.v1.json: pub.btn 가 해시 클래스를 정확일치로 잡는다 (div > .btn__x9Ab). "
       "[class*=\"접두\"] 부분매칭으로 바꾼다."},
      {"first bad entry in file order",
       parse_pack_text("naver", 1, R"({"z.first": 3, "a.second": {"stability": "x"}})"),
       SelectorFailure::entry_not_object, "naver.v1.json: z.first 항목이 객체가 아니다"},
      {"overlay not an object", R"({"version": 1, "target": "naver", "overlays": ["x"]})",
       SelectorFailure::overlay_not_object, "naver.v1.json: overlays 항목이 객체가 아니다"},
      {"fallbacks not a list", parse_pack_text("naver", 1, R"({"a.b": {"fallbacks": "#x"}})"),
       SelectorFailure::bad_field, "naver.v1.json: a.b 의 fallbacks 형식이 맞지 않다"},
      {"verified as text", parse_pack_text("naver", 1, R"({"a.b": {"verified": "yes"}})"),
       SelectorFailure::bad_field, "naver.v1.json: a.b 의 verified 형식이 맞지 않다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      // The path includes a folder, but the expected messages begin with the bare file name.
      parse(c.body, "/packs/naver.v1.json");
      // Reached only if parse() accepted the body; without this line such a case would pass
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const SelectorError& e) {
      EXPECT_EQ(e.kind, c.kind);
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// A hashed class changes with the site's build, so a primary must not depend on the whole name.
// The rule looks for two underscores followed by a longer mixed ending: ".btn__x9Ab" with four
// characters is refused, ".btn__x9A" with three is not. A fallback may hold such a class.
TEST(SelectorPackParse, HashedClassesAreRefusedOnlyWhenPinnedExactlyInThePrimary) {
  struct Case {
    std::string entry;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"primary": ".btn__x9Ab"})", false},
      {R"({"primary": "button.publish_btn__a1B2c"})", false},
      // The stable prefix matched on the class attribute is the accepted form.
      {R"({"primary": "[class*=\"btn__\"]"})", true},
      {R"({"primary": ".se-component"})", true},
      // Three characters after the underscores are not a build hash.
      {R"({"primary": ".btn__x9A"})", true},
      {R"({"primary": "#ok", "fallbacks": [".btn__x9Ab"]})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    bool accepted = true;
    try {
      parse(parse_pack_text("naver", 1, R"({"k": )" + c.entry + "}"), "naver.v1.json");
    } catch (const SelectorError& e) {
      accepted = false;
      // Checks that a refusal is for the hashed class and not for some other fault in the entry.
      EXPECT_EQ(e.kind, SelectorFailure::hashed_class);
    }
    EXPECT_EQ(accepted, c.accepted);
  }
}

// One pack is filled with omissions and odd shapes to pin down what parse() fills in, drops or
// converts without refusing. The second half asks the same pack for things it cannot give.
TEST(SelectorPackParse, DefaultsAndTheShapesTakenAsGiven) {
  const auto pack = parse(R"({
    "version": 3, "target": "naver", "extra": true,
    "selectors": {"a": {"primary": "#a", "note": ["one", "two"]},
                  "b": {"primary": "", "fallbacks": ["", "#b1", "#b2"], "verified": true,
                        "stability": "stable"}},
    "overlays": [{"id": "layer", "detect": {"kind": "text", "value": "작성 중"}}],
    "styles": {"heading": "se-heading", "size": 3, "note": "dropped"},
    "mappings": {"urls": ["not", "a", "group"],
                 "editorApi": {"namespace": "SE", "note": "x", "source": "y", "verified": false,
                               "steps": ["a", "b"]}}
  })",
                          "/x/naver.v3.json");
  EXPECT_EQ(pack.version(), 3);
  EXPECT_EQ(pack.path(), fs::path("/x/naver.v3.json"));
  // An entry that says nothing about stability is taken as fragile, the more cautious of the two
  // values.
  EXPECT_EQ(pack.get("a").stability, Stability::fragile);
  // A note given as a list is joined with line breaks into one text.
  EXPECT_EQ(pack.get("a").note, "one\ntwo");
  EXPECT_EQ(pack.get("b").stability, Stability::stable);
  // The empty primary and the empty fallback are left out, and the remaining fallbacks keep their
  // order.
  EXPECT_EQ(pack.candidates("b"), (std::vector<std::string>{"#b1", "#b2"}));
  ASSERT_EQ(pack.overlays().size(), 1u);
  // The overlay states only id and detect, so these three values are defaults: the visible filter
  // is on, shadow DOM is off and the dismiss kind is empty.
  EXPECT_TRUE(pack.overlays()[0].requires_visible_filter);
  EXPECT_FALSE(pack.overlays()[0].shadow_dom);
  EXPECT_EQ(pack.overlays()[0].dismiss.kind, "");
  EXPECT_EQ(pack.style("heading"), "se-heading");
  // A number among the styles becomes text, so callers get one type.
  EXPECT_EQ(pack.style("size"), "3");
  EXPECT_EQ(pack.styles().count("note"), 0u);
  // The keys note, source and verified describe the group itself and are stripped, so a caller who
  // walks through the group meets only real mappings.
  EXPECT_EQ(pack.mapping_group("editorApi"),
            nlohmann::ordered_json::parse(R"({"namespace": "SE", "steps": ["a", "b"]})"));
  EXPECT_EQ(pack.mapping("editorApi", "steps"), nlohmann::ordered_json::parse(R"(["a", "b"])"));
  // The pack sets neither of these names, so both come from built-in defaults.
  EXPECT_EQ(pack.input_buffer_prefix(), "input_buffer");
  EXPECT_EQ(pack.main_frame_name(), "mainFrame");
  // Overlays are listed with the prefix "overlay:" to keep them apart from selector keys. Entry b
  // is missing because it is marked verified.
  EXPECT_EQ(pack.unverified(), (std::vector<std::string>{"a", "overlay:layer"}));

  struct Refusal {
    std::function<void()> call;
    SelectorFailure kind;
    std::string message;
  };
  // css() is stricter than candidates(). It refuses a, which has a primary but is not verified,
  // and it refuses b, which is verified and has two usable fallbacks but an empty primary. The
  // urls mapping was given as a list and not as an object, so it was dropped in parsing and shows
  // up here as a missing group.
  const Refusal refusals[] = {
      {[&] { pack.css("a"); }, SelectorFailure::unverified,
       "a: 아직 실측되지 않은 셀렉터다. 측정 후 verified 를 올린다. (출처 미상)"},
      {[&] { pack.css("b"); }, SelectorFailure::no_candidates, "b: 셀렉터가 비어 있다"},
      {[&] { pack.get("nope"); }, SelectorFailure::missing_entry, "셀렉터가 없다: nope (팩 v3)"},
      {[&] { pack.style("title"); }, SelectorFailure::missing_style, "스타일 클래스가 없다: title"},
      {[&] { pack.mapping("editorApi", "getDocument"); }, SelectorFailure::missing_mapping,
       "매핑이 없다: editorApi.getDocument"},
      {[&] { pack.mapping("state", "root"); }, SelectorFailure::missing_mapping,
       "매핑이 없다: state.root"},
      {[&] { pack.mapping_group("urls"); }, SelectorFailure::missing_group,
       "매핑 묶음이 없다: urls (팩 v3)"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.message);
    try {
      r.call();
      ADD_FAILURE() << "not refused";
    } catch (const SelectorError& e) {
      EXPECT_EQ(e.kind, r.kind);
      EXPECT_EQ(e.what(), r.message);
    }
  }
}

// The counterpart to the refusal of an entry without a source, where the message says the source
// is unknown. Here the entry's own source text has to appear in the brackets.
TEST(SelectorPackParse, UnverifiedRefusalNamesTheSourceWhenThereIsOne) {
  const auto pack =
      parse(parse_pack_text("naver", 1, R"({"k": {"primary": "#k", "source": "2026-05 측정"}})"),
            "naver.v1.json");
  try {
    pack.css("k");
    ADD_FAILURE();
  } catch (const SelectorError& e) {
    EXPECT_STREQ(e.what(),
                 "k: 아직 실측되지 않은 셀렉터다. 측정 후 verified 를 올린다. (출처 2026-05 측정)");
  }
}

// Gives each test an empty shipped folder, an empty downloaded folder and a log capture.
class SelectorPackLoad : public ::testing::Test {
 protected:
  test::TempDir shipped{"vl-shipped"};
  test::TempDir downloaded{"vl-downloaded"};
  test::LogCapture logs;
};

TEST_F(SelectorPackLoad, HighestVersionWinsAndTheDownloadedCopyWinsATie) {
  struct Case {
    const char* label;
    std::vector<std::string> shipped_files, downloaded_files;
    std::int64_t version;
    const char* origin;
  };
  // Versions are compared as numbers: among the downloaded files 12 beats 2, although "2" sorts
  // after "12" as text. The ignored names would mostly win with version 9 if one of them were
  // taken for a naver pack.
  const Case cases[] = {
      {"tie", {"naver.v3.json"}, {"naver.v3.json"}, 3, "갱신본"},
      {"shipped higher", {"naver.v4.json"}, {"naver.v3.json"}, 4, "동봉본"},
      {"downloaded higher", {"naver.v1.json"}, {"naver.v12.json", "naver.v2.json"}, 12, "갱신본"},
      // Names that only look like packs of the target are not.
      {"ignored names",
       {"naver.v2.json", "naver.v9.json.bak", "Naver.v9.json", "naver.v.json", "naver.v9a.json",
        "naver_blog.v9.json", "naver.9.json"},
       {},
       2,
       "동봉본"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir s{"vl-shipped"}, d{"vl-downloaded"};
    // Every body says version 0 whatever the file name says. The choice therefore rests on the
    // name alone, and load() does not object to the difference.
    for (const auto& f : c.shipped_files) s.write(f, parse_pack_text("naver", 0, "{}"));
    for (const auto& f : c.downloaded_files) d.write(f, parse_pack_text("naver", 0, "{}"));
    const auto pack = load("naver", s.path(), d.path());
    // The file name is checked and not version(), because the content of all these packs says 0.
    EXPECT_EQ(pack.path().filename().string(), "naver.v" + std::to_string(c.version) + ".json");
    EXPECT_EQ(pack.path().parent_path(), std::string(c.origin) == "갱신본" ? d.path() : s.path());
    const auto lines = logs.with_msg("셀렉터 팩 로드");
    ASSERT_FALSE(lines.empty());
    // The capture belongs to the fixture and keeps the lines of earlier cases, so the newest line
    // is the one for this load.
    EXPECT_EQ(lines.back()["origin"], c.origin);
    EXPECT_EQ(lines.back()["target"], "naver");
  }
}

// The downloaded version 2 wins by its name and then turns out to hold another target. A good
// version 1 lies in the shipped folder, but load() reports the fault instead of quietly using the
// older pack.
TEST_F(SelectorPackLoad, TargetMismatchAndMissingPacksAreRefusedWithoutFallingBack) {
  shipped.write("naver.v1.json", parse_pack_text("naver", 1, "{}"));
  downloaded.write("naver.v2.json", parse_pack_text("naver_blog", 2, "{}"));
  try {
    load("naver", shipped.path(), downloaded.path());
    ADD_FAILURE();
  } catch (const SelectorError& e) {
    EXPECT_EQ(e.kind, SelectorFailure::target_mismatch);
    EXPECT_STREQ(e.what(), "naver.v2.json: 파일명의 target 과 내용이 다르다 (naver_blog)");
  }
  try {
    // The downloaded folder does not exist here, which counts as holding no packs; the refusal
    // names both folders that were searched.
    load("naver_place", shipped.path(), downloaded.path() / "absent");
    ADD_FAILURE();
  } catch (const SelectorError& e) {
    EXPECT_EQ(e.kind, SelectorFailure::no_pack);
    EXPECT_EQ(e.what(), "셀렉터 팩을 찾지 못했다: naver_place (동봉 " + shipped.path().string() +
                            ", 갱신 " + (downloaded.path() / "absent").string() + ")");
  }
}

// The settings apply to the whole process, so the test keeps the old ones and installs them again
// at the end. Otherwise later tests would look into temporary folders that are gone.
TEST_F(SelectorPackLoad, TheDefaultLoadReadsTheConfiguredFoldersAndReportsAFaultToTheOwner) {
  const Settings saved = process_settings();
  Settings s = saved;
  s.selectors_dir = shipped.path();
  // Downloaded packs are expected in the selectors folder below data_dir, not in data_dir itself.
  s.data_dir = downloaded.path();
  install_settings(s);
  shipped.write("naver.v1.json", parse_pack_text("naver", 1, "{}"));
  downloaded.write("selectors/naver.v1.json", parse_pack_text("naver", 1, "{}"));
  const auto pack = load_default();
  // Both folders hold version 1, so this also shows that the tie rule applies through the default
  // load.
  EXPECT_EQ(pack.path(), downloaded.path() / "selectors" / "naver.v1.json");
  try {
    load_default("naver_blog");
    ADD_FAILURE();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code, "publish.selectors_missing");
    EXPECT_EQ(e.status_code, 500);
    // The owner gets a general text with a next step, while the technical cause goes into detail.
    EXPECT_EQ(e.message,
              "네이버 화면 정보를 읽지 못했습니다. 설정 > 관리 > 진단에서 진단 파일을 만들어 "
              "보내주세요.");
    // rfind with position 0 tests for a prefix; the rest of the text holds temporary folder names
    // that differ from run to run.
    EXPECT_EQ(e.detail.value_or("").rfind("셀렉터 팩을 찾지 못했다: naver_blog", 0), 0u);
  }
  install_settings(saved);
}

// The four bad files fail for different reasons: broken JSON, a version given as text, an entry
// that is not an object, and a target that differs from the file name.
TEST_F(SelectorPackLoad, TheDownloadedListHoldsOnlyPacksThatWouldLoad) {
  downloaded.write("naver.v2.json", parse_pack_text("naver", 2, "{}"));
  downloaded.write("naver_blog.v3.json", parse_pack_text("naver_blog", 3, "{}"));
  downloaded.write("naver.v3.json", "{");
  downloaded.write("naver.v4.json", R"({"version": "4", "target": "naver"})");
  downloaded.write("naver.v5.json", parse_pack_text("naver", 5, R"({"k": "#k"})"));
  downloaded.write("naver_place.v2.json", parse_pack_text("naver", 2, "{}"));
  // The qualified name is needed because the fixture's folder of the same name hides the function.
  EXPECT_EQ(publish::downloaded(downloaded.path()),
            (std::vector<std::string>{"naver.v2", "naver_blog.v3"}));
  EXPECT_TRUE(publish::downloaded(downloaded.path() / "absent").empty());
}

// The name has to match from start to end, so a .part file from an unfinished download is not
// taken for a pack.
TEST(SelectorPackNames, OnlyExactPackNamesAreRead) {
  struct Case {
    std::string name;
    std::optional<std::pair<std::string, std::int64_t>> parsed;
  };
  // Leading zeros are allowed, so v007 reads as 7. The version may have up to 18 digits, which
  // always fit in an int64; 999999999999999999 is the last one accepted and 1000000000000000000,
  // with 19 digits, is refused.
  const Case cases[] = {
      {"naver.v12.json", std::pair<std::string, std::int64_t>{"naver", 12}},
      {"naver_place.v007.json", std::pair<std::string, std::int64_t>{"naver_place", 7}},
      {"../x.v1.json", std::nullopt},
      {"naver.v1.json.part", std::nullopt},
      {"naver.v-1.json", std::nullopt},
      {".v1.json", std::nullopt},
      {"naver.v1234567890123456789.json", std::nullopt},
      {"naver.v999999999999999999.json",
       std::pair<std::string, std::int64_t>{"naver", 999999999999999999}},
      {"naver.v1000000000000000000.json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = parse_pack_file_name(c.name);
    // An assertion that ends the test on a mismatch, because the lines below read c.parsed without
    // checking it again.
    ASSERT_EQ(got.has_value(), c.parsed.has_value());
    if (got) {
      EXPECT_EQ(got->target, c.parsed->first);
      EXPECT_EQ(got->version, c.parsed->second);
    }
  }
}

// The packs that ship with the engine: every key their consumers read is there, and nothing that
// nobody measured on the live pages claims to be measured.
TEST(ShippedSelectorPacks, HoldEveryKeyTheirConsumersReadAndClaimNoMeasurement) {
  const fs::path folder = shipped_data_dir() / "selectors";
  // Lists what the consumers read, kept by hand: a key that new code starts to read has to be
  // added here, or its absence from a pack goes unnoticed.
  struct Keys {
    std::string target;
    std::vector<std::string> selectors;
    std::map<std::string, std::vector<std::string>> mappings;
    std::vector<std::string> styles;
  };
  const Keys all[] = {
      {"naver",
       {"session.keepLoggedIn",
        "session.keepLoggedInLabel",
        "session.ownBlogLink",
        "editor.caretBlinking",
        "editor.paragraph",
        "editor.titleParagraph",
        "editor.node",
        "editor.content",
        "editor.imageComponent",
        "editor.imageButton",
        "editor.title",
        "editor.publishOpen",
        "editor.saveDraft",
        "publish.visibilityRadio",
        "publish.category",
        "publish.tagInput",
        "publish.confirm",
        "publish.scheduleDate",
        "publish.scheduleHour",
        "publish.scheduleMinute",
        "publish.calendarYear",
        "publish.calendarMonth",
        "publish.calendarNext",
        "publish.calendarDay",
        "post.viewAnchor",
        "post.meta",
        "editor.draftCount",
        "editor.draftList",
        "editor.draftItem",
        "editor.draftItemTitle",
        "editor.draftItemDate",
        "editor.draftItemOpen",
        "editor.textComponent",
        "editor.videoButton",
        "video.uploader",
        "video.addLocal",
        "video.titleInput",
        "video.done"},
       {{"editorApi",
         {"namespace", "editorPool", "getDocument", "setDocument", "imageUploadService"}},
        {"sponsorDisclosure", {"component", "sizeSteps", "sizeCode", "bold", "color", "colorKey"}},
        {"visibilityLabel", {"public", "neighbor", "mutual", "private"}},
        {"visibilityRadioIndex", {"public", "neighbor", "mutual", "private"}},
        {"publishTimeRadioIndex", {"scheduled"}},
        {"videoUploader", {"busyWords", "doneText", "titleMax"}}},
       {"heading"}},
      {"naver_place",
       {"search.resultLink", "review.text"},
       {{"urls", {"search", "searchMore", "home", "homeMore", "review", "reviewMore"}},
        {"search", {"apiPattern", "blockedTexts", "itemTag", "blindClass", "noise", "addressKeys"}},
        {"state",
         {"root",
          "detailKey",
          "name",
          "category",
          "address",
          "phone",
          "directions",
          "rating",
          "reviewCount",
          "coordinate",
          "coordinateLatitude",
          "coordinateLongitude",
          "detailQueryPrefix",
          "menuListPath",
          "menuName",
          "menuPrice",
          "menuPriceText",
          "menuKeyPrefix",
          "description",
          "hoursList",
          "hoursDays",
          "hoursDay",
          "hoursTime",
          "hoursStart",
          "hoursEnd"}}},
       {}},
      {"naver_blog",
       {"list.postLink", "post.title", "post.body", "post.tag", "post.date", "post.category",
        "post.component"},
       {{"urls", {"blogHome", "post"}}, {"components", {"kinds", "text", "caption"}}},
       {}},
  };
  // With no downloaded packs to compete, load() has to return the shipped file.
  test::TempDir empty{"vl-none"};
  for (const auto& k : all) {
    SCOPED_TRACE(k.target);
    const auto pack = load(k.target, folder, empty.path());
    EXPECT_EQ(pack.version(), 1);
    for (const auto& key : k.selectors) {
      SCOPED_TRACE(key);
      // An entry that exists but has only empty selectors would pass a lookup by key, so the check
      // is for at least one usable candidate.
      EXPECT_FALSE(pack.candidates(key).empty());
    }
    for (const auto& [group, keys] : k.mappings) {
      for (const auto& key : keys) {
        SCOPED_TRACE(group + "." + key);
        // mapping() throws when either the group or the key is missing, so one call covers both.
        EXPECT_NO_THROW(pack.mapping(group, key));
      }
    }
    for (const auto& key : k.styles) EXPECT_NO_THROW(pack.style(key));
    // unverified() lists selectors and overlays together; a count equal to both sums means that no
    // entry is marked verified.
    EXPECT_EQ(pack.unverified().size(), pack.selectors().size() + pack.overlays().size());
    for (const auto& [key, s] : pack.selectors()) {
      SCOPED_TRACE(key);
      // The note must be there because it is the explanation a maintainer finds beside a selector
      // that is not yet measured.
      EXPECT_FALSE(s.note.empty());
    }
  }
}

// The command returns an exit code and fills two strings, so it can be tested without starting a
// process: 0 for an index, 1 for a folder that cannot be published, 2 for wrong arguments.
TEST(SelectorIndexCommand, PrintsTheIndexOfAFolderAndRefusesAMisnamedPack) {
  test::TempDir dir{"vl-index"};
  const std::string blog = parse_pack_text("naver_blog", 2, "{}");
  // The selector holds Korean letters, so the expected digest covers multi-byte text exactly as it
  // was written to the file.
  const std::string naver = parse_pack_text("naver", 1, R"({"k": {"primary": "#한글"}})");
  dir.write("naver_blog.v2.json", blog);
  dir.write("naver.v1.json", naver);
  dir.write("discarded.txt", "not a pack\n");
  std::string out, err;
  EXPECT_EQ(run_index_command({"--index", dir.path().string()}, out, err), 0);
  // The output is compared to the byte. The packs are ordered by target although naver_blog was
  // written first, and discarded.txt is passed over because its name is not a pack name.
  EXPECT_EQ(out,
            "{\n  \"packs\": [\n    {\n      \"target\": \"naver\",\n      \"version\": 1,\n"
            "      \"sha256\": \"" +
                sha256_hex(naver) +
                "\"\n    },\n    {\n      \"target\": \"naver_blog\",\n      \"version\": 2,\n"
                "      \"sha256\": \"" +
                sha256_hex(blog) + "\"\n    }\n  ]\n}\n");
  EXPECT_EQ(err, "");

  // The file name says 3 and the content says 4. load() would tolerate this, but the command
  // refuses it, and the message gives the name the file ought to have.
  dir.write("naver_place.v3.json", parse_pack_text("naver_place", 4, "{}"));
  out.clear();
  EXPECT_EQ(run_index_command({"--index", dir.path().string()}, out, err), 1);
  EXPECT_EQ(err,
            "naver_place.v3.json: 파일 이름이 내용과 다르다 — naver_place.v4.json 여야 한다\n");

  test::TempDir none{"vl-index-empty"};
  err.clear();
  // An empty folder is an error and not an empty index, so a wrong path does not produce a release
  // without packs.
  EXPECT_EQ(run_index_command({"--index", none.path().string()}, out, err), 1);
  EXPECT_EQ(err, none.path().string() + ": 내보낼 팩이 없다\n");
  err.clear();
  // The folder after the option is missing, so the usage text is printed; only its heading is
  // looked for, which leaves the rest free to change.
  EXPECT_EQ(run_index_command({"--index"}, out, err), 2);
  EXPECT_NE(err.find("셀렉터 갱신 목록(index.json) 만들기"), std::string::npos);

  // The shipped packs pass the release check as they are.
  out.clear();
  EXPECT_EQ(run_index_command({"--index", (shipped_data_dir() / "selectors").string()}, out, err),
            0);
}

}  // namespace
}  // namespace vl::publish
