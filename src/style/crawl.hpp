#pragma once
// Reading the owner's own recent posts from their blog for style learning and the blog checkup.
// The work is split: a page reader only takes things out of a page, the collector only assembles
// posts and never sees the browser (so it runs against a fake reader in tests).
#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "publish/naver_urls.hpp"
#include "style/blog_post.hpp"
#include "style/outline.hpp"

namespace vl::browser {
class Page;
}
namespace vl::publish {
class SelectorPack;
class BrowserSession;
}  // namespace vl::publish

namespace vl::style::crawl {

using Millis = std::chrono::milliseconds;

inline constexpr Millis kNavigationTimeout{20000};
inline constexpr Millis kSelectorTimeout{4000};
inline constexpr Millis kHydrationTimeout{20000};
inline constexpr std::size_t kMaxComponents = 400;
inline constexpr std::size_t kMaxListLinks = 200;
inline constexpr std::size_t kMinLogNoDigits = 6;
// The browser work item the walk runs in, and the walk's own deadline well inside it: a walk cut
// short still hands back what it read instead of being cancelled with nothing.
inline constexpr std::chrono::seconds kWorkItemTimeout{300};
inline constexpr Millis kWalkDeadline{240000};

inline constexpr std::string_view kTargetPack = "naver_blog";

// The blog id in an address (blog or mobile blog host), or a bare id; "" for anything else.
// `blog_host` is the blog origin without its scheme.
std::string blog_id_of(std::string_view text, std::string_view blog_host);
// "https://blog.example/x" -> "blog.example/x".
std::string host_of(std::string_view origin);
// The post number of a link, or "".
std::string log_no_of(std::string_view link);

// A date text of the post page as a moment, against the reading time (relative forms); none when
// it cannot be read. Dates are Korean time (UTC+9, no summer time).
std::optional<SysTime> parse_post_date(std::string_view text, SysTime read_at);
// "2026-03-09T20:02:00.000+09:00".
std::string kst_iso(SysTime t);

// Bodies over kMaxBodyChars code points keep their start and end around the clip marker.
std::string clip(std::string_view body);

// The post numbers of this blog's own posts among the list's links (already resolved against the
// list page), in list order, each once, without those in `skip`; only the first kMaxListLinks
// links are looked at.
std::vector<std::string> own_post_numbers(const std::vector<std::string>& links,
                                          std::string_view blog_id, std::string_view blog_host,
                                          const std::set<std::string>& skip);

// What one post page shows. Optional fields are none when the pack has no selector for them.
struct PostPage {
  std::string title;
  std::string body_text;  // the plain-text fallback of the body
  std::vector<std::string> tags;
  std::optional<std::string> date;
  std::optional<std::string> category;
  std::vector<outline::Component> components;  // empty when the pack reads bodies as plain text
};

// Takes things out of pages; failures of single reads come back as empty values, while a page
// that cannot be opened throws (the browser layer's errors).
class PageReader {
 public:
  virtual ~PageReader() = default;
  // Navigates, waiting only until the document is parsed.
  virtual void open(const std::string& url, Millis timeout) = 0;
  // Whether a match of the selector key attached within the time.
  virtual bool wait_for(std::string_view key, Millis timeout) = 0;
  // The resolved link targets of the key's matches, at most `limit`.
  virtual std::vector<std::string> link_targets(std::string_view key, std::size_t limit) = 0;
  // The open post page, read as one document.
  virtual PostPage read_post_page() = 0;
};

// The reader over one browser page and the "naver_blog" pack.
class BrowserPageReader final : public PageReader {
 public:
  BrowserPageReader(browser::Page& page, const publish::SelectorPack& pack);
  void open(const std::string& url, Millis timeout) override;
  bool wait_for(std::string_view key, Millis timeout) override;
  std::vector<std::string> link_targets(std::string_view key, std::size_t limit) override;
  PostPage read_post_page() override;

 private:
  browser::Page& page_;
  const publish::SelectorPack& pack_;
};

struct Blog {
  publish::naver::Origins origins;
  std::string blog_id;
};

struct Opened {
  BlogPost post;
  bool usable = false;  // long enough to learn from
};

// Opens one post; none when it showed no text. `deadline` caps the navigation.
std::optional<Opened> open_post(PageReader& reader, const publish::SelectorPack& pack,
                                const Blog& blog, std::string_view log_no, bool clip_body,
                                std::optional<SysTime> read_at,
                                std::optional<std::chrono::steady_clock::time_point> deadline = {});

// One post when it is usable for learning. Unclipped reads serve re-reading a post after the
// owner edited it, where changes anywhere in the body matter.
std::optional<BlogPost> read_post(PageReader& reader, const publish::SelectorPack& pack,
                                  const Blog& blog, std::string_view log_no, bool clip_body = true,
                                  std::optional<SysTime> read_at = std::nullopt);

struct CollectRequest {
  Blog blog;
  std::size_t limit = 0;  // usable posts wanted
  std::set<std::string> skip_log_nos;
  std::optional<SysTime> read_at;
  Millis deadline = kWalkDeadline;  // from the start of the walk
};

struct Collected {
  std::vector<BlogPost> posts;  // usable for learning, list order
  std::vector<BlogPost> seen;   // every post that opened with text, short ones included
  std::size_t listed = 0;       // own post numbers after skipping
  bool cut_short = false;       // the deadline ended the walk
};

Collected collect(PageReader& reader, const publish::SelectorPack& pack,
                  const CollectRequest& request);

// The library entry: runs the walk as one work item of the browser owner on a new, minimised
// page, closed at the end. The reading time is the clock's now when the request has none.
Collected collect(publish::BrowserSession& session, const publish::SelectorPack& pack,
                  CollectRequest request);

}  // namespace vl::style::crawl
