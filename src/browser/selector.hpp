#pragma once
// Selector text as the browser layer reads it:
//   "css=div.item" or plain CSS ("div.item", "[class*=se-title]")
//   "text=닫기"      element whose text contains it (white space collapsed, case ignored)
//   "text=\"닫기\""  element whose whole text is exactly it
//   "nth=2"         the third match so far (negative counts from the end)
// Steps are chained with ">>": each searches inside the matches of the one before, including
// their shadow roots. Text matches are the innermost elements holding the text.
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_text.hpp"

namespace vl::browser {

struct SelectorStep {
  enum class Kind { css, text, nth };
  Kind kind = Kind::css;
  std::string value;
  bool exact = false;
  int index = 0;
};

// Throws ElementError for an empty selector or step.
std::vector<SelectorStep> parse_selector(std::string_view selector);

}  // namespace vl::browser

// The step kinds as the in-page engine reads them.
VL_ENUM_TEXT(vl::browser::SelectorStep::Kind, {vl::browser::SelectorStep::Kind::css, "css"},
             {vl::browser::SelectorStep::Kind::text, "text"},
             {vl::browser::SelectorStep::Kind::nth, "nth"});
