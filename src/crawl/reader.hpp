#pragma once
// The place page reader: the thin layer over one browser page that place search and collection
// use. It only takes things out of the page; page problems give empty answers, navigation
// failures are raised. The collector and the search work on the interface, so a fake page can
// stand in for the browser.
#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "browser/page.hpp"
#include "crawl/timings.hpp"
#include "publish/selector_pack.hpp"

namespace vl::crawl {

using SteadyTime = std::chrono::steady_clock::time_point;

// The search API as seen since the last listen().
struct ApiState {
  int pending = 0;
  std::optional<SteadyTime> last_answer;  // of the last completed answer
  int answered = 0;                       // 2xx answers; errors and failed requests are not
  bool blocked = false;                   // an answer with status 405
};

class PlaceReader {
 public:
  virtual ~PlaceReader() = default;
  // Navigates and waits for the parsed document. Failures become bad-gateway or time-out errors.
  virtual void goto_url(const std::string& url) = 0;
  virtual bool wait_for(std::string_view key, Millis timeout) = 0;
  virtual std::vector<std::string> all_texts(std::string_view key, int limit) = 0;
  virtual std::string first_attr(std::string_view key, std::string_view attribute) = 0;
  // The page's state object; an empty object when it cannot be read.
  virtual nlohmann::json state() = 0;
  virtual nlohmann::json evaluate(std::string_view script, const nlohmann::json& argument) = 0;
  // Starts counting the search API's requests (is_search_api); before goto_url.
  virtual void listen(const std::string& place_origin, const std::string& pattern) = 0;
  virtual ApiState api_state() = 0;
  virtual std::vector<nlohmann::json> answers() = 0;
  virtual bool has_any(std::string_view key) = 0;
  virtual bool shows_any(const std::vector<std::string>& texts) = 0;
  // Waits, taking in the page's network events meanwhile.
  virtual void pause(Millis ms) = 0;
  virtual SteadyTime now() = 0;
};

// The reader over one real page.
class PageReader final : public PlaceReader {
 public:
  PageReader(browser::Page page, publish::SelectorPack pack, Timings timings = {});
  ~PageReader() override;

  void goto_url(const std::string& url) override;
  bool wait_for(std::string_view key, Millis timeout) override;
  std::vector<std::string> all_texts(std::string_view key, int limit) override;
  std::string first_attr(std::string_view key, std::string_view attribute) override;
  nlohmann::json state() override;
  nlohmann::json evaluate(std::string_view script, const nlohmann::json& argument) override;
  void listen(const std::string& place_origin, const std::string& pattern) override;
  ApiState api_state() override;
  std::vector<nlohmann::json> answers() override;
  bool has_any(std::string_view key) override;
  bool shows_any(const std::vector<std::string>& texts) override;
  void pause(Millis ms) override;
  SteadyTime now() override;

  browser::Page& page() { return page_; }

 private:
  // Takes in what the network did since the last look.
  void pump();

  browser::Page page_;
  publish::SelectorPack pack_;
  Timings timings_;
  std::string place_origin_;
  std::string pattern_;
  bool listening_ = false;
  ApiState api_;
  std::map<std::string, browser::RequestRecord::State> seen_;  // request key -> state taken in
  std::vector<nlohmann::json> answers_;
};

// Whether a request of the page is the place search API: on the place origin, its address
// holding the pack's pattern.
bool is_search_api(std::string_view url, std::string_view place_origin, std::string_view pattern);
// Whether a request of the search API has answered with results to show (2xx), after which a
// page without result links may be taken as "nothing found".
bool is_search_answer(const browser::RequestRecord& r);

// Page failures that must not look like an engine fault: a page that did not load is a bad
// gateway, one that did not answer in time a time-out. A dead browser or page passes unchanged.
[[noreturn]] void raise_page_failure(const std::exception& e, std::string_view url);

}  // namespace vl::crawl
