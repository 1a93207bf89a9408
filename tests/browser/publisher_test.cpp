// The publish layer of the stand-in editor in real Chromium: the title read back, the category by
// its whole name, tags, the visibility gate that refuses before confirm, the calendar, and the new
// post's address found among numbers that were not there before.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

#include "browser/browser.hpp"
#include "browser/page.hpp"
#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "editor_browser.hpp"
#include "publish/naver/injection.hpp"
#include "publish/naver/publisher.hpp"
#include "publish/selector_pack.hpp"
#include "support/engine_error.hpp"
#include "support/fixture_site.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace vl::publish::naver::publisher {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The shipped pack with every entry taken as measured: the publisher uses measured entries only.
SelectorPack measured_pack() {
  // Marks the entries in memory and parses the result, so the shipped file is not changed. The
  // path is passed along with the edited text.
  const auto path = shipped_data_dir() / "selectors" / "naver.v1.json";
  auto json = Json::parse(read_file_bytes(path));
  for (auto& [key, entry] : json["selectors"].items()) {
    entry["verified"] = true;
    entry["source"] = "stand-in";
  }
  return parse(json.dump(), path);
}

// The browser and site live for the whole suite, while each test gets its own page, pack, timings
// and blog. Whatever a test changes on the site therefore has to be put back by the constructor.
class Publishing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { editor_ = new test::EditorBrowser(); }
  static void TearDownTestSuite() { delete editor_; }

  Publishing() : page(editor_->browser->new_page()) {
    // Knobs outlive a test because the site is shared, so each one is returned to its normal value
    // here. A test that turns a new knob needs its default added to this list.
    for (const auto& [k, v] :
         std::map<std::string, std::string>{{"editor", "on"},
                                            {"overlay", "off"},
                                            {"caret", "on"},
                                            {"categories", "일상|카페|카페 리뷰|맛집"},
                                            {"category_click", "ok"},
                                            {"labels", "normal"},
                                            {"radio", "ok"},
                                            {"today", "2026-03-05"},
                                            {"calendar_months", "12"},
                                            {"confirm", "navigate"},
                                            {"home_delay_ms", "0"},
                                            {"title_old", ""},
                                            {"title_max", "0"}}) {
      site().set_knob(k, v);
    }
    site().reset();
    t.key_delay = 0ms;
    t.after_open = 200ms;
    t.after_draft = 200ms;
    blog.home_url = site().origin("main") + "/owner_blog1";
    // The lambda reads home_url through `this` when called, so it must not outlive the fixture.
    // For 224000000100 it gives the home address followed by /224000000100.
    blog.post_url = [this](std::string_view no) { return blog.home_url + "/" + std::string(no); };
  }
  ~Publishing() override {
    // An exception leaving a destructor would end the whole test program, so a page that fails to
    // close is let go.
    try {
      page.close();
    } catch (const std::exception&) {
    }
  }

  static test::FixtureSite& site() { return *editor_->site; }

  // Loads the editor anew, which is why tests set their knobs first and call this again after
  // changing one. A failed assertion here leaves only this helper, not the calling test.
  void open_editor() {
    page.navigate(site().origin("main") + "/owner_blog1?Redirect=Write");
    ASSERT_TRUE(injection::wait_until_ready(page, pack));
  }

  static test::EditorBrowser* editor_;
  browser::Page page;
  SelectorPack pack = measured_pack();
  Timings t;
  Blog blog;
};

test::EditorBrowser* Publishing::editor_ = nullptr;

TEST_F(Publishing, TheTitleReplacesAnOldOneAndACutTitleIsNotVerified) {
  site().set_knob("title_old", "예전에 쓰던 제목");
  open_editor();
  EXPECT_TRUE(write_title(page, pack, "망원동 카페 온실 후기", t));
  site().set_knob("title_max", "5");
  open_editor();
  // With title_max at 5 the editor keeps only part of the title, so the text read back differs
  // from what was typed. That is reported as false, not thrown.
  EXPECT_FALSE(write_title(page, pack, "망원동 카페 온실 후기", t));
}

