/*
 * Turns the publishing record into a short list of alerts for the owner. current() gathers counts
 * and times through snapshot(), lets build() judge them without touching the database, then puts
 * the credit alert from the gateway's table in front. Stored times pass through moment_of() into
 * UTC first, so stamps with and without a zone compare correctly. One value of now serves both
 * steps, so they judge by the same moment.
 */
#include "insights/alerts.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/time.hpp"
#include "db/connection.hpp"
#include "llm/gateway.hpp"
#include "llm/providers.hpp"
#include "text/number.hpp"

namespace vl::insights {

namespace {

constexpr log::Logger alerts_log("vellora.insights");
constexpr std::chrono::hours kKstOffset{9};
constexpr double kSecondsPerDay = 86400.0;

using contract::AlertKind;
using contract::OperationAlert;

// A schedule entered without a zone was meant in Korean time; a stamp without one is UTC.
std::optional<SysTime> moment_of(const std::string& text, bool korean_when_bare) {
  const auto parsed = parse_iso8601(text);
  if (!parsed) return std::nullopt;
  // A bare "09:00" typed in Korea is 00:00 UTC, so nine hours come off.
  if (!parsed->offset && korean_when_bare) return parsed->utc - kKstOffset;
  return parsed->utc;
}

std::optional<SysTime> went_out_at(const db::Row& row) {
  if (const auto at = row.get<std::optional<std::string>>("publish_at")) {
    // A publish_at that cannot be parsed falls through to the finish time instead of dropping the
    // publication.
    if (auto parsed = moment_of(*at, true)) return parsed;
  }
  return moment_of(row.get<std::string>("finished_at"), false);
}

// Walks every publication keeping only the newest few: the job history grows for years. A
// scheduled post whose time has not come is not out yet, as the checkup reads it.
std::vector<SysTime> recent_publications(db::Db& db, SysTime now) {
  std::vector<SysTime> newest;
  // One slot more than the limit, because the loop inserts first and trims afterwards.
  newest.reserve(kHistoryLimit + 1);
  db::Statement stmt = db.prepare(
      "SELECT publish_at, finished_at FROM publish_jobs "
      "WHERE mode = 'publish' AND status = 'succeeded' AND finished_at IS NOT NULL");
  stmt.bind({});
  while (stmt.step()) {
    const auto at = went_out_at(stmt.row());
    if (!at || *at > now) continue;
    // With std::greater the list stays newest first, so pop_back() below drops the oldest entry.
    newest.insert(std::upper_bound(newest.begin(), newest.end(), *at, std::greater<>()), *at);
    if (newest.size() > kHistoryLimit) newest.pop_back();
  }
  return newest;
}

std::int64_t scheduled_after(db::Db& db, SysTime now) {
  std::int64_t count = 0;
  db::Statement stmt = db.prepare(
      "SELECT publish_at FROM blog_folders WHERE hidden_at IS NULL AND publish_at IS NOT NULL");
  stmt.bind({});
  while (stmt.step()) {
    const auto at = moment_of(stmt.row().get<std::string>(std::size_t{0}), true);
    if (at && *at > now) ++count;
  }
  return count;
}

double days_between(SysTime later, SysTime earlier) {
  return std::chrono::duration<double>(later - earlier).count() / kSecondsPerDay;
}

}  // namespace

OperationSnapshot snapshot(db::Db& db, SysTime now) {
  OperationSnapshot facts;
  facts.published_at = recent_publications(db, now);
  facts.stalled_count = db.scalar<std::int64_t>(
      "SELECT COUNT(*) FROM blog_folders WHERE status IN ('review', 'failed') AND hidden_at IS "
      "NULL");
  facts.scheduled_count = scheduled_after(db, now);
  return facts;
}

// Publications on days 0, 2, 7 and 8 give gaps of 1, 5 and 2, sorted 1, 2, 5, so the median is 2.
// An even number of gaps takes the mean of the middle two. The input is copied and sorted, so its
// order does not matter.
std::optional<double> median_interval_days(const std::vector<SysTime>& published_at) {
  if (published_at.size() < kMinHistory) return std::nullopt;
  std::vector<SysTime> times = published_at;
  std::sort(times.begin(), times.end(), std::greater<>());
  std::vector<double> gaps;
  for (std::size_t i = 0; i + 1 < times.size(); ++i) {
    gaps.push_back(days_between(times[i], times[i + 1]));
  }
  std::sort(gaps.begin(), gaps.end());
  const std::size_t mid = gaps.size() / 2;
  if (gaps.size() % 2 == 1) return gaps[mid];
  return (gaps[mid - 1] + gaps[mid]) / 2.0;
}

std::vector<OperationAlert> build(const OperationSnapshot& facts, SysTime now) {
  std::vector<OperationAlert> alerts;
  if (facts.stalled_count > 0) {
    alerts.push_back({AlertKind::stalled,
                      fmt::format("멈춰 있는 글이 {}건 있습니다", facts.stalled_count),
                      "이미 다 만들어진 글입니다. 어떻게 올릴지만 정하면 나갑니다."});
  }
  if (facts.published_at.empty()) {
    // The first-post hint is left out when stalled posts exist, since those could become the first
    // post.
    if (alerts.empty()) {
      alerts.push_back({AlertKind::first_post, "아직 올린 글이 없습니다",
                        "[새 글] 에서 사진을 올리면 첫 글을 만들어 드립니다."});
    }
    return alerts;
  }

  const SysTime newest = *std::max_element(facts.published_at.begin(), facts.published_at.end());
  const double quiet_days = days_between(now, newest);
  bool overdue = false;
  if (const auto interval = median_interval_days(facts.published_at)) {
    // The floor keeps frequent publishers from early alarms: a median of 1 day gives 1.5, raised
    // to 3, while a median of 4 days gives 6.
    const double threshold = std::max(*interval * kOverdueFactor, kMinQuietDays);
    if (quiet_days >= threshold) {
      overdue = true;
      alerts.push_back(
          {AlertKind::overdue,
           fmt::format("{}일째 새 글이 없습니다", static_cast<long long>(std::floor(quiet_days))),
           fmt::format("평소 {}일에 한 편씩 올리셨습니다.", text::round_half_even(*interval))});
    }
  }
  // Skipped when overdue has fired, so the two never appear together and the list holds at most
  // stalled plus one of them.
  if (facts.scheduled_count == 0 && !overdue) {
    alerts.push_back({AlertKind::no_schedule, "예약된 글이 없습니다",
                      "미리 걸어 두시면 PC 를 꺼도 정한 시각에 올라갑니다."});
  }
  if (alerts.size() > kMaxAlerts) alerts.resize(kMaxAlerts);
  return alerts;
}

std::vector<OperationAlert> current(db::Db& db, const llm::Gateway& gateway, SysTime now) {
  auto alerts = build(snapshot(db, now), now);
  // The table is keyed by provider id, so the names come in the order of their keys.
  const auto out_of_credit = gateway.credits_out();
  if (!out_of_credit.empty()) {
    std::string names;
    for (const auto& [provider, since] : out_of_credit) {
      if (!names.empty()) names += " · ";
      names += llm::provider_label(provider);
    }
    // Inserted after build() has applied its cap, so the credit alert never pushes another one
    // out.
    alerts.insert(alerts.begin(),
                  {AlertKind::ai_credits, names + " 결제 크레딧이 다 떨어졌습니다",
                   "지금은 AI 가 글을 만들지 못합니다. 그 AI 회사 결제 페이지에서 충전하시거나 "
                   "[설정] → AI 에서 다른 AI 키를 넣어 주세요."});
  }
  alerts_log.info("운영 알림", {{"count", alerts.size()}});
  return alerts;
}

std::vector<OperationAlert> current(db::Db& db, const llm::Gateway& gateway) {
  return current(db, gateway, clock()->now());
}

}  // namespace vl::insights
