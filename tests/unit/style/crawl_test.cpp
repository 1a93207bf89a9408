/*
 * Tests how a blog's own posts are collected and prepared for style learning. The small steps are
 * checked alone: ids and post numbers from links, dates in Korean time, clipping of long bodies.
 * The collect tests run the crawl on an in-memory reader with the shipped selector pack: it opens
 * the list, takes the links, then opens and reads posts until enough of them count. The learning
 * tests pass the collected posts on to to_profile, which shows that measures taken before clipping
 * reach the layout.
 */
#include "style/crawl.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

#include "core/config.hpp"
#include "core/time.hpp"
#include "publish/selector_pack.hpp"
#include "style/analysis.hpp"
#include "text/join.hpp"
#include "text/utf8.hpp"

namespace vl::style::crawl_test {
namespace {

namespace crawl = vl::style::crawl;

constexpr std::string_view kBlogOrigin = "https://blog.naver.com";
constexpr std::string_view kMobileOrigin = "https://m.blog.naver.com";

std::filesystem::path shipped_pack_path() {
  return vl::source_dir() / "data/selectors/naver_blog.v1.json";
}

publish::SelectorPack shipped_pack() {
  const auto path = shipped_pack_path();
  return publish::parse(publish::read_file_bytes(path), path);
}

// Both origins are set because list links may use either one, while collect opens its pages on the
// mobile one.
crawl::Blog own_blog(std::string id = "ownblog") {
  crawl::Blog blog;
  blog.origins.blog = std::string(kBlogOrigin);
  blog.origins.mobile_blog = std::string(kMobileOrigin);
  blog.blog_id = std::move(id);
  return blog;
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(BlogCrawlIds, BlogIdOf) {
  const std::string long_id(65, 'a');
  // The id is the first path segment of a blog address, or a bare word. That is why a post-view
  // link gives PostView and not its blogId, and why a path without a host gives nothing. The host
  // is matched without regard to case, but the id keeps its own; 65 characters are too many.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://blog.naver.com/ownblog/", "ownblog"},
      {"https://m.blog.naver.com/ownblog?tab=1", "ownblog"},
      {"  ownblog  ", "ownblog"},
      {"blog.naver.com/Own_Blog-1", "Own_Blog-1"},
      {"HTTPS://BLOG.NAVER.COM/OwnBlog", "OwnBlog"},
      {"https://blog.naver.com/ownblog/224392151903", "ownblog"},
      {"https://blog.naver.com/PostView.naver?blogId=ownblog", "PostView"},
      {"https://example.com/ownblog", ""},
      {"neighbour/224392151903", ""},
      {"https://blog.naver.com/" + long_id, ""},
      {long_id, ""},
      {"///", ""},
      {"", ""},
  };
  for (const auto& [text, id] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(crawl::blog_id_of(text, crawl::host_of(kBlogOrigin)), id);
  }
}

TEST(BlogCrawlIds, LogNoOf) {
  // The number comes from the path or from logNo and has to stand alone: 12345 is too short, and
  // trailing letters or "-2" rule a number out. Nine digits are enough, even as the first path
  // segment.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/300005ys/224392151903", "224392151903"},
      {"?logNo=224392151903", "224392151903"},
      {"https://blog.naver.com/PostView.naver?blogId=a&logNo=224392151903&from=x", "224392151903"},
      {"https://m.blog.naver.com/ownblog/224392151903?referrerCode=1", "224392151903"},
      {"https://blog.naver.com/ownblog/12345", ""},
      {"https://blog.naver.com/ownblog/224392151903abc", ""},
      {"https://blog.naver.com/ownblog/224392151903-2", ""},
      {"https://blog.naver.com/123456789", "123456789"},
      {"https://blog.naver.com/ownblog", ""},
      {"", ""},
  };
  for (const auto& [link, number] : cases) {
    SCOPED_TRACE(link);
    EXPECT_EQ(crawl::log_no_of(link), number);
  }
}

TEST(BlogCrawlDates, ReadAgainstTheReadingTimeInKoreanTime) {
  // 10:00 in Korea.
  const auto read_at = parse_iso8601("2026-03-10T01:00:00Z")->utc;
  // Relative ages are subtracted from the reading time: 13 hours before 10:00 is 21:00 the day
  // before. A plain "yesterday" keeps the 10:00, one with a clock time uses that time, and a date
  // without a time means midnight. Impossible values such as 30 February or 24:00 give no date
  // instead of rolling over.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2026. 10. 5. 20:02", "2026-10-05T20:02:00.000+09:00"},
      {"작성 2026.3.9.", "2026-03-09T00:00:00.000+09:00"},
      {"2026. 3. 9 7:05", "2026-03-09T07:05:00.000+09:00"},
      {"2026. 2. 30.", ""},
      {"2026. 3. 9. 24:00", ""},
      {"방금 전", "2026-03-10T10:00:00.000+09:00"},
      {"30 초 전", "2026-03-10T09:59:30.000+09:00"},
      {"5분 전", "2026-03-10T09:55:00.000+09:00"},
      {"13시간 전", "2026-03-09T21:00:00.000+09:00"},
      {"3일\u00A0전", "2026-03-07T10:00:00.000+09:00"},
      {"어제", "2026-03-09T10:00:00.000+09:00"},
      {"어제 23:15", "2026-03-09T23:15:00.000+09:00"},
      {"내일", ""},
      {" ", ""},
  };
  for (const auto& [text, iso] : cases) {
    SCOPED_TRACE(text);
    const auto when = crawl::parse_post_date(text, read_at);
    EXPECT_EQ(when ? crawl::kst_iso(*when) : "", iso);
  }
}

