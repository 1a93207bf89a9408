// Reading the owner's posts from a blog whose list renders after load.
#include <gtest/gtest.h>

#include "browser_env.hpp"
#include "core/time.hpp"
#include "publish/browser_session.hpp"
#include "publish/selector_pack.hpp"
#include "style/crawl.hpp"
#include "support/temp_dir.hpp"
#include "text/utf8.hpp"
#include "core/config.hpp"

namespace vl::style::blog_crawl_test {
namespace {

using namespace std::chrono_literals;
using test::site;
using test::TestPage;

// Post numbers as they follow one another in the fixture's list. The last constant is a whole path
// because hold() and release() are given paths.
constexpr std::string_view kA = "224000000001";
constexpr std::string_view kShort = "224000000004";
constexpr std::string_view kC = "224000000005";
constexpr std::string_view kLong = "224000000006";
constexpr std::string_view kHanging = "/blog/ownblog/224000000008";

// Reduces posts to their numbers, keeping the order, so one comparison covers both which posts
// came and in what sequence.
std::vector<std::string> numbers_of(const std::vector<BlogPost>& posts) {
  std::vector<std::string> out;
  for (const auto& p : posts) out.push_back(p.log_no);
  return out;
}

// The site is shared with other tests, so it is reset afterwards as well: a path still held or a
// list of requests must not leak into them.
class BlogCrawl : public ::testing::Test {
 protected:
  void SetUp() override { site().reset(); }
  void TearDown() override { site().reset(); }

  // Points both the desktop and the mobile address at the fixture site and fixes the reading time,
  // so that relative dates on the pages give the same result on every run.
  crawl::CollectRequest request(std::string blog_id, std::size_t limit) const {
    crawl::CollectRequest r;
    r.blog.origins.blog = site().origin() + "/blog";
    r.blog.origins.mobile_blog = r.blog.origins.blog;
    r.blog.blog_id = std::move(blog_id);
    r.limit = limit;
    r.read_at = parse_iso8601("2026-03-10T01:00:00Z")->utc;
    return r;
  }

  // Walks the blog in the fixture's own tab, so a test can afterwards ask the site what that tab
  // requested.
  crawl::Collected collect(const crawl::CollectRequest& r) {
    crawl::BrowserPageReader reader(*page, pack);
    return crawl::collect(reader, pack, r);
  }

  // The post pages the site was asked for, in order.
  static std::vector<std::string> posts_requested() {
    std::vector<std::string> out;
    for (const auto& path : site().requested()) {
      // Requests without a post number, such as the list itself, give an empty string and are left
      // out.
      const auto number = crawl::log_no_of(path);
      if (!number.empty()) out.push_back(number);
    }
    return out;
  }

