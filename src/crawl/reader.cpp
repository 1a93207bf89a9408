/*
 * Reads one browser page on behalf of place search and collection, and keeps count of the search
 * API traffic that page produces. listen() sets the baseline and must run before goto_url(); from
 * then on pump() folds new request records into api_, seen_ and answers_, driven by goto_url(),
 * api_state() and pause(). The reading methods try the pack's candidate selectors in order and
 * treat ordinary browser errors as no result, but rethrow when is_browser_gone() says the browser
 * is lost. evaluate() is the exception and lets its errors through to the caller.
 */
#include "crawl/reader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "browser/errors.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "crawl/place_urls.hpp"
#include "publish/browser_session.hpp"
#include "publish/naver_urls.hpp"
#include "text/space.hpp"

namespace vl::crawl {

namespace {

constexpr log::Logger reader_log("vellora.crawl");
using json = nlohmann::json;

// Bodies bigger than this are not search answers worth reading.
constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxAnswers = 50;
constexpr std::size_t kMaxStateBytes = 32 * 1024 * 1024;
constexpr Millis kPumpSlice{50};

// A selector the page's engine rejects counts as no match, so one bad candidate does not spoil the
// others.
constexpr std::string_view kHasAnyScript = R"JS((selectors) => selectors.some((s) => {
  try { return document.querySelector(s) !== null; } catch (e) { return false; }
}))JS";

constexpr std::string_view kShowsAnyScript = R"JS((texts) => {
  const body = document.body ? document.body.innerText || '' : '';
  return texts.some((t) => typeof t === 'string' && t.length > 0 && body.includes(t));
})JS";

// The state as JSON text, so that any size and shape comes back the same way.
constexpr std::string_view kStateScript = R"JS((root) => {
  try {
    const v = window[root];
    if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
    return JSON.stringify(v);
  } catch (e) { return null; }
})JS";

}  // namespace

bool is_search_api(std::string_view url, std::string_view place_origin, std::string_view pattern) {
  // A pattern such as "/graphql" would also match other hosts' endpoints on the same page.
  return !pattern.empty() && publish::naver::on_origin(url, place_origin) &&
         url.find(pattern) != std::string_view::npos;
}

bool is_search_answer(const browser::RequestRecord& r) {
  // An error status (429, 5xx) says nothing about the results: it is slowness, never "empty".
  return r.state == browser::RequestRecord::State::finished && r.status >= 200 && r.status < 300;
}

void raise_page_failure(const std::exception& e, std::string_view url) {
  const std::string detail = std::string(e.what()) + " (" + without_query(url) + ")";
  // Time-outs become 504 and other failures 502. goto_url() rethrows a lost browser before coming
  // here, as this function would turn it into a page failure.
  if (dynamic_cast<const browser::TimeoutError*>(&e)) {
    throw EngineError("places.page_timeout",
                      "네이버 지도 페이지가 제때 열리지 않았습니다. 인터넷 연결을 확인하시고 잠시 "
                      "뒤 다시 시도해 주세요.",
                      504, detail);
  }
  throw EngineError("places.page_failed",
                    "네이버 지도 페이지를 열지 못했습니다. 인터넷 연결을 확인하시고 잠시 뒤 다시 "
                    "시도해 주세요.",
                    502, detail);
}

PageReader::PageReader(browser::Page page, publish::SelectorPack pack, Timings timings)
    : page_(std::move(page)), pack_(std::move(pack)), timings_(timings) {}

PageReader::~PageReader() = default;

void PageReader::goto_url(const std::string& url) {
  try {
    page_.navigate(url, {browser::WaitUntil::dom_content_loaded, timings_.navigation});
  } catch (const browser::BrowserError& e) {
    if (publish::is_browser_gone(e)) throw;
    raise_page_failure(e, url);
  }
  pump();
}

bool PageReader::wait_for(std::string_view key, Millis timeout) {
  for (const auto& c : pack_.candidates(key)) {
    try {
      // Each candidate gets the full timeout, so the worst case is their number times the timeout:
      // three absent selectors at 4 s take 12 s.
      page_.locator(c).first().wait_for(browser::ElementState::attached, timeout);
      return true;
    } catch (const browser::BrowserError& e) {
      if (publish::is_browser_gone(e)) throw;
    }
  }
  return false;
}

std::vector<std::string> PageReader::all_texts(std::string_view key, int limit) {
  for (const auto& c : pack_.candidates(key)) {
    std::vector<std::string> out;
    try {
      const auto loc = page_.locator(c);
      loc.first().wait_for(browser::ElementState::attached, timings_.selector);
      // The limit counts elements, not texts: with a limit of 40 and three blank elements among
      // them, the result has 37 entries.
      const int n = std::min(loc.count(), limit);
      for (int i = 0; i < n; ++i) {
        try {
          std::string t = text::collapse_space(loc.nth(i).inner_text(timings_.selector));
          if (!t.empty()) out.push_back(std::move(t));
        } catch (const browser::BrowserError& e) {
          if (publish::is_browser_gone(e)) throw;
        }
      }
    } catch (const browser::BrowserError& e) {
      if (publish::is_browser_gone(e)) throw;
    }
    // The first candidate that yields text wins. Results of several selectors are not merged,
    // which could repeat elements that match more than one.
    if (!out.empty()) return out;
  }
  return {};
}