TEST(BlogCrawlClip, LongBodiesKeepTheirStartAndEnd) {
  // One character past the limit is enough to clip. The first 2,500 and last 1,500 characters stay
  // around a 12-character marker, 4,012 in all, so the result can be longer than the input and
  // than 4,000.
  const auto clipped = crawl::clip(repeat("가", 4001));
  EXPECT_EQ(text::cp_len(clipped), 4012u);
  EXPECT_EQ(clipped, repeat("가", 2500) + "\n\n(… 중략 …)\n\n" + repeat("가", 1500));

  const auto exact = repeat("나", 4000);
  EXPECT_EQ(crawl::clip(exact), exact);

  // White space at the cut goes; the text around it stays.
  const auto spaced = repeat("a", 2499) + " \n" + repeat("b", 1000) + "\n " + repeat("c", 1499);
  // Character 2,500 is a space and the last 1,500 characters begin with one, so each kept part
  // loses one character.
  EXPECT_EQ(crawl::clip(spaced), repeat("a", 2499) + "\n\n(… 중략 …)\n\n" + repeat("c", 1499));
}

TEST(BlogCrawlLinks, OnlyOwnPostsOnceInListOrder) {
  const std::string own = "https://blog.naver.com/ownblog/";
  struct Case {
    std::string name;
    std::vector<std::string> links;
    std::set<std::string> skip;
    std::vector<std::string> numbers;
  };
  // Repeats and skipped numbers go without disturbing the order of the rest. The blog id is
  // compared whole and without regard to case: OwnBlog and OWNBLOG match, ownblogger does not.
  const std::vector<Case> cases = {
      {"duplicate, neighbour and skipped",
       {own + "224000000001", own + "224000000001", "https://blog.naver.com/neighbour/224000000002",
        own + "224000000003", "https://m.blog.naver.com/OwnBlog/224000000004"},
       {"224000000003"},
       {"224000000001", "224000000004"}},
      {"a post-view link carrying this blog's id",
       {"https://blog.naver.com/PostView.naver?blogId=OWNBLOG&logNo=224000000005",
        "https://blog.naver.com/PostView.naver?blogId=ownblogger&logNo=224000000006",
        "https://blog.naver.com/PostView.naver?logNo=224000000007"},
       {},
       {"224000000005"}},
      {"links naming no blog are not ours",
       {"neighbour/224000000008", "/224000000009", "https://example.com/ownblog/224000000010"},
       {},
       {}},
      {"links without a number", {own, own + "notes", own + "12345"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crawl::own_post_numbers(c.links, "ownblog", crawl::host_of(kBlogOrigin), c.skip),
              c.numbers);
  }
}

TEST(BlogCrawlLinks, OnlyTheFirstLinksOfTheListCount) {
  std::vector<std::string> links;
  // The numbers rise with the index, so the last one returned proves that the front of the list
  // was kept. The 250 links must outnumber kMaxListLinks, or nothing would be cut.
  for (int i = 0; i < 250; ++i) {
    links.push_back("https://blog.naver.com/ownblog/" + std::to_string(224000001000 + i));
  }
  const auto numbers = crawl::own_post_numbers(links, "ownblog", "blog.naver.com", {});
  ASSERT_EQ(numbers.size(), crawl::kMaxListLinks);
  EXPECT_EQ(numbers.back(), std::to_string(224000001000 + crawl::kMaxListLinks - 1));
}

// A blog held in memory: the list's links and the post pages by number.
class FakeReader final : public crawl::PageReader {
 public:
  std::vector<std::string> links;
  std::map<std::string, crawl::PostPage> posts;
  std::vector<std::string> opened;

  void open(const std::string& url, crawl::Millis) override { opened.push_back(url); }
  // Selector and timeout are ignored: the answer is true once the blog has links, so an empty
  // links vector plays the part of a list that never renders.
  bool wait_for(std::string_view, crawl::Millis) override { return !links.empty(); }
  std::vector<std::string> link_targets(std::string_view, std::size_t limit) override {
    return {links.begin(), links.begin() + static_cast<long>(std::min(limit, links.size()))};
  }
  crawl::PostPage read_post_page() override {
    // The page is chosen by the number in the address opened last, so open has to come first;
    // back() on an empty vector is undefined. An unknown number gives an empty page, not an error.
    const auto it = posts.find(crawl::log_no_of(opened.back()));
    return it == posts.end() ? crawl::PostPage{} : it->second;
  }
};

crawl::PostPage plain_page(std::string body) {
  crawl::PostPage page;
  page.title = "제목";
  page.body_text = std::move(body);
  return page;
}

TEST(BlogCrawlCollect, ShortPostsAreSeenButDoNotCountTowardsTheLimit) {
  FakeReader reader;
  const std::string own = "https://m.blog.naver.com/ownblog/";
  for (const char* n :
       {"224000000001", "224000000002", "224000000003", "224000000004", "224000000005"}) {
    reader.links.push_back(own + n);
  }
  // A body needs 200 characters to count. Post 1 has exactly 200. Post 2 has 199 once its empty
  // paragraphs go, so it is only seen, and post 3 has no text and is not even that. Post 4 reaches
  // 200 with its inner no-break space, although chars leaves that space out, and so it fills the
  // limit of 2.
  reader.posts["224000000001"] = plain_page(repeat("가", 200));
  // Empty editor paragraphs are no text.
  reader.posts["224000000002"].components = {
      {"se-component se-text", repeat("나", 199) + "\n\u200B\n\u200B", ""}};
  reader.posts["224000000003"] = plain_page("\u200B\n\u200B");
  reader.posts["224000000004"] = plain_page(repeat("다", 150) + "\u00A0" + repeat("다", 49));
  reader.posts["224000000005"] = plain_page(repeat("라", 300));

  crawl::CollectRequest request;
  request.blog = own_blog();
  request.limit = 2;
  const auto got = crawl::collect(reader, shipped_pack(), request);

  std::vector<std::string> posts, seen;
  for (const auto& p : got.posts) posts.push_back(p.log_no);
  for (const auto& p : got.seen) seen.push_back(p.log_no);
  EXPECT_EQ(posts, (std::vector<std::string>{"224000000001", "224000000004"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"224000000001", "224000000002", "224000000004"}));
  EXPECT_EQ(got.listed, 5u);
  EXPECT_FALSE(got.cut_short);
  EXPECT_EQ(reader.opened.size(), 5u);  // the list, then four posts; the fifth is never opened
  EXPECT_EQ(reader.opened.back(), "https://m.blog.naver.com/ownblog/224000000004");
  ASSERT_EQ(got.posts.size(), 2u);
  EXPECT_EQ(got.posts[1].chars, 199);  // the no-break space is white space
  EXPECT_FALSE(got.posts[1].photos.has_value());
}

TEST(BlogCrawlCollect, ALongBodyIsClippedAfterItsMeasuresAreTaken) {
  FakeReader reader;
  reader.links = {"https://blog.naver.com/ownblog/224000000001"};
  auto page = plain_page("");
  page.components = {{"se-component se-image", "", ""},
                     {"se-component se-text", repeat("가", 4001), ""}};
  page.date = "13시간 전";
  page.category = " 일상 \n 기록 ";
  reader.posts["224000000001"] = page;

  crawl::CollectRequest request;
  request.blog = own_blog();
  request.limit = 5;
  request.read_at = parse_iso8601("2026-03-10T01:00:00Z")->utc;
  const auto got = crawl::collect(reader, shipped_pack(), request);
  ASSERT_EQ(got.posts.size(), 1u);
  const auto& post = got.posts[0];
  EXPECT_EQ(post.photos, 1);
  // This is the whole text before clipping, with neither the photo marker nor the clip marker
  // counted.
  EXPECT_EQ(post.chars, 4001);
  EXPECT_EQ(text::cp_len(post.head), kHeadChars);
  EXPECT_TRUE(post.body.starts_with("[사진]\n\n가"));
  EXPECT_NE(post.body.find("(… 중략 …)"), std::string::npos);
  EXPECT_EQ(post.published_at, "2026-03-09T21:00:00.000+09:00");
  EXPECT_EQ(post.category, "일상 기록");
  EXPECT_EQ(post.url, "https://m.blog.naver.com/ownblog/224000000001");
}

TEST(BlogCrawlCollect, APackWithoutComponentsReadsPlainText) {
  auto json = nlohmann::ordered_json::parse(publish::read_file_bytes(shipped_pack_path()));
  // Without the components mapping the section title on the page is ignored and body_text is used.
  // Without the post.date selector the page's date is ignored too, even though a reading time is
  // given.
  json["mappings"].erase("components");
  json["selectors"].erase("post.date");
  const auto pack = publish::parse(json.dump(), shipped_pack_path());

  FakeReader reader;
  auto page = plain_page(repeat("가", 250));
  page.components = {{"se-component se-sectionTitle", "소제목", ""}};
  page.date = "방금";
  reader.posts["224000000001"] = page;
  const auto post = crawl::read_post(reader, pack, own_blog(), "224000000001", true,
                                     parse_iso8601("2026-03-10T01:00:00Z")->utc);
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, repeat("가", 250));
  EXPECT_FALSE(post->published_at);
}

