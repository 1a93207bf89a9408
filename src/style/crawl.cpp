/*
 * Collects a blog's recent posts by driving a browser page with selectors from the selector pack.
 * The session version of collect opens a background page and passes a BrowserPageReader to the
 * other version, which loads the list page, reduces its links to the blog's own post numbers and
 * calls open_post for each until the limit or the deadline. The links must be read before the
 * first post is opened, because the same page then navigates away. In open_post the body is built
 * from editor components when the pack describes them and from plain text otherwise. The read_post
 * function takes the same path for a single post.
 */
#include "style/crawl.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "browser/errors.hpp"
#include "browser/page.hpp"
#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "publish/background_page.hpp"
#include "publish/browser_session.hpp"
#include "publish/naver/session.hpp"
#include "publish/selector_pack.hpp"
#include "style/layout.hpp"
#include "text/join.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::style::crawl {
namespace {

constexpr log::Logger crawl_log("vellora.style.crawl");

// Korean time is nine hours ahead of UTC all year, so a fixed offset is enough.
constexpr std::chrono::minutes kKst{9 * 60};
constexpr std::string_view kNotRendered = "글 목록이 렌더되지 않았다";
constexpr std::string_view kCollected = "블로그 글 수집";
constexpr std::string_view kCutShort = "블로그 글 수집 시간이 다 되어 읽은 글까지만 쓴다";

// The characters a blog id may hold. The same set tells log_no_of whether a run of digits really
// ends or goes on as an id.
bool is_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The run of id characters at the start of `s`.
std::string_view id_run(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && is_id_char(s[n])) ++n;
  return s.substr(0, n);
}

// Zero-width characters: the editor fills empty paragraphs with them, and they are not white
// space, so a post made only of them would look like text.
std::string without_zero_width(std::string_view s) {
  // The text is repaired first so that the pattern runs over valid UTF-8. The expression is static
  // and so is compiled only once.
  static const text::Regex zero_width("[\\x{200B}\\x{200C}\\x{200D}\\x{FEFF}]");
  return zero_width.replace_all(text::repair_utf8(s), "");
}

// The zero-width characters go first: one at the edge would stop the trim and leave the white
// space behind it.
std::string clean_text(std::string_view s) {
  return std::string(text::trim(without_zero_width(s)));
}

// The plain-text body, cleaned like any text, except that a line that held only zero-width
// characters (an empty editor paragraph) stays as one zero-width space: that is how the owner's
// own blank lines show to the blank-line measure.
std::string plain_text_body(std::string_view raw) {
  constexpr std::string_view kEmptyParagraph = "\u200B";
  const std::string repaired = text::repair_utf8(raw);
  std::vector<std::string> lines;
  for (const auto line : text::split_lines(repaired)) {
    auto kept = without_zero_width(line);
    // A changed size shows that the line held zero-width characters. A line that was blank without
    // them is kept as it is and does not become an empty-paragraph mark.
    if (kept.size() != line.size() && text::is_blank(kept)) kept = kEmptyParagraph;
    lines.push_back(std::move(kept));
  }
  // Blank lines of both kinds are dropped at the two ends and kept in between. The final trim
  // could not do this alone, because a zero-width space is not white space and would stop it.
  const auto blank = [&](const std::string& line) {
    return line == kEmptyParagraph || text::is_blank(line);
  };
  while (!lines.empty() && blank(lines.back())) lines.pop_back();
  std::size_t first = 0;
  while (first < lines.size() && blank(lines[first])) ++first;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(first));
  return std::string(text::trim(text::join(lines, "\n")));
}

std::string fill(std::string tmpl,
                 const std::vector<std::pair<std::string_view, std::string>>& values) {
  // The search goes on behind the inserted value, so a value that contains its own placeholder is
  // not expanded again and cannot make the loop endless. Pairs are applied in order, so a later
  // placeholder is also replaced inside a value inserted earlier.
  for (const auto& [name, value] : values) {
    for (auto at = tmpl.find(name); at != std::string::npos;
         at = tmpl.find(name, at + value.size())) {
      tmpl.replace(at, name.size(), value);
    }
  }
  return tmpl;
}