  publish::SelectorPack pack = publish::load(
      crawl::kTargetPack, vl::source_dir() / "data/selectors", {});
  TestPage page;
};

TEST_F(BlogCrawl, OpensOnlyTheOwnersPostsInListOrder) {
  auto r = request("ownblog", 2);
  // The short post is skipped by number, so it must not even be opened; the next test leaves it
  // in.
  r.skip_log_nos = {std::string(kShort)};
  const auto got = collect(r);

  EXPECT_EQ(numbers_of(got.posts), (std::vector<std::string>{std::string(kA), std::string(kC)}));
  // Neither neighbour (absolute or relative link) nor the skipped post was asked for.
  EXPECT_EQ(posts_requested(), (std::vector<std::string>{std::string(kA), std::string(kC)}));
  // 200 links taken: less the duplicate, two neighbours and the skipped post.
  EXPECT_EQ(got.listed, 196u);

  ASSERT_EQ(got.posts.size(), 2u);
  const auto& a = got.posts[0];
  EXPECT_EQ(a.title, "동네 카페에 다녀왔어요");
  EXPECT_EQ(a.tags, (std::vector<std::string>{"#카페", "#동네 산책"}));
  EXPECT_EQ(a.category, "일상");
  EXPECT_EQ(a.published_at, "2026-03-09T20:02:00.000+09:00");
  EXPECT_EQ(a.photos, 1);
  EXPECT_TRUE(a.body.starts_with("## 카페 소개\n\n[사진] 창가 자리\n\n")) << a.body;
  EXPECT_NE(a.body.find("[지도]"), std::string::npos);
  EXPECT_EQ(a.chars, 250);  // the no-break space is white space, zero-width ones are dropped
  EXPECT_EQ(a.url, site().origin() + "/blog/ownblog/" + std::string(kA));

  const auto& c = got.posts[1];
  EXPECT_EQ(c.title, "옛 편집기 글");
  // Counted in code points, as a Hangul syllable takes three bytes in UTF-8.
  EXPECT_EQ(text::cp_len(c.body), 200u);
  // No value means the number of photos is unknown for this post, which differs from a count of
  // zero.
  EXPECT_FALSE(c.photos.has_value());
  // This post is dated "방금" (just now), so it takes the fixed reading time: 01:00 UTC is 10:00 at
  // +09:00.
  EXPECT_EQ(c.published_at, "2026-03-10T10:00:00.000+09:00");
  // Accepts a category that is absent as well as one that is empty.
  EXPECT_FALSE(c.category.has_value() && !c.category->empty());
}

TEST_F(BlogCrawl, AShortPostIsSeenButDoesNotCountTowardsTheLimit) {
  // With a limit of 2 the walk opens the first post, the short one and the third, then stops: the
  // short one appears among those seen but not among the posts.
  const auto got = collect(request("ownblog", 2));
  EXPECT_EQ(numbers_of(got.posts), (std::vector<std::string>{std::string(kA), std::string(kC)}));
  EXPECT_EQ(numbers_of(got.seen),
            (std::vector<std::string>{std::string(kA), std::string(kShort), std::string(kC)}));
  EXPECT_EQ(posts_requested(),
            (std::vector<std::string>{std::string(kA), std::string(kShort), std::string(kC)}));
}

TEST_F(BlogCrawl, AnAddressTypedInAnotherCaseStillYieldsThePosts) {
  // The links on the page spell the blog id in lower case, so a comparison that minded case would
  // take the owner's posts for a neighbour's.
  const auto got = collect(request("OwnBlog", 2));
  EXPECT_EQ(numbers_of(got.posts), (std::vector<std::string>{std::string(kA), std::string(kC)}));
}

TEST_F(BlogCrawl, AHangingPostEndsTheWalkAtItsDeadlineWithWhatWasRead) {
  // The site withholds this page until release(), so the walk gets stuck there. The limit of 10 is
  // never reached, which leaves the deadline to end it.
  site().hold(std::string(kHanging));
  auto r = request("ownblog", 10);
  r.deadline = 8s;
  const auto started = std::chrono::steady_clock::now();
  const auto got = collect(r);
  const auto took = std::chrono::steady_clock::now() - started;
  site().release(std::string(kHanging));

  EXPECT_TRUE(got.cut_short);
  EXPECT_EQ(numbers_of(got.posts),
            (std::vector<std::string>{std::string(kA), std::string(kC), std::string(kLong)}));
  ASSERT_EQ(got.posts.size(), 3u);
  EXPECT_EQ(text::cp_len(got.posts[2].body), 4012u);
  // Eleven fewer than the body's code points, because white space is not counted here.
  EXPECT_EQ(got.posts[2].chars, 4001);
  EXPECT_EQ(got.posts[2].published_at, "2026-03-09T09:30:00.000+09:00");
  // The deadline is 8 seconds; the rest is slack for slow machines, yet short enough to notice a
  // walk that ignores it.
  EXPECT_LT(took, 15s);
}

TEST_F(BlogCrawl, RunsOnTheBrowserOwnerAndClosesItsPage) {
  test::TempDir dir("vl-blog-crawl");
  publish::BrowserSessionOptions o;
  // A profile and a browser of its own keep this session apart from the shared browser that the
  // fixture's page belongs to.
  o.profile_dir = dir / "profile";
  o.launch = test::private_launch_options(o.profile_dir);
  // Holds its own copy of the path and creates the folder when called, so the folder exists by the
  // time the path is handed out.
  o.browsers_path = [p = dir / "browsers"] {
    std::filesystem::create_directories(p);
    return p;
  };
  publish::BrowserSession session(o);
  auto r = request("ownblog", 2);
  // Without a fixed reading time the crawl uses the clock, so below only the presence of a date
  // can be checked, not its value.
  r.read_at.reset();
  const auto got = crawl::collect(session, pack, r);
  EXPECT_EQ(numbers_of(got.posts), (std::vector<std::string>{std::string(kA), std::string(kC)}));
  // Read at the clock's now: "방금" is a moment of this run.
  ASSERT_EQ(got.posts.size(), 2u);
  EXPECT_TRUE(got.posts[1].published_at.has_value());
  // Looks at the pages from inside the session and counts those still on a blog address; other
  // tabs do not matter.
  const auto open_pages = session.run([](browser::Browser& b) {
    std::size_t n = 0;
    for (auto& p : b.pages()) n += p.url().find("/blog/") != std::string::npos ? 1 : 0;
    return n;
  });
  EXPECT_EQ(open_pages, 0u);
  // Stops the browser while its profile folder still exists: dir is declared before the session
  // and so outlives it.
  session.stop();
}

}  // namespace
}  // namespace vl::style::blog_crawl_test
