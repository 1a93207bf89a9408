#include "insights/alerts.hpp"

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "db/connection.hpp"
#include "db/migrate.hpp"
#include "support/engine_error.hpp"
#include "unit/db/log_capture.hpp"
#include "unit/llm/scripted_client.hpp"

namespace vl::insights {
namespace {

using namespace std::chrono_literals;
using contract::AlertKind;

SysTime utc(const char* iso) {
  return parse_iso8601(iso)->utc;
}

const SysTime kNow = utc("2026-07-15T03:00:00Z");

std::vector<SysTime> days_ago(std::initializer_list<double> days) {
  std::vector<SysTime> out;
  for (double d : days) {
    out.push_back(kNow - std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::duration<double>(d * 86400.0)));
  }
  return out;
}

struct Shown {
  AlertKind kind;
  std::string message;
  std::optional<std::string> detail;
  friend bool operator==(const Shown&, const Shown&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Shown& s) {
    return os << to_text(s.kind) << ": " << s.message << " / " << s.detail.value_or("null");
  }
};

std::vector<Shown> shown(const std::vector<contract::OperationAlert>& alerts) {
  std::vector<Shown> out;
  for (const auto& a : alerts) out.push_back({a.kind, a.message, a.detail});
  return out;
}

const Shown kFirstPost{AlertKind::first_post, "아직 올린 글이 없습니다",
                       "[새 글] 에서 사진을 올리면 첫 글을 만들어 드립니다."};
const Shown kNoSchedule{AlertKind::no_schedule, "예약된 글이 없습니다",
                        "미리 걸어 두시면 PC 를 꺼도 정한 시각에 올라갑니다."};
Shown stalled(int n) {
  return {AlertKind::stalled, "멈춰 있는 글이 " + std::to_string(n) + "건 있습니다",
          "이미 다 만들어진 글입니다. 어떻게 올릴지만 정하면 나갑니다."};
}
Shown overdue(int quiet, int usual) {
  return {AlertKind::overdue, std::to_string(quiet) + "일째 새 글이 없습니다",
          "평소 " + std::to_string(usual) + "일에 한 편씩 올리셨습니다."};
}

TEST(OperationAlerts, AreDecidedFromTheOwnersOwnRhythm) {
  const struct {
    const char* what;
    std::initializer_list<double> published;  // days ago
    std::int64_t stalled;
    std::int64_t scheduled;
    std::vector<Shown> expected;
  } cases[] = {
      {"nothing yet", {}, 0, 0, {kFirstPost}},
      {"nothing published, two stalled", {}, 2, 0, {stalled(2)}},
      {"every three days, six quiet", {6, 9, 12}, 0, 0, {overdue(6, 3)}},
      {"overdue even with a schedule", {6, 9, 12}, 0, 1, {overdue(6, 3)}},
      {"every three days, four quiet", {4, 7, 10}, 0, 0, {kNoSchedule}},
      {"four quiet, something scheduled", {4, 7, 10}, 0, 1, {}},
      {"two publications never overdue", {60, 61}, 0, 0, {kNoSchedule}},
      {"two publications, scheduled", {60, 61}, 0, 2, {}},
      {"daily: the floor of three days holds", {2.9, 3.9, 4.9, 5.9}, 0, 1, {}},
      {"daily: three quiet days reach it", {3, 4, 5, 6}, 0, 1, {overdue(3, 1)}},
      {"quiet days round down", {7.9, 10.9, 13.9}, 0, 0, {overdue(7, 3)}},
      {"a usual 2.5 days reads as 2", {10, 13, 15}, 0, 0, {overdue(10, 2)}},
      {"a usual 3.5 days reads as 4", {20, 23, 27}, 0, 0, {overdue(20, 4)}},
      {"stalled and overdue keep two", {6, 9, 12}, 1, 0, {stalled(1), overdue(6, 3)}},
      {"stalled and no schedule", {4, 7, 10}, 3, 0, {stalled(3), kNoSchedule}},
      {"publication order does not matter", {12, 6, 9}, 0, 0, {overdue(6, 3)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const OperationSnapshot facts{days_ago(c.published), c.stalled, c.scheduled};
    EXPECT_EQ(shown(build(facts, kNow)), c.expected);
  }
}

TEST(OperationAlerts, TheUsualIntervalIsTheMedianGap) {
  const struct {
    const char* what;
    std::initializer_list<double> published;
    std::optional<double> interval;
  } cases[] = {
      {"none", {}, std::nullopt},
      {"two are no rhythm", {1, 5}, std::nullopt},
      {"three", {1, 4, 7}, 3.0},
      {"even count of gaps: mean of the middle two", {0, 1, 3, 6, 10}, 2.5},
      {"a day of three posts does not pull it down", {0, 0.25, 0.5, 7, 14, 21}, 6.5},
      {"newest first or not", {7, 1, 4}, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto got = median_interval_days(days_ago(c.published));
    ASSERT_EQ(got.has_value(), c.interval.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.interval, 1e-6);
    }
  }
}

class OperationFacts : public ::testing::Test {
 protected:
  OperationFacts() {
    db::migrate(db);
    // Only the job and folder tables are under test: no posts behind them.
    db.exec("PRAGMA foreign_keys = OFF");
  }

  void job(const std::string& id, const char* mode, const char* status, const char* finished_at,
           const char* publish_at = nullptr) {
    db.exec(
        "INSERT INTO publish_jobs (id, post_id, target, mode, status, requested_visibility, "
        "publish_at, tags, created_at, finished_at) "
        "VALUES (?1, 'p1', 'naver', ?2, ?3, 'public', ?4, '[]', '2026-01-01T00:00:00.000+00:00', "
        "?5)",
        {id, mode, status, publish_at, finished_at});
  }
  void folder(const std::string& id, const char* status, const char* publish_at = nullptr,
              const char* hidden_at = nullptr) {
    const char* t = "2026-01-01T00:00:00.000+00:00";
    db.exec(
        "INSERT INTO blog_folders (id, dir_name, base_name, keyword, status, photo_count, "
        "unsupported_count, fingerprint, facts_memo, title, first_seen_at, scanned_at, "
        "updated_at, publish_at, hidden_at) VALUES (?1, ?1, ?1, '카페', ?2, 1, 0, ?1, '', '', ?3, "
        "?3, ?3, ?4, ?5)",
        {id, status, t, publish_at, hidden_at});
  }

  test::LogCapture logs;
  db::Db db = db::connect();
};

TEST_F(OperationFacts, FreshDatabaseGivesTheFirstPostAlert) {
  const auto facts = snapshot(db, kNow);
  EXPECT_TRUE(facts.published_at.empty());
  EXPECT_EQ(facts.stalled_count, 0);
  EXPECT_EQ(facts.scheduled_count, 0);
  test::GatewayHarness ai;
  EXPECT_EQ(shown(current(db, ai.gateway, kNow)), std::vector<Shown>{kFirstPost});
}

TEST_F(OperationFacts, PublicationsGoOutAtTheirScheduleParsedNotReadAsText) {
  job("j_now", "publish", "succeeded", "2026-07-04T23:30:00.000+00:00");
  // As text this schedule sorts after the job above; it is half an hour before it.
  job("j_sched", "publish", "succeeded", "2026-07-01T02:00:00.000+00:00",
      "2026-07-05T08:00:00+09:00");
  job("j_bare", "publish", "succeeded", "2026-07-03T10:00:00");  // no zone: UTC
  job("j_damaged_schedule", "publish", "succeeded", "2026-07-02T10:00:00.000+00:00", "soon");
  job("j_draft", "draft", "succeeded", "2026-07-14T10:00:00.000+00:00");
  job("j_failed", "publish", "failed", "2026-07-14T11:00:00.000+00:00");
  job("j_running", "publish", "submitting", nullptr);
  // Handed over, but its time has not come: not out yet.
  job("j_not_yet", "publish", "succeeded", "2026-07-14T12:00:00.000+00:00",
      "2026-07-20T09:00:00+09:00");
  EXPECT_EQ(snapshot(db, kNow).published_at,
            (std::vector<SysTime>{utc("2026-07-04T23:30:00Z"), utc("2026-07-04T23:00:00Z"),
                                  utc("2026-07-03T10:00:00Z"), utc("2026-07-02T10:00:00Z")}));
}

TEST_F(OperationFacts, OnlyTheTwelveNewestPublicationsAreKept) {
  for (int i = 1; i <= 15; ++i) {
    const std::string finished = to_utc_iso(kNow - i * 24h);
    job("j" + std::to_string(i), "publish", "succeeded", finished.c_str());
  }
  const auto facts = snapshot(db, kNow);
  ASSERT_EQ(facts.published_at.size(), kHistoryLimit);
  EXPECT_EQ(facts.published_at.front(), kNow - 24h);
  EXPECT_EQ(facts.published_at.back(), kNow - 12 * 24h);
}

TEST_F(OperationFacts, StalledAndScheduledFoldersAreThoseNotHidden) {
  folder("f_review", "review");
  folder("f_failed", "failed");
  folder("f_hidden_review", "review", nullptr, "2026-07-01T00:00:00.000+00:00");
  folder("f_working", "working");
  // kNow is 12:00 in Korea.
  folder("f_later", "ready", "2026-07-15T12:30:00+09:00");
  folder("f_bare_later", "ready", "2026-07-15T12:30:00");  // entered in Korean time
  folder("f_passed", "published", "2026-07-15T11:30:00+09:00");
  folder("f_passed_as_text_later", "published", "2026-07-15T03:30:00+01:00");
  folder("f_hidden_later", "ready", "2026-07-20T09:00:00+09:00", "2026-07-01T00:00:00.000+00:00");
  const auto facts = snapshot(db, kNow);
  EXPECT_EQ(facts.stalled_count, 2);
  EXPECT_EQ(facts.scheduled_count, 2);
}

TEST_F(OperationFacts, TwoReviewFoldersGiveTheStalledAlertOnly) {
  folder("f1", "review");
  folder("f2", "review");
  test::GatewayHarness ai;
  EXPECT_EQ(shown(current(db, ai.gateway, kNow)), std::vector<Shown>{stalled(2)});
}

TEST_F(OperationFacts, JobsTwelveNineAndSixDaysAgoGiveOverdueOnly) {
  for (int d : {12, 9, 6}) {
    job("j" + std::to_string(d), "publish", "succeeded", to_utc_iso(kNow - d * 24h).c_str());
  }
  test::GatewayHarness ai;
  EXPECT_EQ(shown(current(db, ai.gateway, kNow)), std::vector<Shown>{overdue(6, 3)});
}

TEST_F(OperationFacts, JobsTenSevenAndFourDaysAgoGiveNoScheduleOnly) {
  for (int d : {10, 7, 4}) {
    job("j" + std::to_string(d), "publish", "succeeded", to_utc_iso(kNow - d * 24h).c_str());
  }
  test::GatewayHarness ai;
  EXPECT_EQ(shown(current(db, ai.gateway, kNow)), std::vector<Shown>{kNoSchedule});
}

TEST_F(OperationFacts, ProvidersOutOfCreditComeFirstInTheOrderOfTheirKeys) {
  test::GatewayHarness ai;
  ai.gateway.keys().set_keys(
      {{"openai", "sk-test-openai-0001"}, {"anthropic", "sk-ant-test-0002"}});
  ai.client->script("gpt-4.1", {test::fail(llm::ProviderFailure::rate_limit, "insufficient_quota",
                                           test::no_credits())});
  ai.client->script(
      "claude-haiku-4-5",
      {test::fail(llm::ProviderFailure::bad_request,
                  "Your credit balance is too low to access the API", test::no_credits())});
  llm::CompleteOptions o;
  o.fallbacks = {"claude-haiku-4-5"};
  test::engine_error([&] { ai.gateway.complete({{"user", "x", {}}}, "gpt-4.1", o); });
  ASSERT_EQ(ai.gateway.credits_out().size(), 2u);

  folder("f1", "review");
  for (int d : {12, 9, 6}) {
    job("j" + std::to_string(d), "publish", "succeeded", to_utc_iso(kNow - d * 24h).c_str());
  }
  const Shown credits{AlertKind::ai_credits,
                      "Anthropic(Claude) · OpenAI 결제 크레딧이 다 떨어졌습니다",
                      "지금은 AI 가 글을 만들지 못합니다. 그 AI 회사 결제 페이지에서 충전하시거나 "
                      "[설정] → AI 에서 다른 AI 키를 넣어 주세요."};
  EXPECT_EQ(shown(current(db, ai.gateway, kNow)),
            (std::vector<Shown>{credits, stalled(1), overdue(6, 3)}));
  const auto lines = logs.with_msg("운영 알림");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "info");
  EXPECT_EQ(lines[0]["count"], 3);

  ai.gateway.clear_credits("anthropic");
  EXPECT_EQ(current(db, ai.gateway, kNow).front().message, "OpenAI 결제 크레딧이 다 떨어졌습니다");
}

}  // namespace
}  // namespace vl::insights
