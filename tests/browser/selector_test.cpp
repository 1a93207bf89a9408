/*
 * Table-driven checks of the selector parser and of the key-chord helpers. Each selector row pairs
 * a text with the steps it must yield, compared field by field in order, and malformed texts must
 * throw ElementError. The chord cases feed strings to parse_chord and look at the modifier mask
 * and the resolved key.
 */
#include <gtest/gtest.h>

#include "browser/errors.hpp"
#include "browser/input.hpp"
#include "browser/selector.hpp"

namespace vl::browser {
namespace {

using Kind = SelectorStep::Kind;

struct Case {
  const char* text;
  std::vector<SelectorStep> steps;
};

// gtest finds this overload by argument-dependent lookup and names a failing row by its selector,
// not by a dump of bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.text;
}

class SelectorParse : public ::testing::TestWithParam<Case> {};

TEST_P(SelectorParse, ReadsSteps) {
  const auto got = parse_selector(GetParam().text);
  // Stops on a length mismatch, since the loop below indexes both lists by the same i.
  ASSERT_EQ(got.size(), GetParam().steps.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, GetParam().steps[i].kind) << i;
    EXPECT_EQ(got[i].value, GetParam().steps[i].value) << i;
    EXPECT_EQ(got[i].exact, GetParam().steps[i].exact) << i;
    EXPECT_EQ(got[i].index, GetParam().steps[i].index) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelectorParse,
    ::testing::Values(
        Case{"div.item", {{Kind::css, "div.item"}}},
        Case{"[class*=se-title]", {{Kind::css, "[class*=se-title]"}}},
        Case{"css= a > b ", {{Kind::css, "a > b"}}}, Case{"text=닫기", {{Kind::text, "닫기"}}},
        Case{"text=\"전체공개\"", {{Kind::text, "전체공개", true}}},
        Case{"text='a \\' b'", {{Kind::text, "a ' b", true}}},
        Case{"#overlay >> text=닫기", {{Kind::css, "#overlay"}, {Kind::text, "닫기"}}},
        Case{"li >> nth=-1", {{Kind::css, "li"}, {Kind::nth, "", false, -1}}},
        Case{"[data-x=\">>\"] >> b", {{Kind::css, "[data-x=\">>\"]"}, {Kind::css, "b"}}},
        Case{"a:has(> b)", {{Kind::css, "a:has(> b)"}}}));

TEST(SelectorParse, RefusesEmptySteps) {
  for (const char* bad : {"", "  ", "a >> ", "text=", "nth=x", "css="}) {
    EXPECT_THROW(parse_selector(bad), ElementError) << bad;
  }
}

TEST(KeyChord, ReadsModifiersAndNamedKeys) {
  const auto c = detail::parse_chord("Control+Shift+A");
  // Control gives 2 and Shift gives 8, so the mask is 10.
  EXPECT_EQ(c.modifier_mask, 2 | 8);
  EXPECT_EQ(c.key.code, "KeyA");
  const auto end = detail::parse_chord("End");
  EXPECT_EQ(end.key.key_code, 35);
  EXPECT_EQ(detail::parse_chord("Enter").key.text, "\r");
  // The last plus is the key itself, not a separator.
  EXPECT_EQ(detail::parse_chord("Control++").key.key, "+");
  EXPECT_THROW(detail::parse_chord("Hyper+A"), ElementError);
  // Only modifiers may stand before the final key.
  EXPECT_THROW(detail::parse_chord("A+B"), ElementError);
}

TEST(KeyChord, SplitsTextIntoCodePoints) {
  EXPECT_EQ(detail::code_points("a한글😀"), (std::vector<std::string>{"a", "한", "글", "😀"}));
}

}  // namespace
}  // namespace vl::browser
