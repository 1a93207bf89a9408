/*
 * Drives a Naver blog editor page through publishing, then finds the new post's address. The
 * filling steps find elements through a selector pack, click or type, and pause so the page can
 * settle; several read the page back and refuse when it does not show what was asked. submit
 * repeats the visibility and time checks right before pressing confirm. Recovery compares post
 * numbers, so known_log_nos has to run before submit for recover_url to tell the new post from an
 * older one with the same title. The page is passed by reference, and recovery may replace the
 * caller's page with a new one.
 */
#include "publish/naver/publisher.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "browser/errors.hpp"
#include "browser/locator.hpp"
#include "browser/page.hpp"
#include "core/ascii.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "publish/naver/injection.hpp"
#include "publish/publish_rules.hpp"
#include "publish/selector_pack.hpp"
#include "text/join.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::publish::naver::publisher {
namespace {

constexpr log::Logger publisher_log("vellora.publish.publisher");

using Json = nlohmann::json;

// Normal form for every text comparison here: NFC first, so that Hangul stored as separate letters
// equals its composed form, then runs of white space become one space. "카페  리뷰\n" becomes "카페 리뷰".
std::string collapsed(std::string_view s) {
  return text::join(text::words(text::nfc(s)), " ");
}

void pause(milliseconds d) {
  // A zero or negative duration skips the wait entirely, so a Timings full of zeros runs the steps
  // without pausing.
  if (d.count() > 0) clock()->sleep_for(d);
}

// The digits after "post-view" in an element id, or "".
std::string log_no_of(std::string_view id) {
  const auto at = id.find("post-view");
  if (at == std::string_view::npos) return {};
  // Nine is the length of "post-view". "post-view2231" gives "2231"; an id with anything but a
  // digit right after the prefix, such as "post-view-area", gives an empty string, which callers
  // treat as no post.
  std::size_t i = at + 9, j = i;
  while (j < id.size() && id[j] >= '0' && id[j] <= '9') ++j;
  return std::string(id.substr(i, j - i));
}

// Quotes a text for use inside a selector: quotes and backslashes get a backslash, line ends are
// dropped. The text a"b becomes "a\"b", so a category name or element id cannot end the quoted
// part early.
std::string css_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n' || c == '\r') continue;
    out += c;
  }
  return out + "\"";
}

// A label that is absent, not a string or empty is left out of the map rather than stored blank.
// select_visibility and check_visibility then report that visibility as unknown instead of
// comparing against an empty label.
Labels labels_of(const SelectorPack& pack) {
  Labels labels;
  const PackJson group = pack.mapping_group("visibilityLabel");
  for (const char* key : {"public", "neighbor", "mutual", "private"}) {
    const auto it = group.find(key);
    if (it != group.end() && it->is_string() && !it->get<std::string>().empty()) {
      labels[key] = it->get<std::string>();
    }
  }
  return labels;
}

// A position in a radio list taken from the pack. A missing entry, a non-integer and a negative
// number all come back as nullopt, so callers need only one test before passing the value to nth.
std::optional<int> index_of(const SelectorPack& pack, std::string_view group,
                            std::string_view key) {
  try {
    const PackJson v = pack.mapping(group, key);
    if (v.is_number_integer() && v.get<int>() >= 0) return v.get<int>();
  } catch (const SelectorError&) {
  }
  return std::nullopt;
}

// The editor's frame first, then the top document (the publish layer can live in either).
std::vector<browser::Frame> scopes(browser::Page& page, const SelectorPack& pack) {
  std::vector<browser::Frame> out{injection::main_frame(page, pack)};
  // The top document is added only when the editor's frame is a different one, so that no element
  // is tried twice.
  if (!out.front().is_main()) out.push_back(page.main_frame());
  return out;
}

// Marked noreturn because select_publish_time dereferences its index straight after the call; if
// this could return, that would read an empty optional.
[[noreturn]] void not_found(std::string_view key, const std::string& selector) {
  throw EngineError("publish.element_not_found",
                    fmt::format("발행 화면에서 필요한 자리({})를 찾지 못했습니다. 네이버 화면이 "
                                "바뀌었을 수 있습니다.",
                                key),
                    502, "selector=" + selector);
}