// Builds the address of a page from the pack's template; both navigations in collect and open_post
// get theirs here. The blog id and post number are percent-encoded, so their characters cannot add
// a path or query part. The list page has no post number and leaves it empty.
std::string url_of(const publish::SelectorPack& pack, std::string_view key, const Blog& blog,
                   std::string_view log_no = {}) {
  const auto tmpl = pack.mapping("urls", key);
  if (!tmpl.is_string()) {
    throw publish::SelectorError(publish::SelectorFailure::bad_field,
                                 "naver_blog: urls." + std::string(key) + " is not a text");
  }
  std::string url =
      fill(tmpl.get<std::string>(), {{"{blogOrigin}", blog.origins.blog},
                                     {"{mobileBlogOrigin}", blog.origins.mobile_blog},
                                     {"{blogId}", publish::naver::percent_encode(blog.blog_id)},
                                     {"{logNo}", publish::naver::percent_encode(log_no)}});
  // A downloaded pack must not send the logged-in window to any other host.
  if (!publish::naver::on_origin(url, blog.origins.blog) &&
      !publish::naver::on_origin(url, blog.origins.mobile_blog)) {
    // Thrown before the address is returned, so the page has not been navigated yet.
    throw publish::SelectorError(
        publish::SelectorFailure::bad_field,
        "naver_blog: urls." + std::string(key) + " leaves the configured blog hosts");
  }
  return url;
}

// Optional keys are tested with this before their candidates are asked for.
bool has_selector(const publish::SelectorPack& pack, std::string_view key) {
  return pack.selectors().find(std::string(key)) != pack.selectors().end();
}

// The components group's kinds, text and caption selectors; none when bodies are plain text.
struct ComponentReading {
  // Pairs of the name and kind that outline::render uses to turn components into marked text.
  outline::Kinds kinds;
  // A selector looked up inside each component, as is the caption's. When empty, the page script
  // gives empty text for that part.
  std::string text;
  std::string caption;
};

// Needs both the post.component selector and a components group with a kinds object. Without
// either the result is none and open_post reads the plain body; a missing text or caption selector
// alone does not cause that.
std::optional<ComponentReading> component_reading(const publish::SelectorPack& pack) {
  if (!has_selector(pack, "post.component")) return std::nullopt;
  publish::PackJson group;
  try {
    group = pack.mapping_group("components");
  } catch (const publish::SelectorError&) {
    // A pack without a usable group is no failure here, since the plain-text reading is still
    // open.
    return std::nullopt;
  }
  const auto kinds = group.find("kinds");
  if (kinds == group.end() || !kinds->is_object()) return std::nullopt;
  ComponentReading out;
  for (const auto& [name, kind] : kinds->items()) {
    if (kind.is_string()) out.kinds.emplace_back(name, kind.get<std::string>());
  }
  if (auto t = group.find("text"); t != group.end() && t->is_string()) out.text = *t;
  if (auto c = group.find("caption"); c != group.end() && c->is_string()) out.caption = *c;
  return out;
}

