// Notifications about publish jobs: titles, the post excerpt, one row per job and the reminder
// that a banned expression still stands.
#include "notifications/publish.hpp"

#include <gtest/gtest.h>

#include "contracts/gates.hpp"
#include "db/repo/post_gates.hpp"
#include "db/repo/posts.hpp"
#include "db/transaction.hpp"
#include "notifications/store.hpp"
#include "text/utf8.hpp"
#include "unit/db/log_capture.hpp"
#include "unit/db/migrated_db.hpp"

namespace vl::notifications::publish {
namespace {

// Calls the notification functions on a migrated database. The jobs made here share one job id, so
// whatever a test reports lands in a single row, even when the posts differ.
class PublishNotifications : public ::testing::Test {
 protected:
  // Creation takes just the topic, so the title is written afterwards with SQL. That also lets a
  // test store an empty or blank title.
  std::string post(const std::string& title, const std::string& topic = "성수동 카페") {
    contract::CreatePostRequest in;
    in.topic = topic;
    const auto id = db::repo::posts::create(db, in).post_id;
    db.exec("UPDATE posts SET title = ? WHERE id = ?", {title, id});
    return id;
  }
  void failing_gate(const std::string& post_id, db::GateId gate) {
    contract::GateResult r;
    r.gate = gate;
    r.passed = false;
    r.message = "실패";
    db::repo::evidence::record_gate(db, post_id, r);
  }
  PublishJobFacts job(const std::string& post_id, db::PublishMode mode = db::PublishMode::publish,
                      db::PostVisibility visibility = db::PostVisibility::public_) {
    PublishJobFacts j;
    j.job_id = "job_1";
    j.post_id = post_id;
    j.mode = mode;
    j.visibility = visibility;
    return j;
  }
  // Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
  // that returns one. An empty list therefore has to be handled, and gives a default item.
  contract::NotificationItem only_row() {
    const auto items = store::listing(db);
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? contract::NotificationItem{} : items[0];
  }