TEST_F(Publishing, TagsBeyondThirtyAreCutAndLogged) {
  // Created before the tags are set, so that the warning about the limit is captured.
  test::LogLines logs;
  open_editor();
  open_publish_layer(page, pack, t);
  std::vector<std::string> tags;
  for (int i = 1; i <= 35; ++i) tags.push_back("#태그" + std::to_string(i));
  EXPECT_EQ(set_tags(page, pack, tags, t), 30);
  // The page reports its tags on its own time, so the test waits up to ten seconds for 30 records
  // before checking the exact count. Of the 35 tags, five must be dropped.
  site().wait_for_records("tag_committed", 30, 10s);
  EXPECT_EQ(site().count("tag_committed"), 30);
  EXPECT_TRUE(logs.has("태그 상한을 넘어 잘랐다"));
}

TEST_F(Publishing, ACategoryIsChosenByItsWholeName) {
  // Removes the plain 카페 category. Only 카페 리뷰 still contains that word, so a match on part of the
  // name would wrongly succeed.
  site().set_knob("categories", "일상|카페 리뷰|맛집");
  open_editor();
  open_publish_layer(page, pack, t);
  {
    const auto e = test::engine_error([&] { set_category(page, pack, "카페", t); });
    EXPECT_EQ(e.code, "publish.category_not_set");
  }
  try {
    set_category(page, pack, "카페 리뷰", t);
  } catch (const EngineError& e) {
    // Puts the error code and detail in the failure message, which a bare exception would not
    // show.
    FAIL() << e.code << " " << e.detail.value_or("");
  }
  // The click now changes nothing, so the call can fail only if it checks the chosen category
  // after clicking.
  site().set_knob("category_click", "ignored");
  open_editor();
  open_publish_layer(page, pack, t);
  EXPECT_THROW(set_category(page, pack, "맛집", t), EngineError);
}

TEST_F(Publishing, TheGateRefusesBeforeConfirmWhenTheScreenDoesNotDoWhatWasClicked) {
  open_editor();
  open_publish_layer(page, pack, t);
  // First shows that the gate lets a correct screen through, so the refusals below come from the
  // knobs.
  select_visibility(page, pack, "private", t);
  for (const auto& [knob, value] : std::vector<std::pair<std::string, std::string>>{
           {"labels", "swapped"}, {"radio", "ignored"}}) {
    SCOPED_TRACE(knob);
    // Both knobs return to normal on each pass so that only one fault is active: the second pass
    // has ignored radios but normal labels.
    site().set_knob("labels", "normal");
    site().set_knob("radio", "ok");
    site().set_knob(knob, value);
    open_editor();
    open_publish_layer(page, pack, t);
    {
      const auto e = test::engine_error([&] { select_visibility(page, pack, "private", t); });
      EXPECT_EQ(e.code, "publish.visibility_gate");
      EXPECT_EQ(e.status_code, 409);
    }
  }
  // Right before the press the screen is read again: a time option that is not the one asked
  // for, or a visibility moved since the gate, refuses.
  site().set_knob("labels", "normal");
  site().set_knob("radio", "ok");
  open_editor();
  open_publish_layer(page, pack, t);
  select_visibility(page, pack, "private", t);
  {
    // The last argument asks for a scheduled post, but no time was chosen on this screen.
    const auto e = test::engine_error([&] { submit(page, pack, "private", true); });
    EXPECT_EQ(e.code, "publish.schedule_gate");
  }
  {
    // Private is selected on the screen while public is asked for, so the check just before the
    // press must refuse.
    const auto e = test::engine_error([&] { submit(page, pack, "public", false); });
    EXPECT_EQ(e.code, "publish.visibility_gate");
  }
  // Covers the whole test so far: none of the refusals above may have reached the confirm button.
  EXPECT_EQ(site().confirm_presses(), 0);
  {
    const auto e = test::engine_error([&] { select_visibility(page, pack, "secret", t); });
    EXPECT_EQ(e.code, "publish.unknown_visibility");
  }
}

