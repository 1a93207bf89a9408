#pragma once
// Turning search result rows into place candidates: the hint that tells same-named businesses
// apart and the keyword proposed for the post.
#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace vl::crawl {

struct Candidate {
  std::string place_id;
  std::string name;
  std::string hint;
  std::string keyword;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// One result row as the page gives it: the href's place id and the row's leaf texts.
struct Row {
  std::string place_id;
  std::vector<std::string> leaves;
};

// A text that names a city, province or district, or ends with a neighbourhood.
bool looks_like_address(std::string_view text);

// Up to two of the leaves after the name: the business type right after it, addresses after.
std::string hint_of(const std::vector<std::string>& leaves, const std::vector<std::string>& noise);

std::string suggest_keyword(std::string_view name, std::string_view hint, std::string_view query);

// Rows with a valid place id and a name, each id once, at most five.
std::vector<Candidate> rows_to_candidates(const std::vector<Row>& rows,
                                          const std::vector<std::string>& noise,
                                          std::string_view query);

// Hints that lack an address get the one the search answers carry for the same id.
std::vector<Candidate> with_addresses(std::vector<Candidate> candidates,
                                      const std::vector<nlohmann::json>& answers,
                                      const std::vector<std::string>& address_keys,
                                      std::string_view query);

}  // namespace vl::crawl
