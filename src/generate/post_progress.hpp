#pragma once
// Post progress: the stored events the post stream replays, and the live text of a post being
// written, which is never stored: about a thousand pieces per post that matter only to whoever is
// watching, while the body itself is saved section by section anyway.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "contracts/posts.hpp"
#include "db/values.hpp"

namespace vl::db {
class Db;
namespace repo {
struct EventRecord;
}
}  // namespace vl::db

namespace vl::generate::post_progress {

// The live text of the posts being written, per post. Made once at start and shared by the
// generation that publishes and the stream that drains; one lock, held only to append, to take
// or to drop a buffer.
class DeltaBuffer {
 public:
  static constexpr std::size_t kMaxPieces = 2000;

  // Appends a non-empty piece; when the post's buffer is full the oldest piece goes. Pieces
  // nobody reads are simply dropped that way.
  void publish(std::string_view post_id, std::string_view text);
  // Every buffered piece joined, and the buffer emptied; empty when there is nothing.
  std::string drain(std::string_view post_id);
  // Releases the post's buffer when its generation ends or fails.
  void clear(std::string_view post_id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<std::string>> pieces_;
};

// Appends one post event and returns its id. The payload holds `status`, `stage`, then the
// members of `extra`.
std::int64_t emit(db::Db& db, std::string_view post_id, db::PostStatus status,
                  std::string_view stage, std::string_view event_type,
                  const std::optional<std::string>& message = std::nullopt,
                  db::EventLevel level = db::EventLevel::info,
                  const nlohmann::ordered_json* extra = nullptr);

// The frame of a stored post event; nothing for a record without a post id or without a known
// status in its payload (the stream skips those).
std::optional<contract::PostProgressEvent> to_progress_event(const db::repo::EventRecord& record);

}  // namespace vl::generate::post_progress
