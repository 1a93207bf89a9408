#pragma once
// Finding the owner's business on the place search: up to five candidates, each with a hint.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/enum_text.hpp"
#include "crawl/candidates.hpp"
#include "crawl/place_urls.hpp"
#include "crawl/reader.hpp"
#include "crawl/timings.hpp"

namespace vl::publish {
class BrowserSession;
class SelectorPack;
}  // namespace vl::publish

namespace vl::crawl {

enum class SearchFailure {
  blocked,  // a security check is shown (API status 405 or a blocked text)
  slow,     // no search page reached an outcome within its budget
};

struct SearchError : std::runtime_error {
  SearchError(SearchFailure kind_, const std::string& what)
      : std::runtime_error(what), kind(kind_) {}
  SearchFailure kind;
};

enum class SearchOutcome { found, empty, slow };

// Waits for one search page's outcome: found, empty, or raises blocked; slow is returned.
SearchOutcome wait_outcome(PlaceReader& reader, const publish::SelectorPack& pack,
                           const Timings& timings);

// Every search URL in order until one gives candidates. Raises SearchError.
std::vector<Candidate> search(PlaceReader& reader, const publish::SelectorPack& pack,
                              const PlaceOrigins& origins, std::string_view query,
                              const Timings& timings = {});

// The search on the browser owner, with the failure trace of every outcome but found; blocked
// leaves the page open in front so that the owner can pass the check. Raises places.blocked,
// places.slow and the browser owner's errors as EngineError.
std::vector<Candidate> find_places(publish::BrowserSession& session, std::string_view query,
                                   const Timings& timings = {});

}  // namespace vl::crawl

VL_ENUM_TEXT(vl::crawl::SearchOutcome, {vl::crawl::SearchOutcome::found, "found"},
             {vl::crawl::SearchOutcome::empty, "empty"}, {vl::crawl::SearchOutcome::slow, "slow"});
