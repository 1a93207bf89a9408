/*
 * Covers the two things that are put into a finished post by rule: the sponsor notice and the
 * booking link. For a sponsored post, ensure takes out any earlier notice and writes the current
 * one as the first block, remove and body give the text back without it, and problems reports a
 * missing notice or wording that contradicts it. Title prefixes and tags come in pairs that add
 * and take away, so the details can change after writing. On the business side, link_in turns a
 * marker line into the link or drops it.
 */
#include "generate/form/sponsor.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace vl::generate::form {
namespace {

using B = SponsorBenefit;

// Leaves tag and title_prefix at their defaults, so tests that need other values set them
// afterwards.
SponsorInfo info_of(std::string name, std::vector<B> benefits, SponsorStyle style = SponsorStyle::a,
                    std::string detail = "") {
  SponsorInfo info;
  info.name = std::move(name);
  info.benefits = std::move(benefits);
  info.style = style;
  info.detail = std::move(detail);
  return info;
}

TEST(FormSponsor, NoticeLines) {
  struct Case {
    std::string name;
    SponsorInfo info;
    std::vector<std::string> lines;
  };
  // Benefits print in a fixed order, not the order given: commission before fee still reads 원고료 ·
  // 판매 수수료. One commission turns the whole sentence into a promise, 받기로 하고, because it is paid
  // later. The particle follows the last benefit named, 을 after 할인 and 를 after 원고료. Style c has a
  // second line even without a detail, while the other styles add it only for one. Markdown signs
  // in the name and detail become spaces, and runs of spaces shrink to one.
  const Case cases[] = {
      {"free",
       info_of("맛있는 집", {B::free}),
       {"[협찬] 이 글은 맛있는 집에서 무료 제공을 받아 작성한 글입니다."}},
      {"commission is not received yet",
       info_of("가게", {B::commission, B::fee}, SponsorStyle::b),
       {"[광고] 가게에서 원고료 · 판매 수수료를 받기로 하고 작성한 광고입니다."}},
      {"commission in style a",
       info_of("가게", {B::commission}),
       {"[협찬] 이 글은 가게에서 판매 수수료를 받기로 하고 작성한 글입니다."}},
      {"fee style with detail",
       info_of("가게", {B::fee, B::free}, SponsorStyle::c, "코스 요리 2인"),
       {"[광고] 가게에서 소정의 원고료를 받았지만, 직접 겪은 그대로 쓴 후기입니다.",
        "받은 것: 무료 제공 · 원고료 (코스 요리 2인)"}},
      {"fee style without detail",
       info_of("가게", {B::fee}, SponsorStyle::c),
       {"[광고] 가게에서 소정의 원고료를 받았지만, 직접 겪은 그대로 쓴 후기입니다.",
        "받은 것: 원고료"}},
      {"signs cleaned, final consonant",
       info_of(" *별*#집 ", {B::discount}, SponsorStyle::a, "[1]박 `2`일"),
       {"[협찬] 이 글은 별 집에서 할인을 받아 작성한 글입니다.", "받은 것: 1 박 2 일"}},
      {"no final consonant",
       info_of("가게", {B::voucher}, SponsorStyle::b),
       {"[광고] 가게에서 상품권 · 포인트를 받고 작성한 광고입니다."}},
      {"refund",
       info_of("가게", {B::refund}, SponsorStyle::b, "1만원"),
       {"[광고] 가게에서 구매 금액 환급을 받고 작성한 광고입니다.", "받은 것: 1만원"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sponsor::lines(c.info), c.lines);
  }
  // Only the first line is bold; the line with the details stays plain.
  EXPECT_EQ(sponsor::block(info_of("가게", {B::free}, SponsorStyle::a, "식사")),
            "**[협찬] 이 글은 가게에서 무료 제공을 받아 작성한 글입니다.**\n받은 것: 식사");
  EXPECT_EQ(sponsor::check(info_of(" ", {B::free})), SponsorProblem::blank_name);
  // Style c says outright that a fee was paid, so it is refused unless the benefits include one.
  EXPECT_EQ(sponsor::check(info_of("가게", {B::free}, SponsorStyle::c)),
            SponsorProblem::fee_style_without_fee);
  EXPECT_EQ(sponsor::check(info_of("가게", {B::fee}, SponsorStyle::c)), std::nullopt);
  EXPECT_EQ(sponsor::message(SponsorProblem::fee_style_without_fee),
            "원고료 문구(c)는 받은 것에 원고료가 있을 때만 고를 수 있습니다.");
  EXPECT_EQ(sponsor::message(SponsorProblem::blank_name), "제공한 곳을 적어 주세요.");
}

TEST(FormSponsor, NoticeIsAlwaysTheFirstBlock) {
  const SponsorInfo info = info_of("가게", {B::free});
  const std::string n = sponsor::block(info);
  // A two-line notice for another place. remove gets no sponsor details, so it has to know such a
  // block by its form.
  const std::string old =
      sponsor::block(info_of("예전 가게", {B::fee}, SponsorStyle::c, "옛 내용"));
  struct Case {
    std::string name;
    std::string body;
    std::string ensured;
    std::string removed;
  };
  // ensure also tidies the edges: line feeds at the start go and the text ends in exactly one. A
  // body that holds nothing but the notice becomes the notice alone, and remove then leaves an
  // empty string.
  const Case cases[] = {
      {"added", "본문\n\n![a](b.jpg)\n", n + "\n\n본문\n\n![a](b.jpg)\n", "본문\n\n![a](b.jpg)\n"},
      {"moved to the end", "본문\n\n" + n + "\n", n + "\n\n본문\n", "본문\n"},
      {"twice", n + "\n\n본문\n\n" + n + "\n", n + "\n\n본문\n", "본문\n"},
      {"old details", old + "\n\n본문\n", n + "\n\n본문\n", "본문\n"},
      {"leading line feeds", "\n\n\n본문", n + "\n\n본문\n", "본문\n"},
      {"nothing else", n + "\n", n + "\n", ""},
      {"empty", "", n + "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ensured = sponsor::ensure(c.body, info);
    EXPECT_EQ(ensured, c.ensured);
    EXPECT_EQ(sponsor::remove(c.body), c.removed);
    // Saving again must change nothing, or every save would stack another notice or blank line.
    EXPECT_EQ(sponsor::ensure(ensured, info), ensured);
    EXPECT_EQ(sponsor::problems(ensured, info), std::vector<std::string>{});
    EXPECT_EQ(sponsor::body(ensured), c.removed);
  }
  // An ordinary post keeps a notice typed by hand where it stands.
  const std::string typed = "본문\n\n[협찬] 손으로 쓴 줄\n";
  EXPECT_EQ(sponsor::ensure(typed, std::nullopt), typed);
  EXPECT_EQ(sponsor::body(typed), typed);
}

TEST(FormSponsor, Problems) {
  const SponsorInfo info = info_of("가게", {B::free});
  const std::string n = sponsor::block(info);
  // This line is what problems returns when the notice is not the first block, so a photo above an
  // otherwise correct notice counts as missing too.
  const std::string first = sponsor::lines(info).front();
  struct Case {
    std::string name;
    std::string body;
    std::vector<std::string> problems;
  };
  // Phrases are matched with spaces ignored and reported without them, so 내 돈 주고 산 comes back as
  // 내돈주고산. Each is reported once: the spaced 내돈 내산 at the end adds nothing to the 내돈내산 already
  // found.
  const Case cases[] = {
      {"missing", "본문\n", {first}},
      {"photo above", "![a](b.jpg)\n\n" + n + "\n\n본문\n", {first}},
      {"edited", "**[협찬] 이 글은 다른 곳**\n\n본문\n", {first}},
      {"bought with own money, spaced",
       n + "\n\n정말 내 돈 주고 산 거예요. 내돈내산!\n광고 아닙니다\n내돈 내산",
       {"내돈주고산", "내돈내산", "광고아닙니다"}},
      {"not sponsored, honestly", n + "\n\n협찬이 아닌 솔직 후기", {"협찬이아닌솔직"}},
      // The notice itself is never searched.
      {"clean", n + "\n\n맛있었어요.\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sponsor::problems(c.body, info), c.problems);
  }
}

TEST(FormSponsor, TitleAndTagsRoundTrip) {
  // Style a gives the 협찬 mark and style b the 광고 mark, in titles and tags alike. The quiet one has
  // neither a prefix nor a tag.
  SponsorInfo a = info_of("가게", {B::free});
  a.title_prefix = true;
  SponsorInfo b = info_of("가게", {B::fee}, SponsorStyle::b);
  b.title_prefix = true;
  SponsorInfo quiet = info_of("가게", {B::free});
  quiet.tag = false;

  EXPECT_EQ(sponsor::title("  맛집 후기 ", a), "[협찬] 맛집 후기");
  EXPECT_EQ(sponsor::title("맛집 후기", b), "[광고] 맛집 후기");
  // A prefix already there is kept, even of the other kind, so title alone cannot switch from one
  // mark to the other.
  EXPECT_EQ(sponsor::title(" [광고] 맛집", a), "[광고] 맛집");
  // Without a prefix to add, the title is not even trimmed.
  EXPECT_EQ(sponsor::title(" 맛집 ", quiet), " 맛집 ");
  EXPECT_EQ(sponsor::title(" 맛집 ", std::nullopt), " 맛집 ");
  EXPECT_EQ(sponsor::untitle(" [협찬] 맛집 "), "맛집");
  EXPECT_EQ(sponsor::untitle("[광고]맛집"), "맛집");
  // Only a prefix at the start is taken off; the same mark at the end belongs to the title.
  EXPECT_EQ(sponsor::untitle("맛집 [협찬]"), "맛집 [협찬]");
  // Changing the details after writing: untitle, then title with the new ones.
  EXPECT_EQ(sponsor::title(sponsor::untitle(sponsor::title("맛집", a)), b), "[광고] 맛집");
  EXPECT_EQ(sponsor::untitle(sponsor::title("맛집", b)), "맛집");

  using Tags = std::vector<std::string>;
  // A mark already among the tags moves to the front and is not added twice.
  EXPECT_EQ(sponsor::tags({"맛집", "협찬", "서울"}, a), (Tags{"협찬", "맛집", "서울"}));
  // The list is cut to eight with the mark counted, so 8 and 9 fall off the end and untag cannot
  // bring them back.
  EXPECT_EQ(sponsor::tags({"1", "2", "3", "4", "5", "6", "7", "8", "9"}, b),
            (Tags{"광고", "1", "2", "3", "4", "5", "6", "7"}));
  EXPECT_EQ(sponsor::tags({"맛집"}, quiet), (Tags{"맛집"}));
  EXPECT_EQ(sponsor::tags({"맛집"}, std::nullopt), (Tags{"맛집"}));
  EXPECT_EQ(sponsor::untag({"협찬", "맛집"}), (Tags{"맛집"}));
  // Only a mark in first place is taken away, since that is where tags puts it.
  EXPECT_EQ(sponsor::untag({"맛집", "광고"}), (Tags{"맛집", "광고"}));
  EXPECT_EQ(sponsor::tags(sponsor::untag(sponsor::tags({"맛집", "광고"}, a)), b),
            (Tags{"광고", "맛집"}));
  EXPECT_EQ(sponsor::untag(sponsor::tags({"맛집"}, a)), (Tags{"맛집"}));
}

TEST(FormSponsor, BannedTermsAndNotes) {
  const SponsorInfo info = info_of("*가게*", {B::discount});
  using Terms = std::vector<std::string>;
  // The sponsor terms follow the usual ones without repeats: b and a are already there, so only c
  // is added. Without a sponsor the second list is ignored.
  EXPECT_EQ(sponsor::banned_profile({"a", "b"}, {"b", "c", "a"}, info), (Terms{"a", "b", "c"}));
  EXPECT_EQ(sponsor::banned_profile({"a", "b"}, {"c"}, std::nullopt), (Terms{"a", "b"}));
  EXPECT_EQ(sponsor::notes(std::nullopt), "이번 글은 협찬 글이 아니다.");
  const std::string notes = sponsor::notes(info);
  EXPECT_TRUE(notes.starts_with("이번 글은 **가게** 에서 할인을 받고 쓰는 **협찬 글**이다.\n"));
  // Three line feeds mean four lines, so the name and detail must not bring in breaks of their
  // own.
  EXPECT_EQ(std::count(notes.begin(), notes.end(), '\n'), 3);
}

// Random bodies with stray notices, markers and broken bytes: saving twice changes nothing, the
// saved body always passes the placement check, and the other passes never crash.
TEST(FormSponsor, RandomBodiesKeepTheNoticeFirst) {
  // The sign in the name and the detail line make the block differ from the raw input, so the
  // checks below run against the cleaned two-line form.
  const SponsorInfo info = info_of("가*게", {B::free, B::commission}, SponsorStyle::b, "식사");
  // Bold signs next to a bracketed mark can form something close to a notice, and the last few
  // pieces include a cut-off UTF-8 sequence and a byte that is never valid in UTF-8.
  const std::vector<std::string> pieces = {"\n",          "\n\n",     "\r\n",        " ",    "\t",
                                           "\u3000",      "\u200B",   "가",          "a",    "**",
                                           "[협찬] ",     "[광고] ",  "[예약 링크]", "## ",  "---",
                                           "![a](b.jpg)", "\xE0\x80", "\xFF",        "내돈", "산"};
  // The fixed seed repeats the same bodies with the same standard library, so a reported round
  // number can be run again.
  std::mt19937 rng(1216);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> size(0, 30);
  const Business biz{"가게", "https://a.example/b"};
  for (int round = 0; round < 2000; ++round) {
    std::string body;
    for (int n = size(rng); n > 0; --n) body += pieces[pick(rng)];
    const std::string saved = sponsor::ensure(body, info);
    ASSERT_EQ(sponsor::ensure(saved, info), saved) << round;
    ASSERT_TRUE(saved.starts_with(sponsor::block(info) + "\n")) << round;
    const auto found = sponsor::problems(saved, info);
    // The random text may contain forbidden phrases, so problems need not be empty; it just must
    // not start with the notice line, which would mean the notice is missing.
    ASSERT_TRUE(found.empty() || found.front() != sponsor::lines(info).front()) << round;
    // Saving may add or replace the notice, but the text around it has to come out the same as
    // from the unsaved body.
    ASSERT_EQ(sponsor::remove(saved), sponsor::remove(body)) << round;
    const std::string linked = business::link_in(body, biz);
    // The link stands at most once, however often the marker does.
    const std::string link = "[https://a.example/b](https://a.example/b)";
    // Both searches give npos when no marker stood alone on a line, so a body without a link
    // passes as well.
    ASSERT_EQ(linked.find(link), linked.rfind(link)) << round;
  }
}

TEST(FormBusiness, LinkIn) {
  const Business biz{"가게", "https://booking.example/s/1?a=1"};
  const std::string link = "[https://booking.example/s/1?a=1](https://booking.example/s/1?a=1)";
  const std::string twice = "글\n\n[예약 링크]\n\n중간\n\n  [예약 링크]\t\n\n끝\n";
  struct Case {
    std::string name;
    std::string body;
    std::optional<Business> business;
    std::string placed;
  };
  // The first marker that stands alone on its line, spaces and tabs aside, becomes the link, and
  // later ones are removed. A removed marker between two blank lines takes the upper one with it,
  // which the zero-width case shows: the line with the plain space is the one that stays. With a
  // blank line on one side only, that line is kept. Round brackets in a URL would end the markdown
  // target early, so link_in drops the marker instead of writing such a link.
  const Case cases[] = {
      {"one marker", "글\n\n[예약 링크]\n\n끝", biz, "글\n\n" + link + "\n\n끝"},
      {"marker twice", twice, biz, "글\n\n" + link + "\n\n중간\n\n끝\n"},
      {"no link", twice, Business{"가게", ""}, "글\n\n중간\n\n끝\n"},
      {"no business", twice, std::nullopt, "글\n\n중간\n\n끝\n"},
      {"unchecked link is never written", "글\n\n[예약 링크]\n\n끝",
       Business{"가게", "https://x.example/a)(b"}, "글\n\n끝"},
      {"zero-width blank", "a\n\u200B\n[예약 링크]\n \nb", std::nullopt, "a\n \nb"},
      {"one side blank only", "a\n\n[예약 링크]\nb", std::nullopt, "a\n\nb"},
      {"not alone on its line", "예약은 [예약 링크] 여기", biz, "예약은 [예약 링크] 여기"},
      {"last line", "a\n\n[예약 링크]", std::nullopt, "a\n"},
      {"first line", "[예약 링크]\n\n[예약 링크]\n\na\n", std::nullopt, "a\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(business::link_in(c.body, c.business), c.placed);
  }
}

TEST(FormBusiness, BookingUrlsAndEndings) {
  struct Case {
    std::string url;
    std::optional<BookingLinkProblem> problem;
  };
  // An empty URL is fine and simply means there is no link. The scheme is compared without regard
  // to case, and the ideographic space counts as a space. Brackets, quotes, backticks and control
  // characters are refused because the URL is later written into a markdown link.
  const Case cases[] = {
      {"", std::nullopt},
      {"https://booking.example/s/1", std::nullopt},
      {"http://booking.example", std::nullopt},
      {"HTTPS://X.example/b", std::nullopt},
      {"Http://booking.example", std::nullopt},
      {"booking.example/s/1", BookingLinkProblem::not_web},
      {"ftp://x", BookingLinkProblem::not_web},
      {"javascript:alert(1)", BookingLinkProblem::not_web},
      {"https://a.example/a b", BookingLinkProblem::spaces},
      {"https://a.example/a\u3000b", BookingLinkProblem::spaces},
      {"https://a.example/(x)", BookingLinkProblem::unsafe_character},
      {"https://a.example/\"x", BookingLinkProblem::unsafe_character},
      {"https://a.example/<x>", BookingLinkProblem::unsafe_character},
      {"https://a.example/`x", BookingLinkProblem::unsafe_character},
      {"https://a.example/\x7F", BookingLinkProblem::unsafe_character},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(business::check_booking_url(c.url), c.problem);
  }

  using S = business::EndingSample;
  // 400 characters after the marker push it too far from the end to count as part of the ending.
  std::string far = "[링크]";
  for (int i = 0; i < 400; ++i) far += "가";
  EXPECT_TRUE(business::learned_ending({S{"x", "끝 [링크]"}, S{"[지도] x", ""}, S{"x", ""}}));
  // One marked sample out of two is enough.
  EXPECT_TRUE(business::learned_ending({S{"x", "[지도]"}, S{"x", ""}}));
  EXPECT_FALSE(business::learned_ending({S{"x", far}}));
  // A marker in the first text does not count here, because the second text is filled and has
  // none.
  EXPECT_FALSE(business::learned_ending({S{"[링크]", "끝"}}));
  EXPECT_FALSE(business::learned_ending({}));

  const std::string with_link = business::notes(Business{"*가게*", "https://a.example"});
  EXPECT_NE(with_link.find("**가게**"), std::string::npos);
  EXPECT_NE(with_link.find("\"[예약 링크]\" 한 줄만"), std::string::npos);
  // Without a booking URL the notes speak of the map instead; without a business they mention
  // neither place nor map.
  EXPECT_NE(business::notes(Business{"가게", ""}).find("지도"), std::string::npos);
  EXPECT_EQ(business::notes(std::nullopt).find("지도"), std::string::npos);
}

}  // namespace
}  // namespace vl::generate::form
