/*
 * Carries the progress of a post along two separate paths. DeltaBuffer keeps live text pieces in
 * memory per post id, behind one mutex, so a publisher and a reader may run on different threads.
 * emit and to_progress_event use stored events instead: one writes `status` and `stage` into the
 * payload and the other reads them back, so both must keep the same keys.
 */
#include "generate/post_progress.hpp"

#include <nlohmann/json.hpp>

#include "db/repo/events.hpp"

namespace vl::generate::post_progress {

void DeltaBuffer::publish(std::string_view post_id, std::string_view text) {
  if (text.empty()) return;
  std::lock_guard lock(mutex_);
  auto& pieces = pieces_[std::string(post_id)];
  // With 2000 pieces waiting, the next one pushes out the first, so a late reader loses the
  // beginning and not the newest text.
  if (pieces.size() >= kMaxPieces) pieces.pop_front();
  pieces.emplace_back(text);
}

std::string DeltaBuffer::drain(std::string_view post_id) {
  std::deque<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    const auto it = pieces_.find(std::string(post_id));
    if (it == pieces_.end()) return {};
    // Swapping keeps the lock short: the pieces are joined after it is released, and the map keeps
    // an empty deque.
    taken.swap(it->second);
  }
  std::string out;
  for (const auto& piece : taken) out += piece;
  return out;
}

void DeltaBuffer::clear(std::string_view post_id) {
  // Declared before the lock so that it is destroyed after the unlock, which frees the pieces
  // outside the mutex.
  std::deque<std::string> dropped;
  std::lock_guard lock(mutex_);
  const auto it = pieces_.find(std::string(post_id));
  if (it == pieces_.end()) return;
  dropped.swap(it->second);
  pieces_.erase(it);
}

std::int64_t emit(db::Db& db, std::string_view post_id, db::PostStatus status,
                  std::string_view stage, std::string_view event_type,
                  const std::optional<std::string>& message, db::EventLevel level,
                  const nlohmann::ordered_json* extra) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["status"] = to_text(status);
  payload["stage"] = std::string(stage);
  if (extra && extra->is_object()) {
    // Written last, so a `status` or `stage` inside `extra` replaces the value set above.
    for (const auto& [k, v] : extra->items()) payload[k] = v;
  }
  return db::repo::events::append(db, db::EventEntity::post, event_type, std::string(post_id),
                                  level, message, payload);
}

std::optional<contract::PostProgressEvent> to_progress_event(const db::repo::EventRecord& record) {
  if (!record.entity_id) return std::nullopt;
  const auto status_it = record.payload.find("status");
  if (status_it == record.payload.end() || !status_it->is_string()) return std::nullopt;
  const auto status = from_text<db::PostStatus>(status_it->get_ref<const std::string&>());
  if (!status) return std::nullopt;
  contract::PostProgressEvent out;
  out.post_id = *record.entity_id;
  out.status = *status;
  const auto stage_it = record.payload.find("stage");
  if (stage_it != record.payload.end() && stage_it->is_string()) {
    out.stage = stage_it->get<std::string>();
  }
  out.message = record.message;
  return out;
}

}  // namespace vl::generate::post_progress
