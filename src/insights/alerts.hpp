#pragma once
// Operation alerts: what is falling behind right now, measured against the owner's own rhythm of
// publishing rather than a fixed number. build() decides from a few facts and the time alone;
// snapshot() gathers those facts from the database.
#include <cstdint>
#include <optional>
#include <vector>

#include "contracts/insights.hpp"
#include "core/clock.hpp"

namespace vl::db {
class Db;
}
namespace vl::llm {
class Gateway;
}

namespace vl::insights {

// Publications needed before the rhythm is known.
inline constexpr std::size_t kMinHistory = 3;
inline constexpr double kOverdueFactor = 1.5;
inline constexpr double kMinQuietDays = 3.0;
// Before the credit alert, which comes on top.
inline constexpr std::size_t kMaxAlerts = 2;
inline constexpr std::size_t kHistoryLimit = 12;

struct OperationSnapshot {
  std::vector<SysTime> published_at;  // newest first, at most kHistoryLimit
  std::int64_t stalled_count = 0;
  std::int64_t scheduled_count = 0;
};

// A publication is a succeeded publish job in publish mode; it went out at its scheduled time
// when it has one, else when the job finished.
OperationSnapshot snapshot(db::Db& db, SysTime now);

// The median gap in days between consecutive publications; none below kMinHistory.
std::optional<double> median_interval_days(const std::vector<SysTime>& published_at);

// Most important first, at most kMaxAlerts.
std::vector<contract::OperationAlert> build(const OperationSnapshot& facts, SysTime now);

// build() for now, with an "ai_credits" alert in front while a provider's credits are gone.
std::vector<contract::OperationAlert> current(db::Db& db, const llm::Gateway& gateway, SysTime now);
std::vector<contract::OperationAlert> current(db::Db& db, const llm::Gateway& gateway);

}  // namespace vl::insights
