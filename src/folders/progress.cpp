#include "folders/progress.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "db/repo/events.hpp"

namespace vl::folders {

namespace {

struct PhaseFacts {
  Phase phase;
  double measured_seconds;  // how long the phase took, measured; the bar is divided by these
};

constexpr PhaseFacts kPhases[] = {
    {Phase::crawl, 11.7}, {Phase::vision, 32.0},     {Phase::writing, 88.0},
    {Phase::gates, 14.1}, {Phase::publishing, 90.0},
};

}  // namespace

int start_percent(Phase phase) {
  if (phase == Phase::done) return 100;
  double total = 0, before = 0;
  for (const auto& p : kPhases) {
    if (p.phase == phase) before = total;
    total += p.measured_seconds;
  }
  return static_cast<int>(std::lround(100.0 * before / total));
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
  if (phase) {
    payload["phase"] = to_text(*phase);
    if (!percent) percent = start_percent(*phase);
  }
  if (percent) payload["percent"] = std::clamp(*percent, 0, 100);
  return db::repo::events::append(db, db::EventEntity::folder, event_type, std::string(folder_id),
                                  level, message, payload);
}

}  // namespace vl::folders