// The blogId query value of a link, or "".
std::string query_blog_id(std::string_view link) {
  // The first blogId pair decides, even when its value is not a valid id. In
  // "?blogId=abc&logNo=123456#top" the fragment is cut first, then the value tested is "abc".
  const auto q = link.find('?');
  if (q == std::string_view::npos) return {};
  auto query = link.substr(q + 1);
  if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto pair = query.substr(0, amp);
    if (pair.starts_with("blogId=")) {
      // Seven is the length of "blogId=".
      const auto value = pair.substr(7);
      return publish::naver::is_blog_id(value) ? std::string(value) : "";
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return {};
}

// Takes digits only and does not check for overflow, so callers must bound the length: the date
// patterns allow at most four digits, and the relative form refuses more than six.
int as_int(std::string_view digits) {
  int v = 0;
  for (const char c : digits) v = v * 10 + (c - '0');
  return v;
}

// A missing, null or non-text member becomes an empty string; json_optional_text is for fields
// where missing must stay distinct from empty.
std::string json_text(const nlohmann::json& j, std::string_view key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? clean_text(it->get<std::string>()) : std::string();
}

// None means the page script had no selector to try, and an empty string that its selectors found
// no text. The script returns null and '' for these two cases.
std::optional<std::string> json_optional_text(const nlohmann::json& j, std::string_view key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->is_string() ? clean_text(it->get<std::string>()) : std::string();
}

// The null reaches the page script as a missing candidate list, which makes its first function
// answer null instead of an empty string.
nlohmann::json candidates_or_null(const publish::SelectorPack& pack, std::string_view key) {
  if (!has_selector(pack, key)) return nullptr;
  return pack.candidates(key);
}

// Reads the whole post page in one evaluation: waits (bounded) for the post to attach, then takes
// title, body, tags, date, category and components. Selectors arrive as arguments.
constexpr std::string_view kReadPostScript = R"JS(async (s) => {
  const q = (sel) => { try { return Array.from(document.querySelectorAll(sel)); } catch (e) { return []; } };
  const any = (c) => (c || []).some((sel) => q(sel).length > 0);
  const until = Date.now() + s.wait;
  while (!any(s.title) && !any(s.body) && !any(s.component) && Date.now() < until) {
    await new Promise((r) => setTimeout(r, 100));
  }
  const rendered = (el) => (typeof el.innerText === 'string' ? el.innerText : el.textContent) || '';
  const lines = (t) => t.split('\n').map((x) => x.trim()).join('\n').trim();
  const collapse = (t) => t.replace(/\s+/g, ' ').trim();
  const first = (c) => {
    if (!c) return null;
    for (const sel of c) {
      const el = q(sel)[0];
      if (!el) continue;
      const t = lines(rendered(el));
      if (t) return t;
    }
    return '';
  };
  const all = (c, limit) => {
    for (const sel of c || []) {
      const out = q(sel).map((el) => collapse(rendered(el))).filter((t) => t).slice(0, limit);
      if (out.length) return out;
    }
    return [];
  };
  const inside = (el, sel, sep) => {
    if (!sel) return '';
    try { return Array.from(el.querySelectorAll(sel)).map(rendered).join(sep); } catch (e) { return ''; }
  };
  const components = () => {
    for (const sel of s.component || []) {
      const out = q(sel).slice(0, s.limit).map((el) => ({
        classes: el.getAttribute('class') || '',
        text: inside(el, s.text, '\n'),
        caption: inside(el, s.caption, ' '),
      }));
      if (out.length) return out;
    }
    return [];
  };
  return {
    title: first(s.title),
    body: first(s.body),
    tags: all(s.tag, s.maxTags),
    date: first(s.date),
    category: first(s.category),
    components: components(),
  };
})JS";

// The first selector that yields a link wins, and results of different selectors are never mixed.
// A selector the browser rejects is skipped. Relative addresses are resolved against the
// document's base, so the caller gets absolute ones.
constexpr std::string_view kLinkTargetsScript = R"JS((candidates, limit) => {
  for (const sel of candidates) {
    let els;
    try { els = Array.from(document.querySelectorAll(sel)); } catch (e) { continue; }
    const out = [];
    for (const el of els) {
      let href = typeof el.href === 'string' ? el.href : '';
      if (!href && el.getAttribute('href')) {
        try { href = new URL(el.getAttribute('href'), document.baseURI).href; } catch (e) {}
      }
      if (href) out.push(href);
      if (out.length >= limit) break;
    }
    if (out.length) return out;
  }
  return [];
})JS";