// Runs one browser step whose failure is acceptable: an ordinary browser error is logged and
// becomes nullopt. A closed browser or page is rethrown, since trying the next selector or scope
// would be pointless and recover_url has to see it. Other exception types pass through untouched.
// The callable must return a value, because std::optional<void> does not exist; that is why some
// lambdas end in return true.
template <class F>
auto quietly(F&& f) -> std::optional<decltype(f())> {
  try {
    return f();
  } catch (const browser::BrowserClosedError&) {
    throw;
  } catch (const browser::BrowserError& e) {
    if (is_page_gone(e)) throw;
    publisher_log.debug("브라우저 동작 실패", {{"error", e.what()}});
    return std::nullopt;
  }
}

std::string two(int v) {
  return fmt::format("{:02d}", v);
}

// Reduces a displayed date to its digits for comparison with a zero-padded one: "2025. 03. 01"
// becomes "20250301".
std::string digits_of(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c >= '0' && c <= '9') out += c;
  }
  return out;
}

std::optional<int> first_number(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && !(s[i] >= '0' && s[i] <= '9')) ++i;
  if (i == s.size()) return std::nullopt;
  int v = 0;
  // Reads at most six digits, which keeps v far below the int limit whatever the page shows.
  // "2025년" gives 2025 and "12월" gives 12.
  for (std::size_t j = i; j < s.size() && s[j] >= '0' && s[j] <= '9' && j < i + 6; ++j) {
    v = v * 10 + (s[j] - '0');
  }
  return v;
}

// Opens the calendar, pages forward to the wanted month, then presses the day. Only the next
// button is used, so a month before the one first shown is never reached and ends in the month
// error.
void pick_date(browser::Page& page, const SelectorPack& pack, const ScheduleTime& at,
               const Timings& t) {
  locate(page, pack, "publish.scheduleDate").first().click({1, false, t.click_timeout});
  pause(t.after_date_open);
  // True only when both year and month could be read and both match. A failed read counts as not
  // there yet, so the loop below carries on instead of aborting.
  const auto shown = [&]() -> bool {
    const auto year = quietly([&] {
      return locate(page, pack, "publish.calendarYear").first().inner_text(t.click_timeout);
    });
    const auto month = quietly([&] {
      return locate(page, pack, "publish.calendarMonth").first().inner_text(t.click_timeout);
    });
    if (!year || !month) return false;
    return first_number(*year) == at.year && first_number(*month) == at.month;
  };
  bool reached = false;
  // The calendar is checked before each press, so an already correct month is not paged past. For
  // a month two ahead, the first two checks fail and press next, and the third stops the loop.
  for (int step = 0; step < kMaxMonthSteps && !(reached = shown()); ++step) {
    quietly([&] {
      locate(page, pack, "publish.calendarNext").first().click({1, false, t.click_timeout});
      return true;
    });
    pause(t.after_month);
  }
  // The loop ends after its last press without looking again, so the month reached by that press
  // is checked here.
  if (!reached) reached = shown();
  if (!reached) {
    throw EngineError("publish.schedule_month_unreachable",
                      fmt::format("달력에서 {}년 {}월 로 넘어가지 못했습니다. 더 가까운 날짜로 "
                                  "예약해주세요.",
                                  at.year, two(at.month)),
                      409);
  }
  // The whole text: a day "1" must never press 10, 11 or 12.
  const auto days = locate(page, pack, "publish.calendarDay");
  const std::string want = std::to_string(at.day);
  bool clicked = false;
  for (int i = 0, n = days.count(); i < n && !clicked; ++i) {
    const auto day = days.nth(i);
    const auto text = quietly([&] { return day.inner_text(t.click_timeout); });
    // A cell that cannot be read is passed over like one with another number; if no cell matches,
    // the day error below is thrown.
    if (!text || text::trim(*text) != want) continue;
    day.click({1, false, t.click_timeout});
    clicked = true;
  }
  if (!clicked) {
    throw EngineError(
        "publish.schedule_day_unavailable",
        fmt::format("달력에서 {}-{}-{} 를 고를 수 없습니다. 지난 날짜이거나 예약할 수 "
                    "없는 날입니다.",
                    at.year, two(at.month), two(at.day)),
        409);
  }
  publisher_log.info("예약 날짜 선택", {{"day", at.day}});
  pause(t.after_day);
}

