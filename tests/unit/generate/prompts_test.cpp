#include "generate/prompts.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vl::generate::prompts {
namespace {

std::string prompt_file(std::string_view front, std::string_view body) {
  return "---\n" + std::string(front) + "---\n" + std::string(body);
}

std::string crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct PromptParseCase {
  const char* label;
  std::string source;
  std::optional<PromptErrorKind> kind;
  std::string text;  // the error text, or the rendered user text of {topic: "T"}
};

TEST(PromptParse, TableOfFilesAndTheirFaults) {
  const std::string body =
      "앞말\n<!-- system -->\n  시스템 ${topic}\n<!-- user -->\n사용자 ${topic}\n";
  const std::vector<PromptParseCase> cases = {
      {"plain", prompt_file("variables: [topic]\n", body), std::nullopt, "사용자 T"},
      {"windows line ends", crlf(prompt_file("variables: [topic]\n", body)), std::nullopt,
       "사용자 T"},
      {"declared but unused", prompt_file("variables: [topic, evidence]\n", body),
       PromptErrorKind::variables_differ,
       "p: 선언된 변수와 본문이 다르다. 선언에만 있음 evidence / 본문에만 있음 "},
      {"used but undeclared, sorted",
       prompt_file("variables: []\n", "<!-- system -->\n$zeta\n<!-- user -->\n${alpha} ${topic}"),
       PromptErrorKind::variables_differ,
       "p: 선언된 변수와 본문이 다르다. 선언에만 있음  / 본문에만 있음 alpha, topic, zeta"},
      {"no front matter", std::string(body), PromptErrorKind::no_front_matter,
       "p: 앞머리(frontmatter)가 없다"},
      {"unclosed front matter", "---\nvariables: []\n" + body, PromptErrorKind::no_front_matter,
       "p: 앞머리(frontmatter)가 없다"},
      {"no user separator", prompt_file("name: q\n", "<!-- system -->\n시스템\n"),
       PromptErrorKind::missing_separator,
       "q: '<!-- system -->' 과 '<!-- user -->' 구분자가 모두 있어야 한다"},
      {"separator inside a line", prompt_file("", "<!-- system --> 시스템\n<!-- user -->\n사용자"),
       PromptErrorKind::missing_separator,
       "p: '<!-- system -->' 과 '<!-- user -->' 구분자가 모두 있어야 한다"},
      {"a dollar before a digit", prompt_file("", "<!-- system -->\n<!-- user -->\n$5 할인"),
       PromptErrorKind::bad_placeholder, "p: '$' 뒤에 변수 이름이 없다: $5 할인"},
      {"an unclosed brace", prompt_file("", "<!-- system -->\n<!-- user -->\n${topic"),
       PromptErrorKind::bad_placeholder, "p: '$' 뒤에 변수 이름이 없다: ${topic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      const Prompt p = parse(c.source, "p");
      ASSERT_FALSE(c.kind);
      EXPECT_EQ(p.system(), "시스템 ${topic}");
      EXPECT_EQ(p.render({{"topic", "T"}}).at(1).content, c.text);
    } catch (const PromptError& e) {
      ASSERT_TRUE(c.kind) << e.what();
      EXPECT_EQ(e.kind, *c.kind);
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
}

TEST(PromptParse, FrontMatterDefaultsAndDeclaredOrder) {
  const Prompt p = parse(prompt_file("description: 설명\nvariables: [b, a]\nother: 1\n",
                                     "<!-- system -->\n$a\n<!-- user -->\n$b"),
                         "fallback");
  EXPECT_EQ(p.name(), "fallback");
  EXPECT_EQ(p.description(), "설명");
  EXPECT_EQ(p.variables(), (std::vector<std::string>{"b", "a"}));
}

struct PromptRenderCase {
  const char* label;
  const char* user;
  Values values;
  std::string expected;
};

TEST(PromptRender, SubstitutesOnceAndLeavesJsonAlone) {
  const std::vector<PromptRenderCase> cases = {
      {"value holding a placeholder is not rescanned",
       "${evidence} $x",
       {{"evidence", "${x} $x"}, {"x", "1"}},
       "${x} $x 1"},
      {"double dollar",
       "가격 $$${x}, $$x $evidence",
       {{"evidence", "e"}, {"x", "5"}},
       "가격 $5, $x e"},
      {"json example and an extra value",
       R"({"a": 1, "b": ["${x}"]} $evidence)",
       {{"evidence", "e"}, {"x", "v"}, {"extra", "ignored"}},
       R"({"a": 1, "b": ["v"]} e)"},
      {"a name ends at the first other char",
       "$x원 ${x}_$evidence",
       {{"evidence", "e"}, {"x", "3"}},
       "3원 3_e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Prompt p =
        parse(prompt_file("variables: [evidence, x]\n",
                          std::string("<!-- system -->\n시스템\n<!-- user -->\n") + c.user),
              "r");
    const auto messages = p.render(c.values);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].role, "system");
    EXPECT_EQ(messages[0].content, "시스템");
    EXPECT_EQ(messages[1].role, "user");
    EXPECT_EQ(messages[1].content, c.expected);
  }
}

TEST(PromptRender, MissingValuesAreRefusedSorted) {
  const Prompt p = parse(prompt_file("variables: [zeta, alpha, mid]\n",
                                     "<!-- system -->\n$zeta\n<!-- user -->\n$alpha $mid"),
                         "m");
  try {
    p.render({{"mid", "1"}});
    FAIL() << "rendered without values";
  } catch (const PromptError& e) {
    EXPECT_EQ(e.kind, PromptErrorKind::missing_value);
    EXPECT_EQ(std::string(e.what()), "m: 변수 누락 alpha, zeta");
  }
}

class PromptLibraryTest : public ::testing::Test {
 protected:
  void write(const std::string& file, const std::string& text) { tmp.write(file, text); }
  test::TempDir tmp{"vl-prompts"};
  const std::filesystem::path& dir = tmp.path();
};

TEST_F(PromptLibraryTest, CachesUntilClearedAndNamesAMissingFile) {
  write("a.md", prompt_file("", "<!-- system -->\n하나\n<!-- user -->\n"));
  Library library(dir);
  EXPECT_EQ(library.load("a").system(), "하나");
  write("a.md", prompt_file("", "<!-- system -->\n둘\n<!-- user -->\n"));
  EXPECT_EQ(library.load("a").system(), "하나");
  library.clear_cache();
  EXPECT_EQ(library.load("a").system(), "둘");
  try {
    library.load("none");
    FAIL();
  } catch (const PromptError& e) {
    EXPECT_EQ(e.kind, PromptErrorKind::file_missing);
    EXPECT_EQ(std::string(e.what()), "프롬프트 파일이 없다: " + (dir / "none.md").string());
  }
}

TEST_F(PromptLibraryTest, LoadAllListsMarkdownFilesAndRevealsABrokenOne) {
  write("b.md", prompt_file("", "<!-- system -->\n<!-- user -->\n"));
  write("a.md", prompt_file("", "<!-- system -->\n<!-- user -->\n"));
  write("notes.txt", "not a prompt");
  EXPECT_EQ(Library(dir).load_all().size(), 2u);
  write("c.md", "no front matter");
  EXPECT_THROW(Library(dir).load_all(), PromptError);
}

// Every shipped template, with every declared variable, leaves nothing unfilled.
TEST(ShippedPrompts, EveryTemplateRendersCompletely) {
  Library library;
  const auto all = library.load_all();
  const std::vector<std::string> expected = {
      "blog-category",   "blog-post",         "fit-length",
      "gate-grounding",  "gate-spelling",     "mend",
      "outline",         "outline-questions", "photo-classify",
      "reference-match", "section",           "style-analyze",
      "title",           "video-describe"};
  std::vector<std::string> names;
  for (const auto& [name, prompt] : all) names.push_back(name);
  EXPECT_EQ(names, expected);
  for (const auto& [name, prompt] : all) {
    SCOPED_TRACE(name);
    EXPECT_EQ(prompt.name(), name);
    Values values;
    for (const auto& v : prompt.variables()) values[v] = "«" + v + "»";
    for (const auto& m : prompt.render(values)) {
      EXPECT_FALSE(m.content.empty());
      EXPECT_EQ(m.content.find("${"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vl::generate::prompts