// The time-out for one step: the cap, or what is left until the deadline if that is less. With 3
// seconds left and a cap of 10 it gives 3; after the deadline it gives 1 millisecond, so a step
// never receives a zero or negative time-out.
Millis left_until(std::optional<std::chrono::steady_clock::time_point> deadline, Millis cap) {
  if (!deadline) return cap;
  const auto left = std::chrono::duration_cast<Millis>(*deadline - vl::clock()->steady_now());
  return std::clamp(left, Millis(1), cap);
}

// Uses the steady clock, so a change of the system time does not move the deadline.
bool passed(std::chrono::steady_clock::time_point deadline) {
  return vl::clock()->steady_now() >= deadline;
}

}  // namespace

// Drops the scheme and trailing slashes and lowers the case, so that blog_id_of can search for the
// result in a lower-cased link. Text without a scheme is accepted too.
std::string host_of(std::string_view origin) {
  if (const auto at = origin.find("://"); at != std::string_view::npos) {
    origin = origin.substr(at + 3);
  }
  while (!origin.empty() && origin.back() == '/') origin.remove_suffix(1);
  return ascii_lower(origin);
}

// Accepts a bare id or an address on the blog host, and gives an empty string for anything else.
// Once the host is found, only the id characters right after it count; the whole text is not tried
// as an id any more.
std::string blog_id_of(std::string_view text, std::string_view blog_host) {
  auto t = text::trim(text);
  while (!t.empty() && t.back() == '/') t.remove_suffix(1);
  if (t.empty()) return {};
  const auto host = host_of(blog_host);
  if (!host.empty()) {
    // Only the search uses the lower-cased copy. ASCII lowering keeps byte positions, so the
    // offset found here also fits the original text and the id keeps the case it was typed in.
    const auto lower = ascii_lower(t);
    const auto at = lower.find(host + "/");
    if (at != std::string::npos) {
      const auto run = id_run(t.substr(at + host.size() + 1));
      return publish::naver::is_blog_id(run) ? std::string(run) : std::string();
    }
  }
  return publish::naver::is_blog_id(t) ? std::string(t) : std::string();
}

// Scans from the left for digits after a slash or after "logNo=" and returns the first run that is
// long enough and ends there. In "/abc/123456789" the first slash fails and the second one gives
// the number.
std::string log_no_of(std::string_view link) {
  for (std::size_t i = 0; i < link.size(); ++i) {
    std::size_t start;
    if (link[i] == '/') {
      start = i + 1;
    } else if (link.substr(i).starts_with("logNo=")) {
      start = i + 6;
    } else {
      continue;
    }
    std::size_t end = start;
    while (end < link.size() && is_digit(link[end])) ++end;
    // The digits must not run on into an id character: "/123456ab" is a name that begins with
    // digits, not a post number.
    if (end - start >= kMinLogNoDigits && (end == link.size() || !is_id_char(link[end]))) {
      return std::string(link.substr(start, end - start));
    }
  }
  return {};
}

