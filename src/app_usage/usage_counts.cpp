/*
 * Keeps one capped counter per Korean day and known event in app_usage_daily. The bump functions
 * add to today's row while sharing is on; pending gathers the finished days for sending, and ack
 * deletes them once a day is confirmed. Between those two calls the rows stay, so an unconfirmed
 * day is offered again until it grows too old.
 */
#include "app_usage/usage_counts.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <algorithm>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/connection.hpp"
#include "db/repo/settings.hpp"
#include "db/session.hpp"
#include "db/transaction.hpp"

namespace vl::app_usage {

namespace {

constexpr log::Logger usage_counts_log("vellora.app_usage");
constexpr std::chrono::hours kKoreanOffset{9};

// The shift comes before the floor, so the day turns at Korean midnight: 15:00 UTC already counts
// as the next day.
std::chrono::sys_days korean_date(SysTime moment) {
  return std::chrono::floor<std::chrono::days>(moment + kKoreanOffset);
}

// Zero padding makes text order equal date order, which the SQL comparisons on day rely on.
std::string date_text(std::chrono::sys_days d) {
  const std::chrono::year_month_day ymd{d};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

bool digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only; the caller checks that first and passes at most four, so the sum cannot
// overflow.
int number_of(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// Only the exact stored form of a real date.
bool is_real_date(std::string_view day) {
  if (day.size() != 10 || day[4] != '-' || day[7] != '-') return false;
  const auto y = day.substr(0, 4), m = day.substr(5, 2), d = day.substr(8, 2);
  if (!digits(y) || !digits(m) || !digits(d)) return false;
  const std::chrono::year_month_day ymd{std::chrono::year(number_of(y)),
                                        std::chrono::month(static_cast<unsigned>(number_of(m))),
                                        std::chrono::day(static_cast<unsigned>(number_of(d)))};
  // Rejects well-formed text that names no day, such as 30 February.
  return ymd.ok();
}

void quiet_warning(std::string_view event, const std::exception& e) {
  usage_counts_log.warning("사용 횟수를 세지 못했다",
                           {{"event", event}, {"error", describe_exception(e)}});
}

}  // namespace

UnknownUsageEvent::UnknownUsageEvent(std::string_view event_)
    : std::invalid_argument("unknown usage event: " + std::string(event_)), event(event_) {}

bool is_event(std::string_view event) {
  return std::find(kEvents.begin(), kEvents.end(), event) != kEvents.end();
}

std::string kst_day(SysTime moment) {
  return date_text(korean_date(moment));
}

// Only a stored boolean false turns counting off; a value of another type, such as 0, leaves it
// on.
bool enabled(db::Db& db) {
  try {
    const auto v = db::repo::settings::get_value(db, kShareKey);
    return !(v.is_boolean() && !v.get<bool>());
  } catch (const nlohmann::json::exception&) {
    // A damaged value is not "exactly false".
    return true;
  }
}

void set_enabled(db::Db& db, bool on) {
  db::Transaction tx(db);
  db::repo::settings::set_value(db, kShareKey, on);
  // Shares the transaction with the setting, so counts never outlive a switch to off.
  if (!on) db.exec("DELETE FROM app_usage_daily");
  tx.commit();
}

void bump(db::Db& db, std::string_view event, SysTime now) {
  if (!is_event(event)) throw UnknownUsageEvent(event);
  if (!enabled(db)) return;
  db.exec(
      "INSERT INTO app_usage_daily (day, event, count) VALUES (?1, ?2, 1) "
      "ON CONFLICT (day, event) DO UPDATE SET count = MIN(count + 1, ?3)",
      {kst_day(now), event, kMaxCount});
}

void bump(db::Db& db, std::string_view event) {
  bump(db, event, clock()->now());
}

void bump_quietly(db::Db& db, std::string_view event) {
  try {
    // A failure skips the commit and ends in the log, so counting cannot fail the caller's work.
    db::Transaction own(db);
    bump(db, event);
    own.commit();
  } catch (const std::exception& e) {
    quiet_warning(event, e);
  }
}

void bump_quietly(std::string_view event) {
  try {
    // Opened inside the try, so a failed connection is only logged too.
    db::Db conn = db::connection();
    bump(conn, event);
  } catch (const std::exception& e) {
    quiet_warning(event, e);
  }
}

std::optional<UsagePayload> pending(db::Db& db, SysTime now) {
  const auto today = korean_date(now);
  // Runs even when sharing is off. The day exactly kMaxDays back is kept.
  db.exec("DELETE FROM app_usage_daily WHERE day < ?",
          {date_text(today - std::chrono::days(kMaxDays))});
  if (!enabled(db)) return std::nullopt;

  UsagePayload out;
  for (const db::Row& row :
       db.query("SELECT day, event, count FROM app_usage_daily WHERE day < ? ORDER BY day, event",
                {date_text(today)})) {
    const auto event = row.get<std::string>("event");
    if (!is_event(event)) continue;
    const auto day = row.get<std::string>("day");
    // Rows arrive sorted by day, so comparing with the last entry is enough to group them.
    if (out.days.empty() || out.days.back().day != day) out.days.push_back({day, {}});
    out.days.back().counts[event] =
        std::clamp<std::int64_t>(row.get<std::int64_t>("count"), 0, kMaxCount);
  }
  if (out.days.empty()) return std::nullopt;
  // Real dates cannot exceed this, as the window ends yesterday; malformed day text could.
  if (out.days.size() > static_cast<std::size_t>(kMaxDays)) {
    out.days.erase(out.days.begin(), out.days.end() - kMaxDays);
  }
  return out;
}

std::int64_t ack(db::Db& db, std::string_view day, SysTime now) {
  // The delete compares text, so a string like "z" would otherwise match every finished day.
  if (!is_real_date(day)) return 0;
  // Today is still growing and was never offered, whatever day the shell names.
  return db.exec("DELETE FROM app_usage_daily WHERE day <= ? AND day < ?", {day, kst_day(now)});
}

}  // namespace vl::app_usage