std::string PageReader::first_attr(std::string_view key, std::string_view attribute) {
  for (const auto& c : pack_.candidates(key)) {
    try {
      const auto v = page_.locator(c).first().attribute(attribute, timings_.selector);
      if (v && !v->empty()) return *v;
    } catch (const browser::BrowserError& e) {
      if (publish::is_browser_gone(e)) throw;
    }
  }
  return "";
}

json PageReader::state() {
  const auto root = pack_.mapping("state", "root");
  // A pack without the root name is a configuration error and is raised, whereas a page without
  // the object gives an empty one below.
  if (!root.is_string() || root.get<std::string>().empty()) {
    throw publish::SelectorError(publish::SelectorFailure::missing_mapping,
                                 "매핑이 없다: state.root");
  }
  const std::string name = root.get<std::string>();
  try {
    const json text = page_.evaluate(kStateScript, json::array({name}), timings_.selector);
    if (text.is_string() && text.get_ref<const std::string&>().size() <= kMaxStateBytes) {
      // With exceptions off, malformed text parses to a discarded value, which is not an object
      // and so falls through to the warning.
      json state = json::parse(text.get_ref<const std::string&>(), nullptr, false);
      if (state.is_object()) return state;
    }
  } catch (const browser::BrowserError& e) {
    if (publish::is_browser_gone(e)) throw;
  }
  reader_log.warning("상태 블롭을 읽지 못했다", {{"root", name}});
  return json::object();
}

json PageReader::evaluate(std::string_view script, const json& argument) {
  return page_.evaluate(script, json::array({argument}), timings_.selector);
}

// Requests already on record get a settled state, whatever really became of them: pump() skips
// keys that are not pending, so these are neither counted nor read.
void PageReader::listen(const std::string& place_origin, const std::string& pattern) {
  // The page's requests are recorded from its creation; only what follows counts.
  for (const auto& r : page_.requests()) seen_[r.key] = browser::RequestRecord::State::failed;
  place_origin_ = place_origin;
  pattern_ = pattern;
  listening_ = true;
  api_ = {};
  answers_.clear();
}

void PageReader::pump() {
  if (!listening_) return;
  for (const auto& r : page_.requests(pattern_)) {
    if (!is_search_api(r.url, place_origin_, pattern_)) continue;
    // A redirect keeps its request's key, so it is one request here, never two.
    const auto before = seen_.find(r.key);
    // A settled request is handled once; a pending one is looked at again on each pump() until its
    // state changes.
    if (before != seen_.end() && before->second != browser::RequestRecord::State::pending) {
      continue;
    }
    seen_[r.key] = r.state;
    // Tested before the 2xx filter, which a 405 would not pass. The flag stays set until the next
    // listen().
    if (r.status == 405) api_.blocked = true;
    if (!is_search_answer(r)) continue;
    ++api_.answered;
    api_.last_answer = now();
    // Other 2xx statuses, such as 204, and answers beyond the cap are counted above, but their
    // bodies are not read.
    if (r.status != 200 || answers_.size() >= kMaxAnswers) continue;
    try {
      const std::string body = page_.response_body(r);
      // An oversized body is given the same discarded value as malformed JSON, so both end in the
      // log line below while the request stays counted as answered.
      json parsed = body.size() <= kMaxAnswerBytes ? json::parse(body, nullptr, false)
                                                   : json(json::value_t::discarded);
      if (!parsed.is_discarded()) {
        answers_.push_back(std::move(parsed));
        continue;
      }
    } catch (const browser::BrowserError& e) {
      if (publish::is_browser_gone(e)) throw;
    }
    reader_log.info("검색 응답 본문을 읽지 못했다 — 주소 없이 보여 준다",
                    {{"url", without_query(r.url)}});
  }
  int pending = 0;
  for (const auto& [key, state] : seen_) {
    if (state == browser::RequestRecord::State::pending) ++pending;
  }
  api_.pending = pending;
}

ApiState PageReader::api_state() {
  pump();
  return api_;
}

std::vector<json> PageReader::answers() {
  return answers_;
}

bool PageReader::has_any(std::string_view key) {
  try {
    json sels = json::array();
    for (const auto& c : pack_.candidates(key)) sels.push_back(c);
    return page_.evaluate(kHasAnyScript, json::array({sels}), timings_.selector) == true;
  } catch (const browser::BrowserError& e) {
    if (publish::is_browser_gone(e)) throw;
    return false;
  }
}

bool PageReader::shows_any(const std::vector<std::string>& texts) {
  if (texts.empty()) return false;
  try {
    return page_.evaluate(kShowsAnyScript, json::array({texts}), timings_.selector) == true;
  } catch (const browser::BrowserError& e) {
    if (publish::is_browser_gone(e)) throw;
    return false;
  }
}

// The deadline is fixed at the start, so time spent in pump() counts towards the wait. For 120 ms
// the sleeps ask for at most 50, 50 and 20 ms; a zero wait still pumps once.
void PageReader::pause(Millis ms) {
  const auto c = vl::clock();
  const auto until = c->steady_now() + ms;
  pump();
  while (true) {
    const auto left = std::chrono::duration_cast<Millis>(until - c->steady_now());
    if (left.count() <= 0) break;
    c->sleep_for(std::min(left, kPumpSlice));
    pump();
  }
}

SteadyTime PageReader::now() {
  return vl::clock()->steady_now();
}

}  // namespace vl::crawl
