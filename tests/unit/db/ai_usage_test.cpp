/*
 * Checks the ledger of AI calls, from writing one row per call to the sums per post and the
 * summary over a period. Rows store the list cost, and what is billed is worked out when they are
 * read, so a changed Gemini plan also changes the sums of rows already stored. A manual clock
 * gives each row a known time, which lets the tests place cut-offs exactly between or on rows. The
 * summary is also checked in its JSON wire form.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/usage.hpp"
#include "db/repo/ai_usage.hpp"
#include "db/repo/settings.hpp"
#include "migrated_db.hpp"
#include "support/manual_clock.hpp"

namespace vl::db::repo {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Every test gets its own migrated database and a clock that starts at 09:00 UTC.
class CostLedger : public ::testing::Test {
 protected:
  // Stamps the row one minute after the previous one, from 09:00 UTC.
  std::string record(const char* model, UsagePurpose purpose, std::int64_t in, std::int64_t out,
                     double cost, std::optional<std::string> post_id = std::nullopt,
                     std::optional<std::string> document_id = std::nullopt) {
    // The clock moves before the write, so the first row is stamped 09:01 and the n-th row n
    // minutes after nine.
    clock->advance(1min);
    return ai_usage::record(db, model, purpose, in, out, cost, post_id, document_id);
  }
  // Keeps the order of the summary, so comparing the result also checks the sorting.
  static Strings models(const ai_usage::Summary& s) {
    Strings out;
    for (const auto& m : s.by_model) out.push_back(m.model);
    return out;
  }

  // Members are built in the order they are declared and destroyed in reverse. The clock has to
  // exist before it is installed, and the database before the reference to it is bound.
  std::shared_ptr<test::ManualClock> clock =
      std::make_shared<test::ManualClock>(test::at_utc("2026-03-01T09:00:00Z"));
  test::ScopedClock scoped{clock};
  test::MigratedDb migrated;
  Db& db = migrated.db;
};

TEST_F(CostLedger, RecordsOneRowPerCall) {
  const auto id = record("openai/text-embedding-3-small", UsagePurpose::embedding, 300, 0, 0.00006,
                         std::nullopt, "doc_1");
  // The prefix "usg_" and 32 further characters.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id.substr(0, 4), "usg_");
  const auto row = db.query_one("SELECT * FROM token_usage WHERE id = ?", {id});
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->is_null("post_id"));
  EXPECT_EQ(row->get<std::string>("document_id"), "doc_1");
  EXPECT_EQ(row->get<std::string>("purpose"), "embedding");
  EXPECT_EQ(row->get<std::int64_t>("input_tokens"), 300);
  EXPECT_EQ(row->get<double>("cost_usd"), 0.00006);
  // The time is stored as UTC text with milliseconds and an explicit offset, one minute after the
  // start of the clock.
  EXPECT_EQ(row->get<std::string>("created_at"), "2026-03-01T09:01:00.000+00:00");
}

// The two gpt-4.1 rows of pos_a merge across purposes: 100 + 20 input tokens, 50 + 10 output
// tokens, 0.02 + 0.03 dollars. The rows of 7.0 belong to another post or to none, so a missing
// filter would show at once.
TEST_F(CostLedger, PostUsageIsSummedPerModelInModelOrder) {
  record("openai/gpt-4.1", UsagePurpose::writing, 100, 50, 0.02, "pos_a");
  record("gemini/gemini-2.5-flash", UsagePurpose::vision, 10, 5, 0.05, "pos_a");
  record("anthropic/claude-sonnet", UsagePurpose::gate, 1, 2, 0.01, "pos_a");
  record("openai/gpt-4.1", UsagePurpose::gate, 20, 10, 0.03, "pos_a");
  record("openai/gpt-4.1", UsagePurpose::writing, 7, 7, 7.0, "pos_b");
  record("openai/gpt-4.1", UsagePurpose::other, 7, 7, 7.0);

  const auto usage = ai_usage::list_for_post(db, "pos_a");
  ASSERT_EQ(usage.size(), 3u);
  EXPECT_EQ(usage[0].model, "anthropic/claude-sonnet");
  EXPECT_EQ(usage[1].model, "gemini/gemini-2.5-flash");
  EXPECT_EQ(usage[1].cost_usd, 0.0);  // free Gemini plan by default
  EXPECT_EQ(usage[2].model, "openai/gpt-4.1");
  EXPECT_EQ(usage[2].input_tokens, 120);
  EXPECT_EQ(usage[2].output_tokens, 60);
  EXPECT_DOUBLE_EQ(usage[2].cost_usd, 0.05);

  EXPECT_TRUE(ai_usage::list_for_post(db, "pos_none").empty());
}

// billed_sql and free_sql return SQL fragments for a given table alias, to be embedded in a larger
// query. Without a plan setting the Gemini row is billed as 0, so the sum is 0.5 and not 0.75, and
// exactly one row counts as free.
TEST_F(CostLedger, BillingExpressionsServeOtherQueries) {
  record("openai/gpt-4.1", UsagePurpose::writing, 1, 1, 0.5, "pos_a");
  record("gemini/gemini-2.5-flash", UsagePurpose::writing, 1, 1, 0.25, "pos_a");
  // SUM over no rows is NULL in SQL; COALESCE turns it into 0.0 for a post without usage.
  const std::string cost_sql = "SELECT COALESCE(SUM(" + ai_usage::billed_sql("t") +
                               "), 0.0) FROM token_usage AS t WHERE t.post_id = ?";
  EXPECT_EQ(db.scalar<double>(cost_sql, {"pos_a"}), 0.5);
  EXPECT_EQ(db.scalar<double>(cost_sql, {"pos_none"}), 0.0);
  const std::string free_sql =
      "SELECT count(*) FROM token_usage AS t WHERE " + ai_usage::free_sql("t");
  EXPECT_EQ(db.scalar<std::int64_t>(free_sql), 1);
}

// The provider prefix "gemini/" decides, whatever its case. The bare name "gemini-2.5-flash" has
// no provider and is billed at 0.125 under either plan.
TEST_F(CostLedger, GeminiPlanDecidesTheBilledCostOfPostsAndSummaryAlike) {
  record("gemini/gemini-2.5-flash", UsagePurpose::vision, 1, 1, 0.05, "pos_a");
  record("GEMINI/gemini-2.5-pro", UsagePurpose::writing, 1, 1, 0.25, "pos_a");
  record("openai/gpt-4.1", UsagePurpose::writing, 1, 1, 0.5, "pos_a");
  record("gemini-2.5-flash", UsagePurpose::other, 1, 1, 0.125, "pos_a");

  struct Case {
    const char* label;
    std::optional<Json> plan;
    bool gemini_free;
  };
  // The rows share one database and the setting persists, so "no setting" has to come first. Only
  // the exact value "paid" turns billing on; "PAID" leaves Gemini free.
  const Case cases[] = {
      {"no setting", std::nullopt, true},   {"free", Json("free"), true},
      {"paid", Json("paid"), false},        {"anything but paid", Json("PAID"), true},
      {"back to free", Json("free"), true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.label);
    if (tc.plan) settings::set_value(db, "billing.gemini", *tc.plan);
    const double gemini_flash = tc.gemini_free ? 0.0 : 0.05;
    const double gemini_pro = tc.gemini_free ? 0.0 : 0.25;

    const auto usage = ai_usage::list_for_post(db, "pos_a");
    ASSERT_EQ(usage.size(), 4u);
    EXPECT_EQ(usage[0].model, "GEMINI/gemini-2.5-pro");  // byte order: upper case first
    EXPECT_EQ(usage[0].cost_usd, gemini_pro);
    EXPECT_EQ(usage[1].model, "gemini-2.5-flash");
    EXPECT_EQ(usage[1].cost_usd, 0.125);
    // '-' sorts before '/' in byte order, so the bare model name comes ahead of the prefixed one.
    EXPECT_EQ(usage[2].model, "gemini/gemini-2.5-flash");
    EXPECT_EQ(usage[2].cost_usd, gemini_flash);
    EXPECT_EQ(usage[3].cost_usd, 0.5);

    const auto s = ai_usage::summary(db, "2026-03-01T00:00:00Z");
    // The summary is sorted by list cost, highest first, unlike the usage of a post, which is
    // sorted by name. List cost does not depend on the plan, so the order holds in all cases.
    EXPECT_EQ(models(s), (Strings{"openai/gpt-4.1", "GEMINI/gemini-2.5-pro", "gemini-2.5-flash",
                                  "gemini/gemini-2.5-flash"}));
    const double list_costs[] = {0.5, 0.25, 0.125, 0.05};
    const double billed[] = {0.5, gemini_pro, 0.125, gemini_flash};
    const bool free[] = {false, tc.gemini_free, false, tc.gemini_free};
    for (std::size_t i = 0; i < s.by_model.size(); ++i) {
      EXPECT_EQ(s.by_model[i].list_cost_usd, list_costs[i]) << i;
      EXPECT_EQ(s.by_model[i].cost_usd, billed[i]) << i;
      EXPECT_EQ(s.by_model[i].free, free[i]) << i;
    }
    // The list total stays at 0.5 + 0.25 + 0.125 + 0.05 under both plans. The billed total equals
    // it when Gemini is paid and falls to 0.625 when it is free.
    EXPECT_DOUBLE_EQ(s.total_list_cost_usd, 0.925);
    EXPECT_DOUBLE_EQ(s.total_cost_usd, 0.625 + gemini_pro + gemini_flash);
  }
}

TEST_F(CostLedger, SummaryCountsRowsFromTheCutOffWithTheirPurposes) {
  record("openai/gpt-4.1", UsagePurpose::writing, 1, 1, 9.0, "pos_a");    // 09:01, before
  record("openai/gpt-4.1", UsagePurpose::writing, 10, 1, 0.25, "pos_a");  // 09:02
  record("openai/gpt-4.1", UsagePurpose::gate, 20, 2, 0.25, "pos_b");     // 09:03
  record("openai/text-embedding-3-small", UsagePurpose::embedding, 500, 0, 0.01, std::nullopt,
         "doc_1");                                              // 09:04
  record("openai/gpt-4.1", UsagePurpose::writing, 30, 3, 0.5);  // 09:05

  // 18:02 at +09:00 is 09:02 UTC, and the row stamped exactly then is included. That leaves three
  // gpt-4.1 rows: 10 + 20 + 30 input tokens and 0.25 + 0.25 + 0.5 dollars.
  const auto s = ai_usage::summary(db, "2026-03-01T18:02:00+09:00");
  EXPECT_EQ(s.since, "2026-03-01T09:02:00.000+00:00");
  ASSERT_EQ(models(s), (Strings{"openai/gpt-4.1", "openai/text-embedding-3-small"}));
  const auto& gpt = s.by_model[0];
  EXPECT_EQ(gpt.input_tokens, 60);
  EXPECT_EQ(gpt.output_tokens, 6);
  EXPECT_EQ(gpt.list_cost_usd, 1.0);
  // Purposes are listed once each and in alphabetical order, although two of the counted rows are
  // for writing.
  EXPECT_EQ(gpt.purposes, (Strings{"gate", "writing"}));
  EXPECT_FALSE(gpt.free);
  EXPECT_EQ(s.by_model[1].purposes, Strings{"embedding"});
  EXPECT_DOUBLE_EQ(s.total_cost_usd, 1.01);

  // A time without an offset is taken as UTC. The rows of 09:04 and 09:05 remain, giving 0.01 +
  // 0.5 = 0.51. The comparison is on the whole text, so key names and their order are fixed too.
  EXPECT_EQ(contract::write_body(api::to_wire(ai_usage::summary(db, "2026-03-01T09:04:00"))),
            R"({"since":"2026-03-01T09:04:00.000+00:00","totalCostUsd":0.51,)"
            R"("totalListCostUsd":0.51,"byModel":[{"model":"openai/gpt-4.1","inputTokens":30,)"
            R"("outputTokens":3,"costUsd":0.5,"listCostUsd":0.5,"purposes":["writing"],)"
            R"("free":false},{"model":"openai/text-embedding-3-small","inputTokens":500,)"
            R"("outputTokens":0,"costUsd":0.01,"listCostUsd":0.01,"purposes":["embedding"],)"
            R"("free":false}]})");

  struct Case {
    const char* since;
    const char* cut_off;
    std::size_t models;
  };
  // A date alone means midnight UTC, and a cut-off equal to the last row's time still includes
  // that row. An empty text sorts before every stamp and lets all rows in, whereas 어제 sorts after
  // the digits and lets none in.
  const Case cases[] = {
      {"2026-03-01", "2026-03-01T00:00:00.000+00:00", 2},
      {"2026-03-01T09:05:00Z", "2026-03-01T09:05:00.000+00:00", 1},
      {"2026-03-02T00:00:00+00:00", "2026-03-02T00:00:00.000+00:00", 0},
      {"", "", 2},
      {"어제", "어제", 0},  // not a date-time: compared as given
  };
  for (const auto& tc : cases) {
    const auto cut = ai_usage::summary(db, tc.since);
    EXPECT_EQ(cut.since, tc.cut_off) << tc.since;
    EXPECT_EQ(cut.by_model.size(), tc.models) << tc.since;
  }
}

}  // namespace
}  // namespace vl::db::repo