TEST(BlogCrawlCollect, TemplatesThatLeaveTheBlogOriginsOpenNothing) {
  struct Case {
    const char* key;
    const char* tmpl;
  };
  // In the second template the origin is only the start of a longer host name; in the third it
  // becomes the user part before the @, and ads.example is the host. Both addresses begin with the
  // origin's text, so comparing prefixes would not be enough to refuse them.
  const Case cases[] = {
      {"blogHome", "https://ads.example/{blogId}"},
      {"blogHome", "{mobileBlogOrigin}.ads.example/{blogId}"},
      {"blogHome", "{blogOrigin}@ads.example/{blogId}"},
      {"post", "https://ads.example/{blogId}/{logNo}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpl);
    auto json = nlohmann::ordered_json::parse(publish::read_file_bytes(shipped_pack_path()));
    json["mappings"]["urls"][c.key] = c.tmpl;
    // Parsing stays outside the try block because it accepts these packs; the error has to come
    // from collect.
    const auto pack = publish::parse(json.dump(), shipped_pack_path());
    FakeReader reader;
    reader.links = {"https://m.blog.naver.com/ownblog/224000000001"};
    reader.posts["224000000001"] = plain_page(repeat("가", 250));
    crawl::CollectRequest request;
    request.blog = own_blog();
    request.limit = 3;
    try {
      crawl::collect(reader, pack, request);
      ADD_FAILURE() << "no SelectorError";
    } catch (const publish::SelectorError& e) {
      EXPECT_EQ(e.kind, publish::SelectorFailure::bad_field);
    }
    // A bad home template fails before anything is opened. A bad post template is met only after
    // the list page, so that one address is on record.
    const std::vector<std::string> list_only = {"https://m.blog.naver.com/ownblog"};
    EXPECT_EQ(reader.opened,
              std::string_view(c.key) == "post" ? list_only : std::vector<std::string>{});
  }
}

// What style learning measures of posts read as the crawl reads them.
StyleLayout learned_layout(const std::map<std::string, crawl::PostPage>& pages) {
  FakeReader reader;
  for (const auto& [number, page] : pages) {
    reader.links.push_back("https://blog.naver.com/ownblog/" + number);
    reader.posts[number] = page;
  }
  // The limit equals the number of pages, so each page must be long enough to count or the size
  // check fails. The "{}" answer adds nothing; the layout comes from the posts alone.
  crawl::CollectRequest request;
  request.blog = own_blog();
  request.limit = pages.size();
  const auto got = crawl::collect(reader, shipped_pack(), request);
  EXPECT_EQ(got.posts.size(), pages.size());
  return to_profile("{}", "ownblog", "", got.posts, "gpt-4.1-mini", 0).layout;
}

TEST(BlogCrawlLearn, ALongPostTeachesItsWholeLengthAndLines) {
  std::vector<std::string> lines(60, repeat("가", 100));
  // 60 lines of 100 make 6,000 characters without the line breaks. The stored body is clipped to
  // about 4,000, so measuring that would give too little on both counts.
  const auto layout = learned_layout({{"224000000001", plain_page(text::join(lines, "\n"))}});
  EXPECT_EQ(layout.body_chars, 6000);
  EXPECT_EQ(layout.lines_per_post, 60);
}

TEST(BlogCrawlLearn, EmptyParagraphsOfAPlainTextBodyKeepTheirRhythm) {
  // Two lines, then an empty editor paragraph, as the page's text gives it.
  std::string body;
  for (int i = 0; i < 6; ++i) {
    body += repeat("나", 20) + "\n" + repeat("다", 20) + "\n\u200B\n";
  }
  // Each zero-width paragraph has to act as a break between blocks; if it were simply dropped, all
  // 12 lines would form one block. The text is 6 × 40 = 240 characters, which also clears the 200
  // a post needs to count.
  const auto layout = learned_layout({{"224000000001", plain_page(body)}});
  EXPECT_EQ(layout.lines_per_block, 2);
  EXPECT_EQ(layout.body_chars, 240);
}

TEST(BlogCrawlCollect, AListThatNeverRendersGivesNothing) {
  FakeReader reader;
  crawl::CollectRequest request;
  request.blog = own_blog();
  request.limit = 3;
  // A list without links is an ordinary empty result, not an error, and no post address is tried.
  const auto got = crawl::collect(reader, shipped_pack(), request);
  EXPECT_TRUE(got.posts.empty());
  EXPECT_EQ(reader.opened, (std::vector<std::string>{"https://m.blog.naver.com/ownblog"}));
}

}  // namespace
}  // namespace vl::style::crawl_test
