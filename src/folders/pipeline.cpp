/*
 * Wraps a folder's run or publish into a function for the background executor and keeps a second
 * run of the same folder out. Runs holds the ids in progress under a mutex; claim adds one, and
 * the Claim's destructor takes it out again. holding ties the claim to the work, opens a
 * connection when the work starts and logs exceptions. The returned functions capture the Pipeline
 * by pointer, so it must outlive them.
 */
#include "folders/pipeline.hpp"

#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/connection.hpp"
#include "db/repo/folders.hpp"
#include "db/session.hpp"
#include "folders/progress.hpp"

namespace vl::folders {

namespace {

constexpr log::Logger pipeline_log("vellora.folders");

// std::function needs a copyable callable; the claim itself moves once, into here.
template <class F>
std::function<void()> holding(Runs::Claim claim, F body) {
  // The folder is freed when the last copy of the returned function is destroyed, not when body
  // returns; a function dropped without being run frees it too.
  auto held = std::make_shared<Runs::Claim>(std::move(claim));
  return [held, body = std::move(body)] {
    try {
      db::Db db = db::connection();
      body(db, held->folder_id());
    } catch (const std::exception& e) {
      pipeline_log.exception("백그라운드 글 작업 중단", e,
                             {{"folder_id", held->folder_id()}, {"type", exception_type_name(e)}});
    }
  };
}

}  // namespace

Runs::Claim::Claim(Claim&& other) noexcept : runs_(other.runs_), id_(std::move(other.id_)) {
  // Disarms the source, so one destructor releases the id. claim depends on this: its temporary is
  // destroyed while mutex_ is still locked, and a release there would lock it a second time.
  other.runs_ = nullptr;
}

Runs::Claim::~Claim() {
  if (runs_) runs_->release(id_);
}

std::optional<Runs::Claim> Runs::claim(std::string_view folder_id) {
  std::lock_guard lock(mutex_);
  // emplace both checks and inserts under one lock, so two callers cannot both win the same
  // folder.
  if (!ids_.emplace(folder_id).second) return std::nullopt;
  return Claim(this, std::string(folder_id));
}

// The answer may be outdated once the lock is gone; use claim to decide whether to start work.
bool Runs::active(std::string_view folder_id) const {
  std::lock_guard lock(mutex_);
  return ids_.find(folder_id) != ids_.end();
}

void Runs::release(const std::string& folder_id) {
  std::lock_guard lock(mutex_);
  ids_.erase(folder_id);
}

std::function<void()> Pipeline::run_in_background(Runs::Claim claim) {
  return holding(std::move(claim), [this](db::Db& db, const std::string& id) {
    if (run_) {
      run_(db, id);
    } else {
      pipeline_log.debug("글 만들기 단계가 아직 없다", {{"folder_id", id}});
    }
  });
}

std::function<void()> Pipeline::publish_in_background(Runs::Claim claim, PublishOrder order) {
  return holding(
      std::move(claim), [this, order = std::move(order)](db::Db& db, const std::string& id) {
        if (publish_) {
          publish_(db, id, order);
          return;
        }
        // Without a publisher nothing can go out: say so, and leave the post ready to try again.
        const std::string message =
            "올리지 못했습니다 (발행 기능이 아직 없습니다). 글은 그대로 있으니 다시 시도할 수 "
            "있습니다.";
        // emit only appends an event and does not touch the folder's status, so both calls are
        // needed.
        db::repo::folders::set_status(db, id, db::FolderStatus::review, message);
        emit(db, id, db::FolderStatus::review, "pipeline_review", message, db::EventLevel::warn);
      });
}

}  // namespace vl::folders
