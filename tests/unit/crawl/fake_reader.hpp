#pragma once
// A place reader over scripted pages and simulated time, so that the search loop and the
// collector run without a browser.
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crawl/reader.hpp"

namespace vl::test {

struct FakePlacePage {
  nlohmann::json state = nlohmann::json::object();
  std::vector<std::string> reviews;  // rendered review texts
  std::string first_href;            // of the first result link
  // Search pages: milliseconds after the page was opened.
  std::optional<int> links_at;   // result links render
  std::optional<int> answer_at;  // the search API answers completely
  std::optional<int> failed_at;  // the search API request fails (connection dropped)
  int answer_status = 200;
  bool blocked_text = false;
  nlohmann::json rows = nlohmann::json::array();  // what the rows script gives
  nlohmann::json answer_body;                     // kept when answer_status is 200
};

class FakePlaceReader final : public crawl::PlaceReader {
 public:
  std::map<std::string, FakePlacePage> pages;
  std::vector<std::string> visited;

  void goto_url(const std::string& url) override {
    visited.push_back(url);
    current_ = url;
    opened_ = now_;
  }
  bool wait_for(std::string_view key, crawl::Millis timeout) override {
    const auto& p = page();
    if (key == "review.text") {
      if (!p.reviews.empty()) return true;
    } else if (key == "search.resultLink" && p.links_at) {
      now_ = std::max(now_, opened_ + crawl::Millis(*p.links_at));
      return true;
    }
    now_ += timeout;
    return false;
  }
  std::vector<std::string> all_texts(std::string_view key, int limit) override {
    std::vector<std::string> out;
    if (key != "review.text") return out;
    for (const auto& r : page().reviews) {
      if (static_cast<int>(out.size()) >= limit) break;
      out.push_back(r);
    }
    review_reads += static_cast<int>(out.size());
    return out;
  }
  std::string first_attr(std::string_view, std::string_view) override { return page().first_href; }
  nlohmann::json state() override { return page().state; }
  nlohmann::json evaluate(std::string_view, const nlohmann::json&) override { return page().rows; }
  void listen(const std::string&, const std::string& pattern) override {
    listened.push_back(pattern);
  }
  crawl::ApiState api_state() override {
    const auto& p = page();
    crawl::ApiState s;
    const bool answered = p.answer_at && elapsed() >= crawl::Millis(*p.answer_at);
    const bool failed = p.failed_at && elapsed() >= crawl::Millis(*p.failed_at);
    s.pending = (p.answer_at || p.failed_at) && !answered && !failed ? 1 : 0;
    // As the page reader counts them: only a 2xx answer is one.
    if (answered && p.answer_status >= 200 && p.answer_status < 300) {
      s.answered = 1;
      s.last_answer = crawl::SteadyTime() + opened_ + crawl::Millis(*p.answer_at);
    }
    s.blocked = answered && p.answer_status == 405;
    return s;
  }
  std::vector<nlohmann::json> answers() override {
    const auto& p = page();
    if (p.answer_at && p.answer_status == 200 && !p.answer_body.is_null()) return {p.answer_body};
    return {};
  }
  bool has_any(std::string_view key) override {
    const auto& p = page();
    return key == "search.resultLink" && p.links_at && elapsed() >= crawl::Millis(*p.links_at);
  }
  bool shows_any(const std::vector<std::string>& texts) override {
    return !texts.empty() && page().blocked_text;
  }
  void pause(crawl::Millis ms) override { now_ += ms; }
  crawl::SteadyTime now() override { return crawl::SteadyTime() + now_; }

  crawl::Millis elapsed() const { return now_ - opened_; }
  std::vector<std::string> listened;
  int review_reads = 0;

 private:
  const FakePlacePage& page() {
    static const FakePlacePage blank;
    const auto it = pages.find(current_);
    return it == pages.end() ? blank : it->second;
  }

  std::string current_;
  crawl::Millis now_{0};
  crawl::Millis opened_{0};
};

}  // namespace vl::test
