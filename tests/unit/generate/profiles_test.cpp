#include "generate/profiles.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "generate/post_types.hpp"
#include "support/temp_dir.hpp"

namespace vl::generate::profiles {
namespace {

std::string profile_yaml(std::string_view id, std::string_view extra = "") {
  return "id: " + std::string(id) +
         "\nname: 이름\ndescription: 설명\naudience: 손님\n"
         "tone:\n  voice: 주인의 목소리\n  formality: 존댓말\n  sentence: 짧게\n"
         "cta:\n  text: 문의 주세요\n" +
         std::string(extra);
}

class ProfileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    write("owner.yaml", profile_yaml("owner"));
    write("visitor.yaml", profile_yaml("visitor", "banned_terms: [최고]\n"));
  }
  void write(const std::string& file, const std::string& text) { tmp.write(file, text); }
  test::TempDir tmp{"vl-profiles"};
  const std::filesystem::path& dir = tmp.path();
};

TEST_F(ProfileFiles, WantedIdsAndTheirFallbacks) {
  struct Case {
    const char* label;
    std::optional<std::string_view> id;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, "owner"},   {"blank", "  ", "owner"},
      {"trimmed", " visitor ", "visitor"}, {"auto is no file", "auto", "owner"},
      {"deleted id", "event", "owner"},    {"not a plain id", "../visitor", "owner"},
      {"upper case", "Visitor", "owner"},
  };
  Library library(dir);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(library.load(c.id).id, c.expected);
  }
}

TEST_F(ProfileFiles, DamagedFilesAreRefused) {
  struct Case {
    const char* label;
    std::string yaml;
    ProfileErrorKind kind;
  };
  const std::vector<Case> cases = {
      {"mistyped top key", profile_yaml("visitor", "banned_term: [최고]\n"),
       ProfileErrorKind::unknown_key},
      {"mistyped nested key", profile_yaml("visitor", "") + "  placment: end\n",
       ProfileErrorKind::unknown_key},
      {"missing required key", "id: visitor\nname: 이름\n", ProfileErrorKind::missing_key},
      {"list where text is wanted", profile_yaml("[visitor]"), ProfileErrorKind::wrong_type},
      {"text where a list is wanted", profile_yaml("visitor", "banned_terms: 최고\n"),
       ProfileErrorKind::wrong_type},
      {"not YAML", "id: [visitor", ProfileErrorKind::unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write("visitor.yaml", c.yaml);
    try {
      Library(dir).load("visitor");
      ADD_FAILURE() << "loaded";
    } catch (const ProfileError& e) {
      EXPECT_EQ(e.kind, c.kind) << e.what();
    }
  }
}

TEST_F(ProfileFiles, WrongIdAndMissingDefaultAreEngineErrors) {
  write("visitor.yaml", profile_yaml("owner"));
  try {
    Library(dir).load("visitor");
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code, "profile.id_mismatch");
    EXPECT_EQ(e.status_code, 500);
    EXPECT_EQ(e.message, "글 규칙 파일이 손상됐습니다. 앱을 다시 설치해 주세요.");
    EXPECT_EQ(e.detail, "visitor.yaml / id=owner");
  }
  std::filesystem::remove(dir / "owner.yaml");
  try {
    Library(dir).load("event");
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.code, "profile.missing_default");
    EXPECT_EQ(e.status_code, 500);
    EXPECT_EQ(e.message, "글 규칙 파일을 찾지 못했습니다. 앱을 다시 설치해 주세요.");
    EXPECT_EQ(e.detail, (dir / "owner.yaml").string());
  }
}

TEST_F(ProfileFiles, DefaultsAvailableListAndCache) {
  Library library(dir);
  const Profile visitor = library.load("visitor");
  EXPECT_EQ(visitor.cta.placement, "end");
  EXPECT_TRUE(visitor.tone.avoid.empty());
  EXPECT_EQ(visitor.banned_terms, std::vector<std::string>{"최고"});
  write("visitor.yaml", profile_yaml("visitor"));
  EXPECT_EQ(library.load("visitor").banned_terms.size(), 1u);
  library.clear_cache();
  EXPECT_TRUE(library.load("visitor").banned_terms.empty());

  write("notes.txt", "no profile");
  std::vector<std::string> ids;
  for (const auto& p : library.available()) ids.push_back(p.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"owner", "visitor"}));
}

TEST(ProfileText, ToneAndKeywordPatterns) {
  Profile p;
  p.tone = {"사장의 목소리", "존댓말", "짧은 문장", {}};
  EXPECT_EQ(p.tone.as_prompt(), "사장의 목소리. 존댓말. 짧은 문장");
  p.tone.avoid = {"과장", "반말"};
  EXPECT_EQ(p.tone.as_prompt(), "사장의 목소리. 존댓말. 짧은 문장 피할 것: 과장 / 반말");
  p.keyword_patterns = {"{keyword} 가격", "{keyword} {keyword}"};
  EXPECT_EQ(p.expand_keywords({"누수", "방수"}),
            (std::vector<std::string>{"누수 가격", "누수 누수", "방수 가격", "방수 방수"}));
}

TEST(ShippedProfiles, BothStancesLoad) {
  Library library;
  std::vector<std::string> ids;
  for (const auto& p : library.available()) {
    SCOPED_TRACE(p.id);
    ids.push_back(p.id);
    EXPECT_FALSE(p.banned_terms.empty());
    for (const auto& pattern : p.keyword_patterns) {
      EXPECT_NE(pattern.find("{keyword}"), std::string::npos) << pattern;
    }
    // Sentences end with a full stop: they are joined to other text in prompts.
    EXPECT_TRUE(p.tone.sentence.ends_with(".")) << p.tone.sentence;
    for (const auto& hint : p.structure_hints) EXPECT_TRUE(hint.ends_with(".")) << hint;
    EXPECT_TRUE(p.cta.text.ends_with(".")) << p.cta.text;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"owner", "visitor"}));
}

TEST(PostTypes, FixedOrderAndDefaultForUnfamiliarTypes) {
  std::vector<std::string_view> ids;
  for (const auto& t : post_types::available()) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string_view>{"case", "technical", "issue", "info"}));
  for (const char* unfamiliar : {"review", "", "INFO"}) {
    SCOPED_TRACE(unfamiliar);
    EXPECT_EQ(post_types::hints(unfamiliar), post_types::hints("info"));
    EXPECT_EQ(post_types::label(unfamiliar), "정보성");
  }
  EXPECT_EQ(post_types::label("case"), "사례소개");
  EXPECT_EQ(post_types::hint_lines("issue", {"끝에 연락처"}),
            "- 무엇이 왜 지금 문제인지부터 짚는다\n"
            "- 쟁점을 절로 세우고, 각 쟁점에서 입장이 갈리는 지점을 보여준다\n"
            "- '무조건 이게 맞다'로 끝내지 않는다. 상황별로 답이 갈리게 쓴다\n"
            "- 자료에 없는 주장은 넣지 않는다. 추측과 사실을 섞지 않는다\n"
            "- 끝에 연락처");
}

}  // namespace
}  // namespace vl::generate::profiles