// Tries a full date first, then "just now", then an amount of time ago, then yesterday. Relative
// forms count back from read_at, so it must be the time the page was read. Text that fits none of
// them gives none.
std::optional<SysTime> parse_post_date(std::string_view raw, SysTime read_at) {
  using namespace std::chrono;
  const auto t = text::collapse_space(raw);
  if (t.empty()) return std::nullopt;
  // Korean wall time as if it were UTC, so calendar arithmetic stays in one zone.
  const auto now = read_at + kKst;
  // Takes a Korean calendar day and clock time and returns UTC: 08:30 on the 3rd becomes 23:30 on
  // the 2nd. An hour over 23 or a minute over 59 gives none.
  const auto at_time = [](sys_days day, int hour, int minute) -> std::optional<SysTime> {
    if (hour > 23 || minute > 59) return std::nullopt;
    return SysTime(day) + hours(hour) + minutes(minute) - kKst;
  };
  static const text::Regex absolute(
      "([0-9]{4})\\.\\s*([0-9]{1,2})\\.\\s*([0-9]{1,2})\\.?(?:\\s*([0-9]{1,2}):([0-9]{2}))?");
  if (const auto m = absolute.find(t)) {
    const year_month_day ymd{year(as_int(m->text(1))), month(as_int(m->text(2))),
                             day(as_int(m->text(3)))};
    // Refuses days that do not exist, such as 31 April, which the pattern lets through.
    if (!ymd.ok()) return std::nullopt;
    // The clock time is optional in the pattern; a date without one counts as midnight in Korea.
    const bool timed = m->span(4).has_value();
    return at_time(sys_days(ymd), timed ? as_int(m->text(4)) : 0, timed ? as_int(m->text(5)) : 0);
  }
  if (t.find("방금") != std::string::npos) return read_at;
  static const text::Regex ago("([0-9]+)\\s*(초|분|시간|일)\\s*전");
  if (const auto m = ago.find(t)) {
    const auto digits = m->text(1);
    // Keeps the number within what as_int can hold.
    if (digits.size() > 6) return std::nullopt;
    const int n = as_int(digits);
    const auto unit = m->text(2);
    if (unit == "초") return read_at - seconds(n);
    if (unit == "분") return read_at - minutes(n);
    if (unit == "시간") return read_at - hours(n);
    // The pattern allows four units, so what remains here is days.
    return read_at - days(n);
  }
  static const text::Regex yesterday("어제(?:\\s*([0-9]{1,2}):([0-9]{2}))?");
  if (const auto m = yesterday.find(t)) {
    // Without a clock time, yesterday is exactly 24 hours before the reading.
    if (!m->span(1)) return read_at - days(1);
    // The day is taken from the shifted Korean time. Read at 01:00 on the 3rd in Korea, it is
    // still the 2nd in UTC, and going back a day from there would give the 1st instead of the 2nd.
    return at_time(floor<days>(now) - days(1), as_int(m->text(1)), as_int(m->text(2)));
  }
  return std::nullopt;
}

std::string kst_iso(SysTime t) {
  return to_iso_with_offset(t, kKst);
}

// Keeps the start and the end of a long body and puts a marker between them. Of 6000 characters
// the first 2500 and the last 1500 stay and 2000 go. The end is kept because the style samples
// take a post's closing part from this body. The marker and its blank lines come on top of the
// limit.
std::string clip(std::string_view body) {
  if (text::cp_len(body) <= kMaxBodyChars) return std::string(body);
  const auto start = text::trim_right(text::cp_cut(body, kMaxBodyChars - kTailChars));
  const auto total = text::cp_len(body);
  const auto end = text::trim_left(text::cp_substr(body, total - kTailChars, kTailChars));
  std::string out(start);
  out += "\n\n";
  out += outline::kClipMarker;
  out += "\n\n";
  out += end;
  return out;
}

// Returns the blog's own post numbers in page order, each once, without those in skip.
std::vector<std::string> own_post_numbers(const std::vector<std::string>& links,
                                          std::string_view blog_id, std::string_view blog_host,
                                          const std::set<std::string>& skip) {
  std::vector<std::string> out;
  std::set<std::string> taken;
  // Two empty ids compare as equal, so without this check an empty blog id would match the links
  // that name no blog.
  if (blog_id.empty()) return out;
  const auto n = std::min(links.size(), kMaxListLinks);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& link = links[i];
    auto number = log_no_of(link);
    // A list often links one post more than once, for example from its picture and its title. A
    // number is marked as taken only after the link proved to be ours, so another blog's link with
    // the same number does not hide our post.
    if (number.empty() || taken.count(number)) continue;
    // A link that names no blog is never taken as ours: the list mixes in other blogs' posts.
    const bool own = same_blog_id(blog_id_of(link, blog_host), blog_id) ||
                     same_blog_id(query_blog_id(link), blog_id);
    if (!own) continue;
    taken.insert(number);
    if (!skip.count(number)) out.push_back(std::move(number));
  }
  return out;
}

