#pragma once
// Operator notices: a small index on the release server, validated whole, mirrored into the
// notification list for the notices that apply to this engine. A fetch that fails in any way
// leaves the list as it was.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/model.hpp"
#include "core/clock.hpp"
#include "core/enum_text.hpp"
#include "db/connection.hpp"
#include "db/values.hpp"

namespace vl {
struct Settings;
}

namespace vl::notifications::notices {

inline constexpr int kFormat = 1;
inline constexpr const char* kIndexName = "index.json";
inline constexpr const char* kSourcePrefix = "notice:";
inline constexpr std::chrono::milliseconds kTimeout{8000};
inline constexpr std::chrono::milliseconds kTotal{10000};
inline constexpr std::size_t kMaxBytes = 65536;
inline constexpr std::size_t kMaxNotices = 20;
inline constexpr std::size_t kMaxTitle = 60;
inline constexpr std::size_t kMaxBody = 400;
inline constexpr std::chrono::seconds kRefreshInterval{600};
// The edition a notice's `editions` names to reach this build.
inline constexpr std::string_view kEdition = "standard";

struct Notice {
  std::string id;
  db::NotificationLevel level = db::NotificationLevel::info;
  std::string title;
  std::string body;
  std::vector<std::string> editions;                         // empty: every edition
  std::string min_version, max_version, starts_at, ends_at;  // empty when absent
};

struct NoticeIndex {
  std::vector<Notice> notices;
  std::vector<std::string> revoked;  // notice ids withdrawn by the operator
};

// The rule an index broke; the message says it to the operator.
enum class NoticeRule {
  format,
  notices_list,
  notice_object,
  id,
  level,
  text_type,
  text_length,
  text_content,
  title_empty,
  editions,
  version,
  time_type,
  time_shape,
  duplicate_id,
  revoked_list,
  not_json,
  too_large,
};

struct NoticeError : std::runtime_error {
  NoticeError(NoticeRule rule_, const std::string& message)
      : std::runtime_error(message), rule(rule_) {}
  NoticeRule rule;
};

// Throw NoticeError on the first broken rule.
NoticeIndex parse_index(const contract::Json& raw);
Notice parse_notice(const contract::Json& raw);
// The index as text: size, UTF-8 and JSON first, then the rules.
NoticeIndex parse_index_text(std::string_view text);
// The normalised index, as the maintainer check prints it.
contract::Json index_json(const NoticeIndex& index);

// Whether the notice is for this edition and version at `now`: from startsAt inclusive until
// endsAt exclusive, a time without an offset being UTC.
bool applies(const Notice& notice, std::string_view edition, std::string_view version, SysTime now);
// Versions as tuples of whole numbers; negative when a is below b.
int compare_versions(std::string_view a, std::string_view b);

// Mirrors the notices into the list in one scope: notice rows no longer wanted and revoked ones
// go, each applying notice is added or updated. Returns how many apply.
std::int64_t apply(db::Db& db, const std::vector<Notice>& notices,
                   const std::vector<std::string>& revoked, std::string_view edition,
                   std::string_view version, SysTime now);

// Why a fetch gave up; logged as the reason.
enum class FetchFailure {
  unavailable,
  connection,
  timeout,
  redirect,
  status,
  too_large,
  not_json,
  invalid_index,
  unexpected,
};

struct NoticeOptions {
  std::string base_url;  // the release server's notices folder
  std::string edition{kEdition};
  std::string version;
  std::chrono::milliseconds timeout = kTimeout;
  // Tests only: trust this CA file for the release server instead of the system's store.
  std::filesystem::path test_ca_file;

  static NoticeOptions from(const Settings& s);
};

// One per process, made at start and handed to the start-up thread, the publish jobs and the
// routes: it holds the time of the last fetch.
class Notices {
 public:
  explicit Notices(NoticeOptions options);
  Notices(const Notices&) = delete;
  Notices& operator=(const Notices&) = delete;

  const NoticeOptions& options() const { return options_; }
  // `fetch` unless one started less than ten minutes ago on the monotonic clock; the first call
  // always fetches. Never throws.
  std::optional<std::int64_t> refresh(db::Db& db);
  // `refresh` with the fetch made by `run` (another process of the engine, say): nothing when
  // the interval held it off, else what `run` returned (false: it could not fetch at all).
  std::optional<bool> refresh_elsewhere(const std::function<bool()>& run);
  // How many notices apply, or nothing when none were fetched. Never throws.
  std::optional<std::int64_t> fetch(db::Db& db);
  std::optional<std::int64_t> fetch(db::Db& db, const std::string& base_url);

 private:
  // Whether a fetch may start now; if so, now becomes the time of the last one.
  bool take_turn();

  NoticeOptions options_;
  std::mutex refresh_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_fetch_;
};

// The maintainer's check of a notices file: `--check <file>` prints the normalised index and
// returns 0; a wrong file 1, wrong arguments 2.
int run_check_command(const std::vector<std::string>& args, std::string& out, std::string& err);

}  // namespace vl::notifications::notices

VL_ENUM_TEXT(vl::notifications::notices::FetchFailure,
             {vl::notifications::notices::FetchFailure::unavailable, "unavailable"},
             {vl::notifications::notices::FetchFailure::connection, "connection"},
             {vl::notifications::notices::FetchFailure::timeout, "timeout"},
             {vl::notifications::notices::FetchFailure::redirect, "redirect"},
             {vl::notifications::notices::FetchFailure::status, "status"},
             {vl::notifications::notices::FetchFailure::too_large, "too_large"},
             {vl::notifications::notices::FetchFailure::not_json, "not_json"},
             {vl::notifications::notices::FetchFailure::invalid_index, "invalid_index"},
             {vl::notifications::notices::FetchFailure::unexpected, "unexpected"});