// Entries of the post list: element id and visible text.
std::vector<std::pair<std::string, std::string>> post_entries(browser::Page& page,
                                                              const SelectorPack& pack) {
  const std::string css = pack.css("post.viewAnchor");
  for (const auto& scope : scopes(page, pack)) {
    const auto list = scope.locator(css);
    if (list.count() == 0) continue;
    const auto ids = list.all_attributes("id");
    const auto texts = list.all_inner_texts();
    std::vector<std::pair<std::string, std::string>> out;
    // Ids and texts come from two separate calls, and the page may change between them, so pairing
    // stops at the shorter list.
    for (std::size_t i = 0; i < ids.size() && i < texts.size(); ++i)
      out.emplace_back(ids[i], texts[i]);
    return out;
  }
  return {};
}

// Best effort: an overlay that cannot be dismissed must not stop recovery, though a closed page
// still throws through quietly.
void clear_overlays(browser::Page& page, const SelectorPack& pack) {
  quietly([&] { return injection::normalize_entry(page, pack); });
}

// Shared by navigate and reload: waits for the DOM content only, not for images and other slow
// resources of the blog.
browser::NavigateOptions dom_content(const Timings& t) {
  browser::NavigateOptions o;
  o.wait_until = browser::WaitUntil::dom_content_loaded;
  o.timeout = t.navigation;
  return o;
}

