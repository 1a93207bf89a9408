#pragma once
// The last steps of a post in the editor: the title, the publish layer's category, tags,
// visibility and time, the confirm press, and afterwards the address of the post that went up and
// the visibility it really has. Publishing publicly cannot be undone, so a visibility click is
// never trusted: the radios are read back through their labels (the inputs carry no text) and
// confirm is pressed only when exactly the chosen option is checked. The address is found by the
// title among post numbers that were not on the blog before; adverts carry post numbers too.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::browser {
class Locator;
class Page;
}  // namespace vl::browser

namespace vl::publish {
class SelectorPack;
}

namespace vl::publish::naver::publisher {

using std::chrono::milliseconds;

inline constexpr int kMaxTags = 30;
inline constexpr int kTitleSlack = 4;
inline constexpr int kScheduleMinuteStep = 10;
inline constexpr int kMaxMonthSteps = 12;
inline constexpr int kMaxPageReopen = 2;
inline constexpr std::string_view kWindowClosedMessage =
    "브라우저 창이 닫혀 발행 결과를 확인하지 못했습니다. 글은 이미 올라갔을 수 있으니 네이버 "
    "블로그에서 먼저 직접 확인해 주세요.";

struct Timings {
  milliseconds key_delay{20};
  milliseconds after_title{300};
  milliseconds after_open{800};
  milliseconds after_category{400};
  milliseconds after_tag{150};
  milliseconds after_radio{300};
  milliseconds after_time_radio{500};
  milliseconds after_date_open{500};
  milliseconds after_month{350};
  milliseconds after_day{400};
  milliseconds after_draft{1500};
  milliseconds click_timeout{4000};
  milliseconds recovery{60000};
  milliseconds recovery_every{2000};
  milliseconds reload_after{12000};
  milliseconds navigation{40000};
};

// ----- pure rules -------------------------------------------------------------------------------

struct RadioState {
  std::string id;
  bool checked = false;
  std::string label;
};

// Visibility value ("public", "neighbor", "mutual", "private") -> the label the layer shows.
using Labels = std::map<std::string, std::string>;

// Nothing when exactly the wanted visibility is checked; else the reason.
std::optional<std::string> check_visibility(const std::vector<RadioState>& states,
                                            std::string_view visibility, const Labels& labels);
// The minute rounded down to the picker's grid: a schedule means "online by then".
int floor_minute(int minute, int step = kScheduleMinuteStep);
// The post number of the first entry ("post-view<digits>" in its id) whose text holds the title,
// among numbers not in `known`.
std::optional<std::string> match_log_no(
    const std::vector<std::pair<std::string, std::string>>& entries, std::string_view title,
    const std::set<std::string>& known = {});
// The longest label contained in the text (the neighbours' label is part of the mutual one).
std::optional<std::string> visibility_from_text(std::string_view text, const Labels& labels);
// The title read back holds the whole wanted one at its start and at most kTitleSlack more
// characters; both NFC, white space collapsed. An empty wanted title never matches.
bool title_matches(std::string_view read, std::string_view wanted);
// Whether the error means the page or its context was closed.
bool is_page_gone(const std::exception& error);
// Post numbers named by "post-view<digits>" ids in a page's HTML.
std::set<std::string> log_nos_in_html(std::string_view html);

// ----- on the editor page -----------------------------------------------------------------------

// The schedule's wall clock in Korean time (the picker works in Korean time).
struct ScheduleTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};

// A stored schedule (any offset; no zone means Korean time) as the picker's Korean wall clock;
// nothing for a text that is not a time.
std::optional<ScheduleTime> schedule_time(std::string_view stored);

// A measured selector of the pack, in the editor's frame when it has matches there, else the page.
browser::Locator locate(browser::Page& page, const SelectorPack& pack, std::string_view key);

bool write_title(browser::Page& page, const SelectorPack& pack, std::string_view title,
                 const Timings& t = {});
void open_publish_layer(browser::Page& page, const SelectorPack& pack, const Timings& t = {});
void set_category(browser::Page& page, const SelectorPack& pack, std::string_view name,
                  const Timings& t = {});
int set_tags(browser::Page& page, const SelectorPack& pack, const std::vector<std::string>& tags,
             const Timings& t = {});
std::vector<RadioState> radio_states(browser::Page& page, const SelectorPack& pack);
void select_visibility(browser::Page& page, const SelectorPack& pack, std::string_view visibility,
                       const Timings& t = {});
void select_publish_time(browser::Page& page, const SelectorPack& pack,
                         const std::optional<ScheduleTime>& at, const Timings& t = {});
// The point of no return: the visibility gate runs again, and the time option must show
// `scheduled`, on the screen as it is right before the press; either refuses with 409.
void submit(browser::Page& page, const SelectorPack& pack, std::string_view visibility,
            bool scheduled);
void save_draft(browser::Page& page, const SelectorPack& pack, const Timings& t = {});

// ----- after confirm ----------------------------------------------------------------------------

struct Blog {
  std::string home_url;                                   // the blog's home
  std::function<std::string(std::string_view)> post_url;  // log number -> the post's address
};

// The post numbers on the blog home now: read before confirm, so that recovery never takes a post
// that was already there. Empty when the home cannot be read.
std::set<std::string> known_log_nos(browser::Page& page, const Blog& blog);

struct Recovered {
  std::optional<std::string> url;
  std::optional<std::string> visibility;
};
// Opens a page in the same browser when the owner closed ours (at most kMaxPageReopen times).
using NewPage = std::function<browser::Page()>;

std::optional<std::string> recover_url(browser::Page& page, const SelectorPack& pack,
                                       const Blog& blog, std::string_view title,
                                       const std::set<std::string>& known, const NewPage& new_page,
                                       const Timings& t = {});
Recovered verify_published(browser::Page& page, const SelectorPack& pack, const Blog& blog,
                           std::string_view title, const std::set<std::string>& known,
                           const NewPage& new_page, const Timings& t = {});

}  // namespace vl::publish::naver::publisher
