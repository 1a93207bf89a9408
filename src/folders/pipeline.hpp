#pragma once
// The door every folder command goes through to start work after its answer: the make-post,
// new-post and rewrite runs and the publish of a stopped post. It keeps the one rule the commands
// share: a folder never has two runs at once. The steps themselves are plugged in as functions;
// until they exist a run does nothing and the folder stays ready.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/values.hpp"

namespace vl::db {
class Db;
}

namespace vl::folders {

class Runs {
 public:
  // Held while a folder's run is scheduled or running; dropping it frees the folder.
  class Claim {
   public:
    Claim(Claim&& other) noexcept;
    Claim& operator=(Claim&&) = delete;
    Claim(const Claim&) = delete;
    ~Claim();
    const std::string& folder_id() const { return id_; }

   private:
    friend class Runs;
    Claim(Runs* runs, std::string id) : runs_(runs), id_(std::move(id)) {}
    Runs* runs_;
    std::string id_;
  };

  // Nothing when the folder already has a run.
  std::optional<Claim> claim(std::string_view folder_id);
  bool active(std::string_view folder_id) const;

 private:
  void release(const std::string& folder_id);

  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;
};

struct PublishOrder {
  db::PublishMode mode = db::PublishMode::publish;
  db::PostVisibility visibility = db::PostVisibility::private_;
  std::optional<std::string> publish_at;  // ISO-8601 as the shell sent it
  std::vector<db::GateId> flagged;
};

class Pipeline {
 public:
  using RunStep = std::function<void(db::Db&, const std::string& folder_id)>;
  using PublishStep =
      std::function<void(db::Db&, const std::string& folder_id, const PublishOrder& order)>;

  explicit Pipeline(RunStep run = {}, PublishStep publish = {})
      : run_(std::move(run)), publish_(std::move(publish)) {}

  Runs& runs() { return runs_; }

  // Background work holding `claim` until it ends: opens its own connection, runs the step and
  // logs whatever escapes it, so a failing run never reaches the executor.
  std::function<void()> run_in_background(Runs::Claim claim);
  std::function<void()> publish_in_background(Runs::Claim claim, PublishOrder order);

 private:
  Runs runs_;
  RunStep run_;
  PublishStep publish_;
};

}  // namespace vl::folders
