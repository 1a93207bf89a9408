/*
 * Divides the progress bar among the phases, writes progress as events and turns stored events
 * back into bar data. The measured times in kPhases fix each phase's start, and emit stores the
 * percent in the event's payload. to_progress_event reads it back but works out until_percent from
 * the table as it is now, so changed times apply to old events only in part. The vision functions
 * turn photo counts into real progress and a promised time.
 */
#include "folders/progress.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "db/repo/events.hpp"
#include "text/number.hpp"

namespace vl::folders {

namespace {

struct PhaseFacts {
  Phase phase;
  double measured_seconds;  // how long the phase took, measured; the bar is divided by these
  // What the owner is told to expect; vision's depends on the photo count (vision_promise).
  std::optional<double> promised_seconds;
};

// Row order is the order on the bar, since next_of and start_percent walk it. The times add up to
// 235.8 seconds, which puts the starts at 0, 5, 19, 56 and 62 percent.
constexpr PhaseFacts kPhases[] = {
    {Phase::crawl, 11.7, 60.0}, {Phase::vision, 32.0, std::nullopt}, {Phase::writing, 88.0, 180.0},
    {Phase::gates, 14.1, 60.0}, {Phase::publishing, 90.0, 180.0},
};

// Photos per vision request and requests at a time (the vision batching), and how long one
// round of requests takes.
constexpr std::int64_t kPhotosPerRequest = 4;
constexpr std::int64_t kRequestsAtOnce = 2;
constexpr std::int64_t kSecondsPerRound = 40;
constexpr std::int64_t kLeastVisionPromise = 60;

const PhaseFacts* facts_of(Phase phase) {
  for (const auto& p : kPhases) {
    if (p.phase == phase) return &p;
  }
  return nullptr;  // done
}

Phase next_of(Phase phase) {
  for (std::size_t i = 0; i + 1 < std::size(kPhases); ++i) {
    if (kPhases[i].phase == phase) return kPhases[i + 1].phase;
  }
  return Phase::done;
}

// The bar creeps on its own through these phases while the folder works; vision reports its
// real progress instead.
bool creeps(Phase phase) {
  return phase == Phase::crawl || phase == Phase::writing || phase == Phase::gates ||
         phase == Phase::publishing;
}

std::optional<std::int64_t> integer_member(const nlohmann::ordered_json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_number_integer()) return std::nullopt;
  // An unsigned value above the int64 maximum would turn negative in the conversion below, so it
  // counts as absent.
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

const std::string* text_member(const nlohmann::ordered_json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

// Rounds up for a positive d: 5 / 4 gives 2 and 8 / 4 gives 2. Zero stays 0.
std::int64_t ceil_div(std::int64_t n, std::int64_t d) {
  return n / d + (n % d > 0 ? 1 : 0);
}

}  // namespace

int start_percent(Phase phase) {
  if (phase == Phase::done) return 100;
  double total = 0, before = 0;
  for (const auto& p : kPhases) {
    // total holds the phases before this one at that moment; the loop runs on because the division
    // needs the full sum. Writing: 100 × 43.7 / 235.8 = 18.5, rounded to 19.
    if (p.phase == phase) before = total;
    total += p.measured_seconds;
  }
  return static_cast<int>(std::lround(100.0 * before / total));
}

int span_of(Phase phase) {
  if (phase == Phase::done) return 0;
  // Subtracting rounded starts, rather than rounding each share, makes the spans add up to exactly
  // 100: 5, 14, 37, 6 and 38.
  return start_percent(next_of(phase)) - start_percent(phase);
}

std::int64_t emit(db::Db& db, std::string_view folder_id, db::FolderStatus status,
                  std::string_view event_type, const std::optional<std::string>& message,
                  db::EventLevel level, std::optional<Phase> phase, std::optional<int> percent,
                  const nlohmann::ordered_json* extra) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["status"] = to_text(status);
  if (extra && extra->is_object()) {
    for (const auto& [k, v] : extra->items()) payload[k] = v;
  }
  // Written after extra, so the phase and percent given here win over members of the same name.
  if (phase) {
    payload["phase"] = to_text(*phase);
    if (!percent) percent = start_percent(*phase);
  }
  if (percent) payload["percent"] = std::clamp(*percent, 0, 100);
  return db::repo::events::append(db, db::EventEntity::folder, event_type, std::string(folder_id),
                                  level, message, payload);
}

std::optional<contract::FolderProgressEvent> to_progress_event(
    const db::repo::EventRecord& record) {
  if (!record.entity_id) return std::nullopt;
  const std::string* status_text = text_member(record.payload, "status");
  if (!status_text) return std::nullopt;
  // A status outside the list cannot be shown as one; emit never writes such a row.
  const auto status = from_text<db::FolderStatus>(*status_text);
  if (!status) return std::nullopt;

  contract::FolderProgressEvent out;
  out.folder_id = *record.entity_id;
  out.status = *status;
  out.message = record.message;
  if (const std::string* phase_text = text_member(record.payload, "phase")) {
    out.phase = from_text<Phase>(*phase_text);
  }
  out.percent = integer_member(record.payload, "percent");
  out.wait_seconds = integer_member(record.payload, "wait_seconds");
  // Only a working folder gets a creep target, so a stopped one keeps its bar still. facts_of
  // returns null for a phase without a row in kPhases, so each phase that creeps must have one.
  if (out.phase && creeps(*out.phase) && out.status == db::FolderStatus::working) {
    const PhaseFacts& facts = *facts_of(*out.phase);
    out.until_percent = start_percent(next_of(*out.phase));
    out.expected_seconds = facts.measured_seconds;
    out.promise_seconds = facts.promised_seconds;
  }
  return out;
}

int vision_percent(int done, int total) {
  const int from = start_percent(Phase::vision);
  // Also keeps the division below from dividing by zero.
  if (total <= 0) return from;
  // Multiplied before dividing, so a half (14 × 3 / 28) stays an exact half.
  const double moved = static_cast<double>(span_of(Phase::vision)) * std::clamp(done, 0, total);
  // With 3 of 28 photos done, 14 × 3 / 28 = 1.5 rounds to the even 2, and the bar stands at 5 + 2
  // = 7.
  return from + static_cast<int>(text::round_half_even(moved / total));
}

// For 25 photos: 7 requests, 4 rounds, 160 seconds, promised as 180. For 8 photos one round of 40
// seconds is lifted to the least promise, 60. A negative count is taken as 0.
std::int64_t vision_promise(int count) {
  const std::int64_t batches = ceil_div(std::max(count, 0), kPhotosPerRequest);
  const std::int64_t rounds = ceil_div(batches, kRequestsAtOnce);
  const std::int64_t seconds =
      std::max<std::int64_t>(kLeastVisionPromise, kSecondsPerRound * rounds);
  return ceil_div(seconds, 60) * 60;
}

std::string promise_text(std::int64_t seconds) {
  // 61 seconds reads as 2 minutes; zero or less still reads as 1.
  return std::to_string(std::max<std::int64_t>(1, ceil_div(seconds, 60))) + "분 안";
}

}  // namespace vl::folders