TEST_F(Publishing, TheCalendarPicksTheDayByItsWholeNumber) {
  open_editor();
  open_publish_layer(page, pack, t);
  // Today is set to 2026-03-05, so the calendar must move one month on. Day 1 is the hard case,
  // because 10 to 19 and 21 also contain that digit.
  select_publish_time(page, pack, ScheduleTime{2026, 4, 1, 9, 37}, t);
  const auto days = site().records("day_clicked");
  ASSERT_EQ(days.size(), 1u);
  const auto& day = days[0].data["day"];
  // The day may be recorded as text or as a number; both forms are turned into the same text
  // before comparing.
  EXPECT_EQ(day.is_string() ? day.get<std::string>() : day.dump(), "1");
  const auto date = locate(page, pack, "publish.scheduleDate").first().input_value();
  EXPECT_EQ(date, "2026. 04. 01");
  EXPECT_EQ(locate(page, pack, "publish.scheduleHour").first().input_value(), "09");
  // Minute 37 ends up as 30: the time is brought down to an available choice, not up to 40.
  EXPECT_EQ(locate(page, pack, "publish.scheduleMinute").first().input_value(), "30");

  site().set_knob("calendar_months", "2");
  open_editor();
  open_publish_layer(page, pack, t);
  {
    const auto e = test::engine_error([&] {
      // September is six months after March, beyond the two the calendar now allows. The call must
      // give up with an error that names the month, not settle for a nearer one.
      select_publish_time(page, pack, ScheduleTime{2026, 9, 9, 10, 0}, t);
    });
    EXPECT_EQ(e.code, "publish.schedule_month_unreachable");
    EXPECT_EQ(e.message,
              "달력에서 2026년 09월 로 넘어가지 못했습니다. 더 가까운 날짜로 예약해주세요.");
  }
}

TEST_F(Publishing, TheNewPostIsFoundAmongNumbersThatWereNotThereAndItsVisibilityRead) {
  const std::string title = "망원동 카페 온실 후기";
  site().add_blog_post("224000000100", title, "전체공개");
  open_editor();
  // Taken before the post is submitted. The old post has the same title, so only its number,
  // already in this set, tells it from the new one.
  const auto known = known_log_nos(page, blog);
  EXPECT_TRUE(known.contains("224000000100"));
  ASSERT_TRUE(write_title(page, pack, title, t));
  open_publish_layer(page, pack, t);
  select_visibility(page, pack, "private", t);
  submit(page, pack, "private", false);
  EXPECT_EQ(site().confirm_presses(), 1);
  const auto r = verify_published(page, pack, blog, title, known, nullptr, t);
  ASSERT_TRUE(r.url);
  EXPECT_NE(*r.url, blog.post_url("224000000100"));
  EXPECT_EQ(r.visibility, "private");
  // Checked again after verification, because looking for the post must not press confirm a second
  // time and publish it twice.
  EXPECT_EQ(site().confirm_presses(), 1);
}

TEST_F(Publishing, APostThatAppearsLateIsFoundAfterTheReload) {
  site().set_knob("home_delay_ms", "13000");
  const std::string title = "늦게 보이는 글";
  open_editor();
  const auto known = known_log_nos(page, blog);
  ASSERT_TRUE(write_title(page, pack, title, t));
  open_publish_layer(page, pack, t);
  select_visibility(page, pack, "public", t);
  submit(page, pack, "public", false);
  // The post stays hidden for 13 seconds, so the 30-second recovery window leaves room for it to
  // appear while the page is checked again.
  t.recovery = 30s;
  t.recovery_every = 500ms;
  const auto url = recover_url(page, pack, blog, title, known, nullptr, t);
  ASSERT_TRUE(url);
  EXPECT_EQ(site().confirm_presses(), 1);
}

}  // namespace
}  // namespace vl::publish::naver::publisher
