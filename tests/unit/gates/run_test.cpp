/*
 * Runs the whole gate sequence on a post in a migrated test database, with a fake provider
 * answering for the judges. A full run measures the rule-based gates and stores them, asks the two
 * judges, then records their verdicts and token cost; some tests call these steps one by one to
 * put an edit or a stop between them. A stored verdict belongs to the body it was made for, and
 * the tests check that it turns stale on an edit and that an old pass does not stand in for a
 * missing judgement.
 */
#include "generate/gates/run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "db/repo/folders.hpp"
#include "db/repo/post_gates.hpp"
#include "db/repo/posts.hpp"
#include "generate/form/sponsor.hpp"
#include "generate/profiles.hpp"
#include "generate/prompts.hpp"
#include "llm/gateway.hpp"
#include "llm/keys.hpp"
#include "support/fake_provider.hpp"
#include "support/manual_clock.hpp"
#include "unit/db/log_capture.hpp"
#include "unit/db/migrated_db.hpp"

namespace vl::generate::gates {
namespace {

// The judges answer "nothing found" unless a test scripts otherwise.
class GateRun : public ::testing::Test {
 protected:
  // Leaves a post whose only price is backed by its citation, so the facts gate passes by default.
  // Tests that want a facts failure bring in another number.
  void SetUp() override {
    gateway.keys().set_keys({{"openai", "sk-test-openai-0001"}, {"gemini", "AIzaTestGemini0003"}});
    fake.set_responder([](const test::RecordedRequest& r) {
      // The request body is dumped to JSON again, so a quoted field name inside the prompt text
      // appears with escaped quotes, while a real JSON key appears with plain ones. Either form
      // marks the spelling judge.
      const bool spelling = r.body.dump().find("\\\"issues\\\"") != std::string::npos ||
                            r.body.dump().find("\"issues\"") != std::string::npos;
      const nlohmann::json empty = spelling
                                       ? nlohmann::json{{"issues", nlohmann::json::array()}}
                                       : nlohmann::json{{"unsupported", nlohmann::json::array()}};
      return std::optional(test::Outcome::answer(empty.dump(), llm::Usage{100, 10}));
    });
    contract::CreatePostRequest in;
    in.topic = "성수 카페";
    in.keywords = std::vector<std::string>{"성수"};
    post_id = db::repo::posts::create(db, in).post_id;
    db::repo::posts::set_content(db, post_id, "성수 카페",
                                 "성수 카페에 다녀왔어요. 라떼는 6,500원이에요.\n", {});
    db::repo::evidence::replace_citations(
        db, post_id, {{"place", "place.menu.0", "place:f1", "카페 온실", "라떼 6,500원"}});
  }

  // Lists the stored gates by name, with a suffix on those that no longer match the current body,
  // so one comparison covers both presence and freshness.
  std::vector<std::string> stored_gates() {
    std::vector<std::string> out;
    for (const auto& g : db::repo::evidence::list_gates(db, post_id)) {
      out.push_back(std::string(to_text(g.result.gate)) + (g.current ? "" : "(stale)"));
    }
    return out;
  }

  test::MigratedDb migrated;
  db::Db& db = migrated.db;
  // The provider must be constructed before the gateway, whose initializer starts it and takes its
  // endpoints.
  test::FakeProvider fake;
  llm::Gateway gateway{{.endpoints = fake_endpoints(), .env_fallback = false}};
  prompts::Library prompts;
  profiles::Library profiles;
  GateTools tools{gateway, prompts, profiles};
  std::string post_id;
  test::LogCapture logs;

