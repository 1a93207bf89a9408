#pragma once
// Selector pack updates from the release server: the index, revocation, downloads checked before
// anything is written, the pre-publish refresh and the owner's discard. One object per process,
// made at start and handed to whoever fetches, lists or discards.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/enum_text.hpp"

namespace vl {
struct Settings;
}

namespace vl::publish {

inline constexpr std::chrono::seconds kRefreshInterval{600};
inline constexpr std::chrono::milliseconds kFetchTimeout{8000};
inline constexpr std::size_t kMaxPackBytes = 1u << 20;

// Why an update run, or one pack of it, was given up; written as the log's reason.
enum class UpdateFailure {
  unavailable,  // the HTTPS library could not be loaded
  connection,
  timeout,
  redirect,
  status,  // an answer other than 2xx
  too_large,
  bad_index,
  bad_entry,  // an index entry without a valid target, a positive version and a digest
  digest_mismatch,
  invalid_pack,
  entry_mismatch,  // the pack names another target or version than its index entry
  write_failed,
  unexpected,
};

// One installed pack.
struct Update {
  std::string target;
  std::int64_t version = 0;
  std::filesystem::path path;
};

struct UpdateOptions {
  std::string base_url;              // the release server's selector folder
  std::filesystem::path shipped;     // packs shipped with the engine
  std::filesystem::path downloaded;  // only this object writes here
  std::chrono::milliseconds timeout = kFetchTimeout;
  // Tests only: trust this CA file for the release server instead of the system's store.
  std::filesystem::path test_ca_file;

  static UpdateOptions from(const Settings& s);
};

class SelectorPacks {
 public:
  explicit SelectorPacks(UpdateOptions options);
  SelectorPacks(const SelectorPacks&) = delete;
  SelectorPacks& operator=(const SelectorPacks&) = delete;

  const UpdateOptions& options() const { return options_; }

  // Asks the release server for newer packs and installs them. Never throws; a failed run leaves
  // every pack in force.
  std::vector<Update> fetch();
  // Runs a fetch made by another process of the engine (the start-up helper) under the same turn
  // as this object's fetches and discards; returns what `run` returned (false: it did not run).
  bool fetch_elsewhere(const std::function<bool()>& run);
  // `fetch` at most once per kRefreshInterval of the monotonic clock; the time is taken before the
  // fetch, so a failed one holds off the next as well.
  std::vector<Update> refresh_before_publish(std::chrono::steady_clock::time_point now);
  std::vector<Update> refresh_before_publish();
  // The next refresh asks the server whatever the interval.
  void forget_refresh();

  // "naver.v2" of every downloaded pack, sorted.
  std::vector<std::string> downloaded() const;
  // Deletes every downloaded pack and remembers its digest so it is not fetched again; returns
  // the number deleted.
  int discard();

 private:
  UpdateOptions options_;
  // Fetches from the start-up thread and the publish jobs may overlap; they and the discard take
  // turns here, and discarded.txt changes only under it.
  std::mutex fetch_mutex_;
  std::mutex refresh_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_refresh_;
};

}  // namespace vl::publish

VL_ENUM_TEXT(vl::publish::UpdateFailure, {vl::publish::UpdateFailure::unavailable, "unavailable"},
             {vl::publish::UpdateFailure::connection, "connection"},
             {vl::publish::UpdateFailure::timeout, "timeout"},
             {vl::publish::UpdateFailure::redirect, "redirect"},
             {vl::publish::UpdateFailure::status, "status"},
             {vl::publish::UpdateFailure::too_large, "too_large"},
             {vl::publish::UpdateFailure::bad_index, "bad_index"},
             {vl::publish::UpdateFailure::bad_entry, "bad_entry"},
             {vl::publish::UpdateFailure::digest_mismatch, "digest_mismatch"},
             {vl::publish::UpdateFailure::invalid_pack, "invalid_pack"},
             {vl::publish::UpdateFailure::entry_mismatch, "entry_mismatch"},
             {vl::publish::UpdateFailure::write_failed, "write_failed"},
             {vl::publish::UpdateFailure::unexpected, "unexpected"});