  test::MigratedDb migrated;
  db::Db& db = migrated.db;
};

TEST_F(PublishNotifications, DoneTitlesByModeScheduleAndVisibility) {
  const auto id = post("제목");
  struct Case {
    db::PublishMode mode;
    db::PostVisibility visibility;
    std::optional<std::string> publish_at;
    const char* title;
  };
  // A draft gets the same title whatever its visibility or schedule. For a real publish a time
  // turns "posted" into "scheduled", and an empty string counts as no time, as the neighbor case
  // shows.
  const Case cases[] = {
      {db::PublishMode::draft, db::PostVisibility::public_, std::nullopt, "임시저장했습니다"},
      {db::PublishMode::draft, db::PostVisibility::private_, "2026-03-02T10:00:00+09:00",
       "임시저장했습니다"},
      {db::PublishMode::publish, db::PostVisibility::public_, "2026-03-02T10:00:00+09:00",
       "예약했습니다 — 전체공개"},
      {db::PublishMode::publish, db::PostVisibility::mutual, "2026-03-02T10:00:00+09:00",
       "예약했습니다 — 서로이웃공개"},
      {db::PublishMode::publish, db::PostVisibility::public_, std::nullopt,
       "글을 올렸습니다 — 전체공개"},
      {db::PublishMode::publish, db::PostVisibility::neighbor, "", "글을 올렸습니다 — 이웃공개"},
      {db::PublishMode::publish, db::PostVisibility::private_, std::nullopt,
       "글을 올렸습니다 — 비공개"},
  };
  for (const auto& c : cases) {
    auto j = job(id, c.mode, c.visibility);
    j.publish_at = c.publish_at;
    // Every round overwrites the row left by the previous one, so only_row() also checks that no
    // second row appears.
    done(db, j);
    const auto row = only_row();
    EXPECT_EQ(row.title, c.title);
    EXPECT_EQ(row.kind, db::NotificationKind::publish_done);
    EXPECT_EQ(row.level, db::NotificationLevel::ok);
    EXPECT_EQ(row.body, "제목");
    EXPECT_EQ(row.link, "/review/" + id);
  }
}

TEST_F(PublishNotifications, ExcerptCountsCharactersAndFallsBackToTheTopic) {
  const std::string forty =
      "가나다라마바사아자차카타파하가나다라마바사아자차카타파하가나다라마바사아자차카타";
  ASSERT_EQ(text::cp_len(forty), 40u);
  struct Case {
    std::string title, topic, excerpt;
  };
  // The limit is 40 characters with the ellipsis included. The second title has 41, so 39 are
  // kept: cutting three bytes from the 40-character string removes its last syllable, and the
  // ellipsis takes that place. A blank title falls back to the trimmed topic.
  const Case cases[] = {
      {forty, "주제", forty},
      {forty + "끝", "주제", forty.substr(0, forty.size() - 3) + "…"},
      {"  ", "  연남동 파스타  ", "연남동 파스타"},
      {"  앞뒤 공백 제목 ", "주제", "앞뒤 공백 제목"},
  };
  for (const auto& c : cases) EXPECT_EQ(post_excerpt(db, post(c.title, c.topic)), c.excerpt);
  // An unknown post gives an empty excerpt instead of an error.
  EXPECT_EQ(post_excerpt(db, "pos_missing"), "");
}

TEST_F(PublishNotifications, ARetriedJobsFailureBecomesItsSuccessInTheSameRow) {
  const auto id = post("제목");
  auto j = job(id);
  j.error_message = "글을 올리는 중 문제가 생겼습니다. 다시 시도해 주세요.";
  failed(db, j);
  auto row = only_row();
  EXPECT_EQ(row.kind, db::NotificationKind::publish_failed);
  EXPECT_EQ(row.level, db::NotificationLevel::error);
  EXPECT_EQ(row.title, "글을 올리지 못했습니다");
  EXPECT_EQ(row.body, "제목 — 글을 올리는 중 문제가 생겼습니다. 다시 시도해 주세요.");
  const auto first_id = row.id;

  // The retry succeeded, so the job no longer carries an error text.
  j.error_message.reset();
  done(db, j);
  // Reporting the same success twice must not add a row either.
  done(db, j);
  row = only_row();
  EXPECT_EQ(row.id, first_id);
  EXPECT_EQ(row.kind, db::NotificationKind::publish_done);
  EXPECT_EQ(row.title, "글을 올렸습니다 — 전체공개");
}

TEST_F(PublishNotifications, FailedDraftAndUncertainTitles) {
  // The empty title makes the body below start with the default topic.
  auto draft = job(post(""), db::PublishMode::draft);
  draft.error_message = "창이 닫혔습니다";
  failed(db, draft);
  auto row = only_row();
  EXPECT_EQ(row.title, "임시저장하지 못했습니다");
  EXPECT_EQ(row.body, "성수동 카페 — 창이 닫혔습니다");

  // Another post but the same job id, so this replaces the draft's row. The kind stays
  // publish_failed, the level drops to warn, and without an error message the body is the excerpt
  // alone.
  uncertain(db, job(post("제목")));
  row = only_row();
  EXPECT_EQ(row.kind, db::NotificationKind::publish_failed);
  EXPECT_EQ(row.level, db::NotificationLevel::warn);
  EXPECT_EQ(row.title, "올라갔는지 확인해 주세요");
  EXPECT_EQ(row.body, "제목");
}

// Four gates fail on one post, but the reminder names just the two that can be fixed to make it
// public. It appears for a private post and for a draft, even one set to public, and not for
// neighbor visibility, where others can read the post.
TEST_F(PublishNotifications, ReminderOnlyWhenNobodySeesThePostAndABlockingGateFails) {
  const auto id = post("제목");
  failing_gate(id, db::GateId::banned_terms);
  failing_gate(id, db::GateId::disclosure);
  failing_gate(id, db::GateId::facts);   // blocks every way out: not something to fix for public
  failing_gate(id, db::GateId::length);  // not blocking
  const std::string reminder =
      "금칙어, 협찬 표시에 걸린 표현이 남아 있습니다 — 공개하려면 먼저 고쳐 주세요.";
  EXPECT_EQ(public_reminder(db, job(id, db::PublishMode::publish, db::PostVisibility::private_)),
            reminder);
  EXPECT_EQ(public_reminder(db, job(id, db::PublishMode::draft, db::PostVisibility::public_)),
            reminder);
  EXPECT_EQ(public_reminder(db, job(id, db::PublishMode::publish, db::PostVisibility::neighbor)),
            "");
  EXPECT_EQ(public_reminder(db, job(post("깨끗한 글"), db::PublishMode::draft)), "");

  // With a reminder, a successful publish is stored at warn instead of ok, and the reminder
  // follows the excerpt in the body.
  done(db, job(id, db::PublishMode::publish, db::PostVisibility::private_));
  const auto row = only_row();
  EXPECT_EQ(row.level, db::NotificationLevel::warn);
  EXPECT_EQ(row.body, "제목 — " + reminder);
}

TEST_F(PublishNotifications, ADatabaseErrorIsLoggedAndSparesTheCallersWrites) {
  test::LogCapture logs;
  const auto id = post("제목");
  // Makes every insert into notifications fail on this connection. RAISE(ABORT) undoes the failing
  // statement but leaves the surrounding transaction open.
  db.exec(
      "CREATE TEMP TRIGGER refuse_publish_notification BEFORE INSERT ON notifications "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  {
    db::Transaction tx(db);
    db.exec("UPDATE posts SET title = '바뀐 제목' WHERE id = ?", {id});
    // The caller has already written inside this transaction. The notification error must be
    // swallowed here so that the commit below still stores the new title.
    EXPECT_NO_THROW(done(db, job(id)));
    EXPECT_NO_THROW(failed(db, job(id)));
    tx.commit();
  }
  EXPECT_EQ(db.scalar<std::string>("SELECT title FROM posts WHERE id = ?", {id}), "바뀐 제목");
  EXPECT_TRUE(store::listing(db).empty());
  const auto lines = logs.with_msg("발행 알림을 남기지 못했다");
  // One line from done and one from failed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["level"], "warning");
  EXPECT_EQ(lines[0]["error"], "refused");
}

}  // namespace
}  // namespace vl::notifications::publish