 private:
  llm::ProviderEndpoints fake_endpoints() {
    fake.start();
    return fake.endpoints();
  }
};

TEST_F(GateRun, RecordsEveryGateInOrderAndTheJudgesCost) {
  // The post has no sponsor, so the disclosure gate is absent and seven gates remain.
  const auto report = run(db, tools, post_id, {});
  std::vector<std::string> order;
  for (const auto& r : report.results) order.emplace_back(to_text(r.gate));
  EXPECT_EQ(order, (std::vector<std::string>{"length", "keyword_density", "banned_terms",
                                             "duplication", "facts", "spelling", "grounding"}));
  // A short post that says its keyword in every other word.
  EXPECT_EQ(report.failed(), (std::vector<GateId>{GateId::length, GateId::keyword_density}));
  EXPECT_EQ(stored_gates().size(), 7u);
  const auto rows = db.query("SELECT purpose, post_id FROM token_usage");
  ASSERT_EQ(rows.size(), 2u);  // one call per judge: nothing found needs no second answer
  EXPECT_EQ(rows[0].get<std::string>("purpose"), "gate");
  EXPECT_EQ(rows[0].get<std::string>("post_id"), post_id);
  EXPECT_EQ(logs.with_msg("품질 게이트").size(), 1u);

  // An edit makes every stored verdict stale until the gates run again.
  db::repo::posts::set_content(db, post_id, "성수 카페", "고친 본문이에요.\n", {});
  for (const auto& g : stored_gates()) EXPECT_TRUE(g.ends_with("(stale)")) << g;
}

TEST_F(GateRun, AFailedJudgeIsRecordedUndecidedBeforeItsErrorIsRaised) {
  // Replaces the default responder, so both judges fail, not just one.
  fake.set_responder(
      [](const test::RecordedRequest&) { return std::optional(test::Outcome::bad_key()); });
  EXPECT_THROW(run(db, tools, post_id, {}), EngineError);
  const auto gates = db::repo::evidence::list_gates(db, post_id);
  // All seven rows exist although run threw: the results are stored before the error leaves.
  ASSERT_EQ(gates.size(), 7u);
  for (const auto& g : gates) {
    if (g.result.gate != GateId::spelling && g.result.gate != GateId::grounding) continue;
    EXPECT_FALSE(g.result.passed);
    EXPECT_FALSE(g.result.value.has_value());
    EXPECT_TRUE(g.current);
  }
}

TEST_F(GateRun, JudgesThatStayOverloadedNeverLeaveTheOldPass) {
  // This first run must succeed, because it stores the passing verdicts that the later failed run
  // has to replace.
  ASSERT_NO_THROW(run(db, tools, post_id, {}));
  db::repo::posts::set_content(db, post_id, "성수 카페", "고친 본문이에요. 전화 010-1234-5678.\n",
                               {});
  // Every call answers 503; the patient pauses pass at once on a manual clock.
  test::ScopedClock scoped{
      std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T09:00:00Z"))};
  fake.set_responder([](const test::RecordedRequest&) {
    return std::optional(test::Outcome::error(503, "overloaded"));
  });
  EXPECT_THROW(run(db, tools, post_id, {}), EngineError);
  for (const auto& g : db::repo::evidence::list_gates(db, post_id)) {
    SCOPED_TRACE(to_text(g.result.gate));
    // Current here means the row belongs to the edited body, so the second run rewrote even the
    // gates whose judges never answered.
    EXPECT_TRUE(g.current);
    if (g.result.gate == GateId::spelling || g.result.gate == GateId::grounding) {
      EXPECT_FALSE(g.result.passed);
      EXPECT_FALSE(g.result.value.has_value());
    }
    if (g.result.gate == GateId::facts) {
      EXPECT_FALSE(g.result.passed);  // the new body's made-up phone number
      EXPECT_EQ(g.result.hits, std::vector<std::string>{"010-1234-5678"});
    }
  }
}

TEST_F(GateRun, ARecheckJudgesByTheStoredMeasure) {
  // A target of 1600 characters with 3 photos gives a floor of 441. This run stores that measure
  // with the post.
  const auto first = run(db, tools, post_id, {}, db::repo::GateConfig{1600, 3});
  EXPECT_EQ(first.results[0].threshold, 441.0);
  // No measure is passed this time. Falling back to a default instead of the stored one would move
  // the floor and could change the verdict on an unchanged body.
  const auto again = run(db, tools, post_id, {});
  EXPECT_EQ(again.results[0].threshold, 441.0);
  EXPECT_EQ(again.results[0].message, first.results[0].message);
}

TEST_F(GateRun, AnUnsponsoredPostIsMeasuredWholeEvenBehindANoticeLikeParagraph) {
  db::repo::posts::set_content(db, post_id, "성수 카페",
                               "[광고] 오늘만 라떼 5,000원\n\n성수 카페에 다녀왔어요. 라떼는 "
                               "6,500원이에요.\n",
                               {});
  // With no sponsor, the first paragraph is ordinary text even though it looks like a notice. Were
  // it skipped as one, its uncited 5,000 price would go unseen; the cited 6,500 is no hit.
  const auto report = run(db, tools, post_id, {});
  const auto facts = std::find_if(report.results.begin(), report.results.end(),
                                  [](const GateResult& r) { return r.gate == GateId::facts; });
  ASSERT_NE(facts, report.results.end());
  EXPECT_FALSE(facts->passed);
  EXPECT_EQ(facts->hits, std::vector<std::string>{"5,000원"});
}

TEST_F(GateRun, SponsorshipGatesFollowTheFolder) {
  contract::SponsorInfo info;
  info.name = "카페 온실";
  info.benefits = {contract::SponsorBenefit::free};
  // The post takes its sponsor from the folder it is linked to, so the folder, the link and the
  // sponsor must all be in place before the recheck.
  const auto folder = db::repo::folders::insert(db, db::repo::NewFolder{.keyword = "성수 카페"});
  db::repo::folders::link_post(db, folder, post_id);
  db::repo::folders::set_sponsor(db, folder, info);
  // Rechecks only what a sponsor can change, the banned terms and the disclosure, and takes no
  // gateway, so no judge is asked.
  auto results = recheck_sponsor(db, profiles, post_id);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[1].gate, GateId::disclosure);
  EXPECT_EQ(results[1].message, "글 맨 위에 협찬 표시가 없습니다");

  db::repo::folders::set_sponsor(db, folder, std::nullopt);
  results = recheck_sponsor(db, profiles, post_id);
  ASSERT_EQ(results.size(), 1u);
  // Removing the sponsor also deletes the stored disclosure verdict; left behind, it would go on
  // failing a post that needs no notice.
  EXPECT_EQ(stored_gates(), std::vector<std::string>{"banned_terms"});
  EXPECT_THROW(recheck_sponsor(db, profiles, "pos_missing"), EngineError);
}

TEST_F(GateRun, JudgesOfABodyReplacedMeanwhileLeaveOnlyTheirCost) {
  // Stores the five rule-based verdicts and marks the post as being judged. The returned judges
  // part holds what judge and record_judged need later.
  const auto measured = measure(db, tools, post_id, {});
  EXPECT_TRUE(db::repo::evidence::standing(db, post_id).judging);
  EXPECT_EQ(stored_gates().size(), 5u);  // the judges' verdicts come later
  // Takes no database, so a save can land between this step and record_judged.
  const auto judged = judge(tools, measured.judges);
  // A save while the judges were out; its own judges decide.
  db::repo::posts::set_content(db, post_id, "성수 카페", "고친 본문이에요.\n", {});
  GateReport report;
  // False means the verdicts were dropped because the body had changed. The two calls were still
  // made, so their usage rows are written all the same.
  EXPECT_FALSE(record_judged(db, measured.judges, judged, report));
  EXPECT_EQ(db.scalar<std::int64_t>("SELECT count(*) FROM token_usage"), 2);
  for (const auto& g : stored_gates()) EXPECT_TRUE(g.ends_with("(stale)")) << g;
  EXPECT_EQ(stored_gates().size(), 5u);
  EXPECT_FALSE(db::repo::evidence::standing(db, post_id).judging);
}

TEST_F(GateRun, JudgesAStoppedEngineLeftOutAreSettledUndecided) {
  // The result is ignored on purpose: the judging mark left in the database is all that settling
  // has to work from.
  measure(db, tools, post_id, {});
  // The engine stops here; the next start settles.
  EXPECT_EQ(settle_interrupted(db), std::vector<std::string>{post_id});
  const auto now = db::repo::evidence::standing(db, post_id);
  EXPECT_FALSE(now.judging);
  std::vector<GateId> undecided;
  for (const auto& g : db::repo::evidence::list_gates(db, post_id)) {
    if (!db::repo::evidence::is_judged_by_model(g.result.gate)) continue;
    EXPECT_TRUE(g.current);
    EXPECT_FALSE(g.result.passed);
    EXPECT_FALSE(g.result.value.has_value());
    undecided.push_back(g.result.gate);
  }
  // The stored list gives grounding before spelling, the reverse of the order in a run's report.
  EXPECT_EQ(undecided, (std::vector<GateId>{GateId::grounding, GateId::spelling}));
  // An undecided verdict still counts as a flag on release, so an interrupted judgement cannot be
  // mistaken for a pass.
  const auto flags = db::repo::evidence::release_flags(db, post_id);
  EXPECT_NE(std::find(flags.begin(), flags.end(), GateId::spelling), flags.end());
  // Settling clears the mark, so a second start finds nothing to do and logs nothing more.
  EXPECT_TRUE(settle_interrupted(db).empty());
  EXPECT_EQ(logs.with_msg("끝나지 않은 품질 판정을 미정으로 남김").size(), 1u);

  // A mark outdated by a later body settles nothing else.
  measure(db, tools, post_id, {});
  // The mark now refers to a body that is gone. Settling must drop it without writing undecided
  // verdicts against the new body.
  db::repo::posts::set_content(db, post_id, "성수 카페", "고친 본문이에요.\n", {});
  EXPECT_TRUE(settle_interrupted(db).empty());
  EXPECT_TRUE(db::repo::evidence::judging_posts(db).empty());
}

}  // namespace
}  // namespace vl::generate::gates