// ----- the browser page reader -------------------------------------------------------------

BrowserPageReader::BrowserPageReader(browser::Page& page, const publish::SelectorPack& pack)
    : page_(page), pack_(pack) {}

// Returns once the document is parsed, when scripts may still be adding the content. That is why
// wait_for and the post script do their own waiting.
void BrowserPageReader::open(const std::string& url, Millis timeout) {
  page_.navigate(url, {browser::WaitUntil::dom_content_loaded, timeout});
}

bool BrowserPageReader::wait_for(std::string_view key, Millis timeout) {
  // One deadline covers all candidates, so the call does not take the full time-out once per
  // selector.
  const auto deadline = vl::clock()->steady_now() + timeout;
  for (const auto& css : pack_.candidates(key)) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - vl::clock()->steady_now());
    if (left.count() <= 0) break;
    // A time-out or an element error means this selector did not match. Other errors leave the
    // method and reach the caller.
    try {
      page_.locator(css).wait_for(browser::ElementState::attached, left);
      return true;
    } catch (const browser::TimeoutError&) {
    } catch (const browser::ElementError&) {
    }
  }
  return false;
}

std::vector<std::string> BrowserPageReader::link_targets(std::string_view key, std::size_t limit) {
  std::vector<std::string> out;
  nlohmann::json got;
  try {
    // A failed evaluation or a time-out gives an empty list rather than an error, and collect then
    // ends with no posts.
    got = page_.evaluate(kLinkTargetsScript, nlohmann::json::array({pack_.candidates(key), limit}),
                         kSelectorTimeout);
  } catch (const browser::EvaluationError& e) {
    crawl_log.debug("글 링크를 읽지 못했다", {{"error", e.what()}});
    return out;
  } catch (const browser::TimeoutError& e) {
    crawl_log.debug("글 링크를 읽지 못했다", {{"error", e.what()}});
    return out;
  }
  if (!got.is_array()) return out;
  for (const auto& v : got) {
    // The limit and the type are checked again on this side, because the answer comes from a web
    // page.
    if (out.size() >= limit) break;
    if (v.is_string()) out.push_back(text::repair_utf8(v.get<std::string>()));
  }
  return out;
}

