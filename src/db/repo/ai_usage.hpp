#pragma once
// The AI cost ledger: one row per model call with its list price. What the owner is billed is
// worked out when reading, from the current `billing.gemini` plan, so changing the plan shows
// past calls under the new plan at once.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/values.hpp"

namespace vl::db::repo::ai_usage {

// One model's calls for a post; `cost_usd` is billed.
struct ModelCost {
  std::string model;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;
};

struct ModelUsage {
  std::string model;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  double cost_usd = 0.0;  // billed
  double list_cost_usd = 0.0;
  std::vector<std::string> purposes;  // sorted
  bool free = false;
};

struct Summary {
  std::string since;  // stored form when it was a date-time
  double total_cost_usd = 0.0;
  double total_list_cost_usd = 0.0;
  std::vector<ModelUsage> by_model;
};

// A table alias for the billing expressions. Only a constant in code can make one (the
// constructor runs at compile time), so no outside text reaches the SQL through it.
class SqlAlias {
 public:
  consteval SqlAlias(const char* name) : name_(name) {
    if (name_.empty()) throw "empty SQL alias";
    for (std::size_t i = 0; i < name_.size(); ++i) {
      const char c = name_[i];
      const bool letter = (c >= 'a' && c <= 'z') || c == '_';
      if (!letter && !(i > 0 && c >= '0' && c <= '9')) throw "SQL alias must be [a-z_][a-z0-9_]*";
    }
  }
  constexpr std::string_view name() const { return name_; }

 private:
  std::string_view name_;
};

// The one definition of a free ledger row (a "gemini/" model, compared as LIKE does, while
// `billing.gemini` is not "paid") and of its billed cost (0.0 when free, else `cost_usd`), as SQL
// expressions over the ledger alias. Every figure shown to the owner uses these two.
std::string free_sql(SqlAlias alias);
std::string billed_sql(SqlAlias alias);

// Inserts one row stamped now; returns its id.
std::string record(Db& db, std::string_view model, UsagePurpose purpose, std::int64_t input_tokens,
                   std::int64_t output_tokens, double cost_usd,
                   const std::optional<std::string>& post_id = std::nullopt,
                   const std::optional<std::string>& document_id = std::nullopt);

// The post's rows summed per model, models in ascending order; costUsd is billed.
std::vector<ModelCost> list_for_post(Db& db, std::string_view post_id);

// Rows at or after `since` (normalised to a stored timestamp when it is a date-time, else
// compared as given) grouped per model, the highest list cost first.
Summary summary(Db& db, std::string_view since);

}  // namespace vl::db::repo::ai_usage