// Tries the pack's post.meta selectors in order and the post list anchor last, each in every
// scope, and returns the first label recognised. Nullopt means nobody could tell, not that the
// post is private.
std::optional<std::string> read_visibility(browser::Page& page, const SelectorPack& pack,
                                           const Labels& labels) {
  std::vector<std::string> selectors = pack.candidates("post.meta");
  selectors.push_back(pack.css("post.viewAnchor"));
  for (const auto& css : selectors) {
    for (const auto& scope : scopes(page, pack)) {
      const auto text = quietly([&]() -> std::optional<std::string> {
        const auto loc = scope.locator(css);
        if (loc.count() == 0) return std::nullopt;
        return loc.first().inner_text(milliseconds(5000));
      });
      // Two levels of optional: the outer is empty when the browser call failed, the inner when
      // the selector matched nothing. Both move on to the next scope.
      if (!text || !*text) continue;
      // Only the first 400 characters count, so that a label word further down in a long text is
      // not taken for the post's setting. The cut is by code point and cannot split a Hangul
      // syllable.
      const std::string cut(text::cp_substr(**text, 0, 400));
      if (auto v = visibility_from_text(cut, labels)) return v;
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns the reason for refusing, and nullopt when the setting is right, so a value here means
// stop. Exactly one known visibility label must be checked and it must be the wanted one; none
// checked, two checked or an unknown visibility all refuse.
std::optional<std::string> check_visibility(const std::vector<RadioState>& states,
                                            std::string_view visibility, const Labels& labels) {
  const auto wanted = labels.find(std::string(visibility));
  if (wanted == labels.end()) return fmt::format("공개범위 라벨을 모른다: {}", visibility);
  std::vector<std::string> checked;
  for (const auto& s : states) {
    if (!s.checked) continue;
    // Only visibility labels count: the publish-time options sit in the same list.
    const bool known = std::any_of(labels.begin(), labels.end(),
                                   [&](const auto& kv) { return kv.second == s.label; });
    if (known) checked.push_back(s.label);
  }
  if (checked.empty()) return std::string("공개 설정을 확인할 수 없다. 라디오 라벨을 읽지 못했다.");
  if (checked.size() > 1) return "공개 설정이 둘 이상 선택돼 있다: " + text::join(checked, ", ");
  if (checked.front() != wanted->second) {
    return fmt::format("공개 설정이 의도와 다르다 (원함 {}, 실제 {})", wanted->second,
                       checked.front());
  }
  return std::nullopt;
}

// Rounds down to a multiple of step: 47 with step 10 gives 40. The second modulo keeps the
// remainder non-negative, so -3 gives -10 rather than 0. A step of zero or less returns the minute
// unchanged and avoids dividing by zero.
int floor_minute(int minute, int step) {
  if (step <= 0) return minute;
  return minute - ((minute % step) + step) % step;
}

std::optional<std::string> match_log_no(
    const std::vector<std::pair<std::string, std::string>>& entries, std::string_view title,
    const std::set<std::string>& known) {
  const std::string want = collapsed(title);
  // An empty title would be found in every text and match the first new entry, whatever it is.
  if (want.empty()) return std::nullopt;
  for (const auto& [id, text] : entries) {
    const std::string no = log_no_of(id);
    // Skipping known numbers keeps an older post with the same title from being reported as the
    // new one.
    if (no.empty() || known.contains(no)) continue;
    // A containment test, since the entry's visible text may hold more than the title. The first
    // match in page order wins.
    if (collapsed(text).find(want) != std::string::npos) return no;
  }
  return std::nullopt;
}

std::optional<std::string> visibility_from_text(std::string_view text, const Labels& labels) {
  const std::string t = collapsed(text);
  std::vector<std::pair<std::string, std::string>> by_length(labels.begin(), labels.end());
  // Longest label first, because one label can sit inside another: with "이웃공개" and "서로이웃공개", a
  // text showing the latter contains both, and the short one would win if tried first.
  std::stable_sort(by_length.begin(), by_length.end(), [](const auto& a, const auto& b) {
    return text::cp_len(a.second) > text::cp_len(b.second);
  });
  for (const auto& [value, label] : by_length) {
    if (!label.empty() && t.find(label) != std::string::npos) return value;
  }
  return std::nullopt;
}

// The read title must begin with the wanted one and may run over by at most kTitleSlack
// characters, counted as code points. A title left joined to old text fails once the excess passes
// that limit. An empty wanted title never matches, since every text starts with it.
bool title_matches(std::string_view read, std::string_view wanted) {
  const std::string want = collapsed(wanted);
  const std::string got = collapsed(read);
  if (want.empty() || !got.starts_with(want)) return false;
  return text::cp_len(got) <= text::cp_len(want) + kTitleSlack;
}

// Decides whether the page or browser is gone, as opposed to a step that merely failed. Exception
// types are tested first, then the type's name, then the lower-cased message, so an error of a
// general type still counts when its text says the target was closed.
bool is_page_gone(const std::exception& error) {
  if (dynamic_cast<const browser::TargetClosedError*>(&error) ||
      dynamic_cast<const browser::BrowserClosedError*>(&error)) {
    return true;
  }
  const std::string type = exception_type_name(error);
  if (type.find("TargetClosed") != std::string::npos ||
      type.find("PageClosed") != std::string::npos) {
    return true;
  }
  const std::string m = ascii_lower(error.what());
  return m.find("has been closed") != std::string::npos ||
         m.find("target closed") != std::string::npos || m.find("target page") != std::string::npos;
}

std::set<std::string> log_nos_in_html(std::string_view html) {
  std::set<std::string> out;
  for (auto at = html.find("post-view"); at != std::string_view::npos;
       at = html.find("post-view", at + 9)) {
    // The slice starts at this occurrence and holds 40 characters, leaving 31 for the number after
    // the nine of "post-view". Repeated mentions of one post collapse in the set.
    const std::string no = log_no_of(html.substr(at, 40));
    if (!no.empty()) out.insert(no);
  }
  return out;
}

std::optional<ScheduleTime> schedule_time(std::string_view stored) {
  const auto moment = parse_moment(stored, BareTime::korean);
  if (!moment) return std::nullopt;
  // The offset is added before splitting into day and time, so the calendar day is the Korean one:
  // 15:30 UTC on 1 March becomes 00:30 on 2 March. Seconds are dropped by rounding down.
  const auto local = std::chrono::floor<std::chrono::minutes>(*moment + kKstOffset);
  const auto day = std::chrono::floor<std::chrono::days>(local);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{local - day};
  return ScheduleTime{
      static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
      static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(hms.hours().count()),
      static_cast<int>(hms.minutes().count())};
}

// Looks in the editor's frame first and falls back to the page's own document. The choice depends
// on what is present at the moment of the call, so callers locate again after a step that changes
// the screen. The fallback is not counted, so the result may match nothing and fail at the click.
// A key the pack does not have throws SelectorError.
browser::Locator locate(browser::Page& page, const SelectorPack& pack, std::string_view key) {
  const std::string css = pack.css(key);
  const auto frame = injection::main_frame(page, pack);
  const auto in_frame = frame.locator(css);
  if (in_frame.count() > 0) return in_frame;
  return page.locator(css);
}

// Tries each title selector in each scope until the text read back matches. A browser error or
// mismatch moves on to the next pair, and false means none worked; that is left to the caller, as
// nothing is thrown for it.
bool write_title(browser::Page& page, const SelectorPack& pack, std::string_view title,
                 const Timings& t) {
  // A line end or tab would be typed as a key and move the caret into the body.
  const std::string wanted = collapsed(title);
  for (const auto& css : pack.candidates("editor.title")) {
    for (const auto& scope : scopes(page, pack)) {
      const auto done = quietly([&] {
        const auto line = scope.locator(css);
        if (line.count() == 0) return false;
        // A triple click selects only that line, so an old title is replaced; select-all could
        // take the whole editor and wipe the body.
        if (!injection::click_first_visible(line, t.click_timeout, 3)) return false;
        page.type_text(wanted, t.key_delay);
        pause(t.after_title);
        const std::string read = line.first().inner_text(t.click_timeout);
        return title_matches(read, wanted);
      });
      if (done && *done) {
        publisher_log.info("제목 입력", {{"selector", css}});
        return true;
      }
    }
  }
  return false;
}

void open_publish_layer(browser::Page& page, const SelectorPack& pack, const Timings& t) {
  locate(page, pack, "editor.publishOpen").first().click({1, false, t.click_timeout});
  pause(t.after_open);
}

void set_category(browser::Page& page, const SelectorPack& pack, std::string_view name,
                  const Timings& t) {
  const std::string want = collapsed(name);
  // Builds the error for both failures below, so the user sees one message while the detail tells
  // whether no entry could be clicked or the wrong name is shown.
  const auto refuse = [&](std::string detail) {
    return EngineError("publish.category_not_set",
                       fmt::format("네이버 블로그 카테고리 '{}' 을(를) 고르지 못했습니다. 네이버 "
                                   "블로그에 그 카테고리가 있는지 확인해 주세요.",
                                   name),
                       409, std::move(detail));
  };
  const auto button = locate(page, pack, "publish.category");
  bool clicked = false;
  // The button toggles its list: a list left open by an earlier try closes on the first click.
  for (int attempt = 0; attempt < 2 && !clicked; ++attempt) {
    button.first().click({1, false, t.click_timeout});
    pause(t.after_category);
    for (const auto& scope : scopes(page, pack)) {
      const auto chosen = quietly([&] {
        return injection::click_first_visible(scope.locator("text=" + css_string(want)),
                                              t.click_timeout);
      });
      if (chosen && *chosen) {
        clicked = true;
        break;
      }
    }
  }
  if (!clicked) throw refuse("no element reads " + want);
  pause(t.after_category);
  // The whole name: "카페 리뷰" showing must not pass for "카페".
  const auto shown = quietly([&] { return button.first().inner_text(t.click_timeout); });
  if (!shown || collapsed(*shown) != want)
    throw refuse("shown=" + (shown ? *shown : std::string()));
  publisher_log.info("카테고리 선택", {{"category", want}});
}

int set_tags(browser::Page& page, const SelectorPack& pack, const std::vector<std::string>& tags,
             const Timings& t) {
  std::vector<std::string> clean;
  for (const auto& tag : tags) {
    std::string_view v = text::trim(tag);
    while (!v.empty() && v.front() == '#') v.remove_prefix(1);
    // Trimmed again because a space may follow the hash: " # 봄" loses its outer space, then the
    // hash, then the inner space. A tag made only of hashes ends up empty and is dropped.
    v = text::trim(v);
    if (!v.empty()) clean.emplace_back(v);
  }
  // Returns before touching the input, so a post without tags does not depend on that element
  // being present.
  if (clean.empty()) return 0;
  locate(page, pack, "publish.tagInput").first().click({1, false, t.click_timeout});
  const int written = std::min<int>(static_cast<int>(clean.size()), kMaxTags);
  for (int i = 0; i < written; ++i) {
    page.type_text(clean[static_cast<std::size_t>(i)], t.key_delay);
    // Enter closes the current tag; without it the next one would be typed onto the end of this
    // one.
    page.press("Enter");
    pause(t.after_tag);
  }
  if (static_cast<int>(clean.size()) > kMaxTags) {
    publisher_log.warning(
        "태그 상한을 넘어 잘랐다",
        {{"requested", static_cast<std::int64_t>(clean.size())}, {"written", written}});
  }
  return written;
}

// Keeps one entry per radio in page order, even those without id or label, because submit looks up
// the schedule option by position in this list. Leaving any out would shift that position.
std::vector<RadioState> radio_states(browser::Page& page, const SelectorPack& pack) {
  const auto radios = locate(page, pack, "publish.visibilityRadio");
  std::vector<RadioState> out;
  for (int i = 0, n = radios.count(); i < n; ++i) {
    const auto j = radios.nth(i).evaluate(R"JS((el) => {
      let label = '';
      if (el.id) {
        const l = el.ownerDocument.querySelector('label[for="' + CSS.escape(el.id) + '"]');
        if (l) label = (l.textContent || '').trim();
      }
      return {id: el.id || '', checked: !!el.checked, label};
    })JS",
                                          Json::array());
    RadioState s;
    s.id = j.value("id", "");
    s.checked = j.value("checked", false);
    s.label = j.value("label", "");
    out.push_back(std::move(s));
  }
  return out;
}

// Finds the radio by its label text, presses it, then reads the whole list again and throws unless
// the wanted option is the one checked. The result rests on that second reading, not on the click
// having reported success.
void select_visibility(browser::Page& page, const SelectorPack& pack, std::string_view visibility,
                       const Timings& t) {
  const Labels labels = labels_of(pack);
  const auto wanted = labels.find(std::string(visibility));
  if (wanted == labels.end()) {
    throw EngineError("publish.unknown_visibility",
                      "지원하지 않는 공개 범위입니다. 전체공개 · 비공개 중에서 골라 주세요.", 400,
                      std::string(visibility));
  }
  const auto before = radio_states(page, pack);
  const auto target = std::find_if(before.begin(), before.end(), [&](const RadioState& s) {
    return s.label == wanted->second && !s.id.empty();
  });
  if (target != before.end()) {
    bool clicked = false;
    // The label is tried before the input itself, in every scope; the loop after this one presses
    // the input by id only when no label could be clicked.
    for (const auto& scope : scopes(page, pack)) {
      const auto by_label = quietly([&] {
        return injection::click_first_visible(
            scope.locator("label[for=" + css_string(target->id) + "]"), t.click_timeout);
      });
      if (by_label && *by_label) {
        clicked = true;
        break;
      }
    }
    for (const auto& scope : scopes(page, pack)) {
      if (clicked) break;
      const auto input = scope.locator("[id=" + css_string(target->id) + "]");
      const auto forced = quietly([&] {
        if (input.count() == 0) return false;
        input.first().click({1, true, t.click_timeout});
        return true;
      });
      clicked = forced && *forced;
    }
    if (!clicked) {
      throw EngineError("publish.element_not_found",
                        "발행 화면에서 공개 범위를 누르지 못해 올리지 않았습니다. 다시 시도해도 "
                        "같으면 문의처(설정 > 관리 > 문의)로 알려 주세요.",
                        502, "radio=" + target->id);
    }
  } else if (const auto index = index_of(pack, "visibilityRadioIndex", visibility)) {
    // No radio carried the wanted label, so the pack's position is used. A failed click is not
    // reported here, as the check below refuses whenever the wanted label does not read as
    // checked.
    quietly([&] {
      locate(page, pack, "publish.visibilityRadio").nth(*index).click({1, true, t.click_timeout});
      return true;
    });
  }
  pause(t.after_radio);
  if (const auto reason = check_visibility(radio_states(page, pack), visibility, labels)) {
    throw EngineError("publish.visibility_gate",
                      "공개 범위를 고르신 대로 맞추지 못해 올리지 않았습니다. 다시 시도해도 "
                      "같으면 문의처(설정 > 관리 > 문의)로 알려 주세요.",
                      409, *reason);
  }
  publisher_log.info("공개범위 확인", {{"visibility", std::string(visibility)}});
}

// Without a time nothing is touched and the page keeps its current option. Otherwise the scheduled
// radio is pressed first, then date, hour and minute are filled, and the date field is read back
// before the step counts as done.
void select_publish_time(browser::Page& page, const SelectorPack& pack,
                         const std::optional<ScheduleTime>& at, const Timings& t) {
  if (!at) return;
  const auto index = index_of(pack, "publishTimeRadioIndex", "scheduled");
  if (!index) not_found("publishTimeRadioIndex.scheduled", "");
  locate(page, pack, "publish.visibilityRadio").nth(*index).click({1, true, t.click_timeout});
  pause(t.after_time_radio);
  // Typing into a field nobody measured is worse than not publishing.
  for (const char* key :
       {"publish.scheduleDate", "publish.scheduleHour", "publish.scheduleMinute"}) {
    try {
      (void)pack.css(key);
    } catch (const SelectorError&) {
      throw EngineError("publish.schedule_unmeasured",
                        "예약 발행 입력 자리를 아직 확인하지 못했습니다. 지금 발행이나 "
                        "임시저장으로 올려주세요.",
                        409, key);
    }
  }
  pick_date(page, pack, *at, t);
  // Options are chosen by two-digit text, so hour 9 is asked for as "09".
  locate(page, pack, "publish.scheduleHour").first().select_option(two(at->hour), t.click_timeout);
  locate(page, pack, "publish.scheduleMinute")
      .first()
      .select_option(two(floor_minute(at->minute)), t.click_timeout);
  const std::string value =
      locate(page, pack, "publish.scheduleDate").first().input_value(t.click_timeout);
  const std::string want = fmt::format("{:04d}{:02d}{:02d}", at->year, at->month, at->day);
  // Compared by digits alone, so the separators the field uses do not matter: 1 March 2025 must
  // read 20250301.
  if (digits_of(value) != want) {
    throw EngineError(
        "publish.schedule_gate",
        fmt::format("네이버 달력에 예약 날짜({:04d}. {:02d}. {:02d})를 넣지 못해 올리지 "
                    "않았습니다. 다시 시도하시거나 지금 발행 · 임시저장으로 올려 "
                    "주세요.",
                    at->year, at->month, at->day),
        409, value);
  }
  publisher_log.info("예약 발행 설정",
                     {{"date", want}, {"hour", at->hour}, {"minute", floor_minute(at->minute)}});
}

void submit(browser::Page& page, const SelectorPack& pack, std::string_view visibility,
            bool scheduled) {
  // Every click since the gate could have moved a radio of the same list (the time option is
  // clicked by index): the gate runs again on what the screen shows right before the press.
  const auto states = radio_states(page, pack);
  if (const auto reason = check_visibility(states, visibility, labels_of(pack))) {
    throw EngineError("publish.visibility_gate",
                      "공개 범위를 고르신 대로 맞추지 못해 올리지 않았습니다. 다시 시도해도 "
                      "같으면 문의처(설정 > 관리 > 문의)로 알려 주세요.",
                      409, *reason);
  }
  const auto index = index_of(pack, "publishTimeRadioIndex", "scheduled");
  // An index that is missing or beyond the list counts as not scheduled. An immediate publish can
  // then go on, while a scheduled one is refused below rather than going out at once.
  const bool shows_scheduled = index && static_cast<std::size_t>(*index) < states.size() &&
                               states[static_cast<std::size_t>(*index)].checked;
  if (shows_scheduled != scheduled) {
    throw EngineError("publish.schedule_gate",
                      "네이버 발행 시각을 고르신 대로 맞추지 못해 올리지 않았습니다. 다시 "
                      "시도하시거나 지금 발행 · 임시저장으로 올려 주세요.",
                      409, scheduled ? "scheduled option not checked" : "scheduled option checked");
  }
  // The last step before the post goes out, with no wait afterwards; the page then leaves for the
  // blog home by itself, which recover_url allows for.
  locate(page, pack, "publish.confirm").first().click();
  publisher_log.info("발행 확정 클릭");
}

void save_draft(browser::Page& page, const SelectorPack& pack, const Timings& t) {
  locate(page, pack, "editor.saveDraft").first().click({1, false, t.click_timeout});
  pause(t.after_draft);
  publisher_log.info("임시저장");
}

// Post numbers already on the blog home before publishing. A bad status or browser error gives an
// empty set instead of stopping the publish; match_log_no then excludes nothing and goes by title
// alone. A closed browser still throws.
std::set<std::string> known_log_nos(browser::Page& page, const Blog& blog) {
  try {
    const auto r = page.fetch(blog.home_url);
    if (r.status < 200 || r.status >= 300) return {};
    return log_nos_in_html(r.body);
  } catch (const browser::BrowserClosedError&) {
    throw;
  } catch (const browser::BrowserError& e) {
    publisher_log.warning("블로그 홈의 글 번호를 미리 읽지 못했다", {{"error", e.what()}});
    return {};
  }
}

// Polls the blog home until an entry with the title and an unknown number appears, and returns its
// address, or nullopt once t.recovery has run out. A closed page is replaced through new_page up
// to kMaxPageReopen times; after that, or without new_page, window_closed is thrown. Reopening
// does not extend the deadline.
std::optional<std::string> recover_url(browser::Page& page, const SelectorPack& pack,
                                       const Blog& blog, std::string_view title,
                                       const std::set<std::string>& known, const NewPage& new_page,
                                       const Timings& t) {
  auto c = clock();
  const auto deadline = c->steady_now() + t.recovery;
  int reopened = 0;
  bool load = true;
  auto loaded_at = c->steady_now();
  while (true) {
    try {
      // Thrown inside the try so that a page found already closed takes the same reopening path as
      // one that closes in the middle of a call.
      if (page.is_closed()) throw browser::TargetClosedError();
      if (load) {
        page.navigate(blog.home_url, dom_content(t));
        clear_overlays(page, pack);
        loaded_at = c->steady_now();
        load = false;
      }
      if (auto no = match_log_no(post_entries(page, pack), title, known)) {
        return blog.post_url(*no);
      }
      // Tested after looking at the list, so a post that shows up during the last wait is still
      // found.
      if (c->steady_now() >= deadline) break;
      c->sleep_for(t.recovery_every);
      // Most rounds only read the list again; the page is reloaded once it is older than
      // t.reload_after, since a list already loaded may not show the new post by itself.
      if (c->steady_now() - loaded_at > t.reload_after) {
        page.reload(dom_content(t));
        clear_overlays(page, pack);
        loaded_at = c->steady_now();
      }
    } catch (const browser::NavigationError& e) {
      // Right after confirm the page is still on its way to the blog home by itself, which
      // aborts ours: try again after the interval.
      if (c->steady_now() >= deadline) break;
      publisher_log.debug("블로그 홈으로 가지 못했다", {{"error", e.what()}});
      c->sleep_for(t.recovery_every);
      load = true;
    } catch (const std::exception& e) {
      // Only a vanished page is worth another try. Anything else, such as a selector the pack
      // lacks, would fail the same way each round and goes to the caller.
      if (!is_page_gone(e)) throw;
      if (reopened >= kMaxPageReopen || !new_page) {
        throw EngineError("publish.window_closed", std::string(kWindowClosedMessage), 502);
      }
      publisher_log.warning("회수 중 페이지가 닫혔다 — 새 페이지로 다시 시도");
      try {
        // Assigns through the reference, so the caller goes on with the new page too. Setting load
        // below makes the next round open the blog home in it.
        page = new_page();
      } catch (const std::exception&) {
        throw EngineError("publish.window_closed", std::string(kWindowClosedMessage), 502);
      }
      ++reopened;
      load = true;
    }
  }
  publisher_log.warning(
      "발행 글 주소를 회수하지 못했다",
      {{"blog", blog.home_url}, {"title", std::string(text::cp_substr(title, 0, 40))}});
  return std::nullopt;
}

Recovered verify_published(browser::Page& page, const SelectorPack& pack, const Blog& blog,
                           std::string_view title, const std::set<std::string>& known,
                           const NewPage& new_page, const Timings& t) {
  Recovered r;
  // Outside the try on purpose: a window_closed error from recovery reaches the caller, while
  // errors after the address is known are only logged.
  r.url = recover_url(page, pack, blog, title, known, new_page, t);
  if (!r.url) return r;
  try {
    // The page may have closed after the address was found, so one more is opened if possible;
    // should that fail, the address is still returned without a visibility.
    if (page.is_closed() && new_page) page = new_page();
    page.navigate(*r.url, dom_content(t));
    clear_overlays(page, pack);
    r.visibility = read_visibility(page, pack, labels_of(pack));
  } catch (const browser::BrowserClosedError&) {
    publisher_log.warning("공개범위 확인 중 페이지가 닫혔다 — 주소는 회수했다");
  } catch (const std::exception& e) {
    // Publishing succeeded: a visibility nobody could read is a warning, and the address found
    // must never be lost to a slow post page.
    publisher_log.warning(is_page_gone(e) ? "공개범위 확인 중 페이지가 닫혔다 — 주소는 회수했다"
                                          : "공개범위를 읽지 못했다 — 주소는 회수했다",
                          {{"error", e.what()}});
  }
  return r;
}

}  // namespace vl::publish::naver::publisher