PostPage BrowserPageReader::read_post_page() {
  PostPage out;
  const auto reading = component_reading(pack_);
  // Title, body and tag selectors are asked for without a test, while date, category and component
  // are optional and may be null.
  nlohmann::json args = {
      {"title", pack_.candidates("post.title")},
      {"body", pack_.candidates("post.body")},
      {"tag", pack_.candidates("post.tag")},
      {"date", candidates_or_null(pack_, "post.date")},
      {"category", candidates_or_null(pack_, "post.category")},
      {"component", reading ? candidates_or_null(pack_, "post.component") : nullptr},
      {"text", reading ? reading->text : std::string()},
      {"caption", reading ? reading->caption : std::string()},
      {"limit", kMaxComponents},
      {"maxTags", kMaxTags},
      {"wait", kSelectorTimeout.count()},
  };
  nlohmann::json got;
  try {
    // The script waits up to kSelectorTimeout for the post to appear. The evaluation gets twice
    // that, so the script can still read the page after a full wait.
    got = page_.evaluate(kReadPostScript, nlohmann::json::array({args}),
                         kSelectorTimeout + kSelectorTimeout);
  } catch (const browser::EvaluationError& e) {
    crawl_log.debug("글 화면을 읽지 못했다", {{"error", e.what()}});
    return out;
  } catch (const browser::TimeoutError& e) {
    // An empty page makes open_post return none, so a slow or broken post is skipped. A time-out
    // that reaches collect therefore comes from the navigation, not from this reading.
    crawl_log.debug("글 화면을 읽지 못했다", {{"error", e.what()}});
    return out;
  }
  if (!got.is_object()) return out;
  out.title = json_text(got, "title");
  out.body_text = json_text(got, "body");
  if (const auto tags = got.find("tags"); tags != got.end() && tags->is_array()) {
    for (const auto& t : *tags) {
      if (out.tags.size() >= kMaxTags) break;
      if (!t.is_string()) continue;
      auto tag = text::collapse_space(without_zero_width(t.get<std::string>()));
      if (!tag.empty()) out.tags.push_back(std::move(tag));
    }
  }
  if (has_selector(pack_, "post.date")) out.date = json_optional_text(got, "date");
  if (has_selector(pack_, "post.category")) out.category = json_optional_text(got, "category");
  if (!reading) return out;
  if (const auto comps = got.find("components"); comps != got.end() && comps->is_array()) {
    for (const auto& c : *comps) {
      if (out.components.size() >= kMaxComponents) break;
      if (!c.is_object()) continue;
      const auto raw = [&](std::string_view key) {
        const auto it = c.find(key);
        // Component texts are only repaired, not trimmed or cleaned like the title and tags;
        // open_post removes zero-width characters later, for its counts.
        return it != c.end() && it->is_string() ? text::repair_utf8(it->get<std::string>())
                                                : std::string();
      };
      out.components.push_back({raw("classes"), raw("text"), raw("caption")});
    }
  }
  return out;
}

// ----- the collector ------------------------------------------------------------------------

std::optional<Opened> open_post(PageReader& reader, const publish::SelectorPack& pack,
                                const Blog& blog, std::string_view log_no, bool clip_body,
                                std::optional<SysTime> read_at,
                                std::optional<std::chrono::steady_clock::time_point> deadline) {
  // An unusable address template throws here, before anything is opened.
  const auto url = url_of(pack, "post", blog, log_no);
  reader.open(url, left_until(deadline, kNavigationTimeout));
  const auto page = reader.read_post_page();
  std::string body;
  if (const auto reading = component_reading(pack); reading && !page.components.empty()) {
    body = outline::render(page.components, reading->kinds);
  }
  // Covers pages without components and also those whose components hold no text of their own,
  // such as only photos.
  if (text::is_blank(outline::plain(body))) body = plain_text_body(page.body_text);
  const auto plain = outline::plain(body);
  // None means that the page gave no text at all. A post with too little text is still returned,
  // with usable set to false, so callers can tell the two apart.
  if (text::is_blank(plain)) return std::nullopt;

  Opened out;
  auto& post = out.post;
  post.log_no = std::string(log_no);
  post.title = page.title;
  post.tags = page.tags;
  post.url = url;
  post.photos = outline::photo_count(body);
  // A relative date means nothing without the time of reading, so no date is set when read_at is
  // missing. Text that cannot be parsed also leaves it unset.
  if (page.date && read_at && has_selector(pack, "post.date")) {
    if (const auto when = parse_post_date(*page.date, *read_at)) post.published_at = kst_iso(*when);
  }
  if (page.category && has_selector(pack, "post.category"))
    post.category = text::collapse_space(*page.category);
  // Empty editor paragraphs hold a zero-width space each: they are no text to count.
  const std::string visible(text::trim(without_zero_width(plain)));
  post.chars = static_cast<int>(text::cp_len(text::without_space(visible)));
  post.lines = layout::line_count(plain);
  post.head = std::string(text::cp_cut(plain, kHeadChars));
  // Stays after the photo count and the other measures: they describe the whole post, and this
  // step clips the body or moves it away.
  post.body = clip_body ? clip(body) : std::move(body);
  // White space between words counts here but not in chars: 180 letters with 30 spaces make 210,
  // which is usable, while chars is 180.
  out.usable = text::cp_len(visible) >= kMinBodyChars;
  return out;
}

