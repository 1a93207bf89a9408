/*
 * Writes AI calls to token_usage and reads them back as sums per model. record stores the list
 * cost as it was given, and no billed amount is ever written. list_for_post and summary work out
 * the billed cost inside their SQL through billed_sql, which is built on free_sql, so both apply
 * the same rule to the plan in settings at the moment of the query. summary also adds up totals
 * over the models it returns.
 */
#include "db/repo/ai_usage.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/ids.hpp"
#include "core/time.hpp"

namespace vl::db::repo::ai_usage {

// A missing setting is turned into '' by COALESCE, which differs from the paid value, so gemini
// models count as free until the plan is set. Without it the comparison would give NULL instead of
// true. The quotes in '"paid"' belong to the stored value; a bare paid would not match.
std::string free_sql(SqlAlias alias) {
  return fmt::format(
      "({0}.model LIKE 'gemini/%' AND COALESCE((SELECT billing_plan.value FROM settings AS "
      "billing_plan WHERE billing_plan.key = 'billing.gemini'), '') <> '\"paid\"')",
      alias.name());
}

std::string billed_sql(SqlAlias alias) {
  return fmt::format("(CASE WHEN {0} THEN 0.0 ELSE {1}.cost_usd END)", free_sql(alias),
                     alias.name());
}

std::string record(Db& db, std::string_view model, UsagePurpose purpose, std::int64_t input_tokens,
                   std::int64_t output_tokens, double cost_usd,
                   const std::optional<std::string>& post_id,
                   const std::optional<std::string>& document_id) {
  std::string id = new_id("usg");
  db.exec(
      "INSERT INTO token_usage (id, post_id, document_id, purpose, model, input_tokens, "
      "output_tokens, cost_usd, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, post_id, document_id, to_text(purpose), model, input_tokens, output_tokens, cost_usd,
       utc_now()});
  return id;
}

std::vector<ModelCost> list_for_post(Db& db, std::string_view post_id) {
  // Formatting once is enough: the text holds the subquery on settings and not its result, so a
  // changed plan takes effect on the next call.
  static const std::string sql = fmt::format(
      "SELECT u.model AS model, SUM(u.input_tokens) AS input_tokens, "
      "SUM(u.output_tokens) AS output_tokens, SUM({0}) AS cost_usd "
      "FROM token_usage AS u WHERE u.post_id = ? GROUP BY u.model ORDER BY u.model",
      billed_sql("u"));
  std::vector<ModelCost> out;
  for (const Row& row : db.query(sql, {post_id})) {
    out.push_back({.model = row.get<std::string>("model"),
                   .input_tokens = row.get<std::int64_t>("input_tokens"),
                   .output_tokens = row.get<std::int64_t>("output_tokens"),
                   .cost_usd = row.get<double>("cost_usd")});
  }
  return out;
}

Summary summary(Db& db, std::string_view since) {
  // One statement, so the figures of every model come from the same snapshot. Purposes are list
  // values without commas, so group_concat's comma separates them safely.
  static const std::string sql = fmt::format(
      "SELECT u.model AS model, SUM(u.input_tokens) AS input_tokens, "
      "SUM(u.output_tokens) AS output_tokens, SUM({0}) AS cost_usd, "
      "SUM(u.cost_usd) AS list_cost_usd, MAX({1}) AS free, "
      "group_concat(DISTINCT u.purpose) AS purposes "
      "FROM token_usage AS u WHERE u.created_at >= ? GROUP BY u.model "
      "ORDER BY list_cost_usd DESC, u.model",
      billed_sql("u"), free_sql("u"));
  Summary out;
  // created_at is compared as text, so the bound must have the stored form to sort correctly. The
  // same value is returned, so the caller sees the bound that was really used.
  out.since = to_utc_iso(since).value_or(std::string(since));
  for (const Row& row : db.query(sql, {out.since})) {
    ModelUsage m;
    m.model = row.get<std::string>("model");
    m.input_tokens = row.get<std::int64_t>("input_tokens");
    m.output_tokens = row.get<std::int64_t>("output_tokens");
    m.cost_usd = row.get<double>("cost_usd");
    m.list_cost_usd = row.get<double>("list_cost_usd");
    // Free depends only on the model name and the setting, so it is equal for all rows of a group
    // and MAX just picks that common value.
    m.free = row.get<bool>("free");
    const auto purposes = row.get<std::optional<std::string>>("purposes").value_or("");
    std::string_view rest = purposes;
    // For "b,a" the first pass takes "b" and leaves "a"; the second finds no comma, takes "a" and
    // empties rest, which ends the loop.
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view name = rest.substr(0, comma);
      if (!name.empty()) m.purposes.emplace_back(name);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    // group_concat promises no order for its values, so the sorted order has to be made here.
    std::sort(m.purposes.begin(), m.purposes.end());
    out.total_cost_usd += m.cost_usd;
    out.total_list_cost_usd += m.list_cost_usd;
    out.by_model.push_back(std::move(m));
  }
  return out;
}

}  // namespace vl::db::repo::ai_usage
