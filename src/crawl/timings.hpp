#pragma once
// Every wait of place work in one place, so that tests of the fixture pages can shorten them.
#include <chrono>

namespace vl::crawl {

using Millis = std::chrono::milliseconds;

struct Timings {
  Millis navigation{20000};             // one page load, up to the parsed document
  Millis selector{4000};                // one element wait or read
  Millis hydration{25000};              // search results of the single-page list to render
  Millis optional{8000};                // content that may never come (reviews)
  Millis poll{250};                     // between looks at a search page
  Millis settle{1500};                  // quiet after the last search answer before "nothing found"
  Millis search_budget{15000};          // one search page's outcome
  std::chrono::seconds candidates{60};  // the whole candidate search
  std::chrono::seconds collect{180};    // the whole collection of one folder
  std::chrono::seconds read_place{60};  // the owner's own place, home page only
};

inline constexpr int kMaxCandidates = 5;
inline constexpr int kMaxLeaves = 8;
inline constexpr int kMenuLimit = 40;
inline constexpr int kHoursLimit = 8;
inline constexpr int kReviewLimit = 40;
inline constexpr int kMinFilledFields = 3;

}  // namespace vl::crawl