// Passes no deadline, so the navigation may take its full usual time. A post with too little text
// is treated like one that could not be read.
std::optional<BlogPost> read_post(PageReader& reader, const publish::SelectorPack& pack,
                                  const Blog& blog, std::string_view log_no, bool clip_body,
                                  std::optional<SysTime> read_at) {
  auto opened = open_post(reader, pack, blog, log_no, clip_body, read_at);
  if (!opened || !opened->usable) return std::nullopt;
  return std::move(opened->post);
}

Collected collect(PageReader& reader, const publish::SelectorPack& pack,
                  const CollectRequest& request) {
  // The time runs from here, so loading the list page uses up part of it.
  const auto deadline = vl::clock()->steady_now() + request.deadline;
  const auto& blog = request.blog;
  Collected out;
  reader.open(url_of(pack, "blogHome", blog), left_until(deadline, kNavigationTimeout));
  // A list that never appears is logged and answered with an empty result, not an error, and
  // cut_short stays false.
  if (!reader.wait_for("list.postLink", left_until(deadline, kHydrationTimeout))) {
    crawl_log.warning(kNotRendered, {{"blogId", blog.blog_id}});
    return out;
  }
  const auto links = reader.link_targets("list.postLink", kMaxListLinks);
  const auto numbers =
      own_post_numbers(links, blog.blog_id, host_of(blog.origins.blog), request.skip_log_nos);
  // Counted after the numbers to skip were taken out, so it is the number of posts still to be
  // read.
  out.listed = numbers.size();
  for (const auto& number : numbers) {
    // Only usable posts count towards the limit, so short ones do not use it up. It is checked
    // before the deadline, so a full collection is not reported as cut short.
    if (out.posts.size() >= request.limit) break;
    if (passed(deadline)) {
      out.cut_short = true;
      break;
    }
    // Only a navigation the deadline cut shorter than usual ends the walk quietly; an ordinary
    // time-out is a failure of the page.
    const bool capped = left_until(deadline, kNavigationTimeout) < kNavigationTimeout;
    std::optional<Opened> opened;
    try {
      opened = open_post(reader, pack, blog, number, true, request.read_at, deadline);
    } catch (const browser::TimeoutError&) {
      // The navigation had its full usual time, so the error goes on to the caller and the posts
      // read so far are not returned.
      if (!capped) throw;
      out.cut_short = true;
      break;
    }
    if (!opened) continue;
    // The copy must be made before the next line moves the post away. Short posts appear in seen
    // only, and pages without text in neither list.
    out.seen.push_back(opened->post);
    if (opened->usable) out.posts.push_back(std::move(opened->post));
  }
  if (out.cut_short) {
    crawl_log.warning(kCutShort, {{"blogId", blog.blog_id}, {"collected", out.posts.size()}});
  }
  crawl_log.info(kCollected, {{"blogId", blog.blog_id},
                              {"listed", out.listed},
                              {"collected", out.posts.size()},
                              {"skipped", request.skip_log_nos.size()}});
  return out;
}

Collected collect(publish::BrowserSession& session, const publish::SelectorPack& pack,
                  CollectRequest request) {
  // Fixed once, so the relative dates of all posts in this run count back from the same moment.
  if (!request.read_at) request.read_at = vl::clock()->now();
  // The pack and the request are captured by value, so the work has its own copies.
  return session.run(
      [pack, request](browser::Browser& b) {
        return publish::on_background_page(b, [&](browser::Page& page) {
          // The reader refers to the page and the pack without owning them, so it is made inside
          // the callback and ends with it.
          BrowserPageReader reader(page, pack);
          return collect(reader, pack, request);
        });
      },
      kWorkItemTimeout);
}

}  // namespace vl::style::crawl
