#pragma once
// The folder store: one row per blog folder (one post's photos, keyword and finishing choices).
// Rows are never deleted; hiding only takes a folder out of the lists.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/folders.hpp"
#include "db/connection.hpp"
#include "db/values.hpp"

namespace vl::db::repo {

// What the pipeline and its neighbours read of a folder.
struct FolderRow {
  std::string id;
  std::string dir_name;
  std::string base_name;
  std::string keyword;
  FolderStatus status = FolderStatus::detected;
  std::string fingerprint;
  std::int64_t stable_hits = 0;
  std::optional<std::string> post_id;
  PublishMode mode = PublishMode::publish;
  PostVisibility visibility = PostVisibility::private_;
  std::optional<std::string> publish_at;
  std::optional<std::int64_t> draft_index;
  std::optional<std::string> draft_title;
  std::optional<std::string> draft_saved_at;
  std::optional<std::string> draft_log_no;
  std::vector<std::string> headings;
  std::string place_id;
  std::optional<FolderSource> source;
  std::string facts_memo;
  std::string title;
  bool with_business = false;
  bool use_reference = true;
  std::vector<std::string> reference_ids;
  std::optional<std::string> photos_cleared_at;
  std::optional<std::string> draft_digest;
  std::optional<std::string> own_draft_log_no;
  std::optional<contract::SponsorInfo> sponsor;
};

// A folder as intake records it.
struct NewFolder {
  std::optional<std::string> id;  // a new "fld" id when absent
  std::string dir_name;           // the id when empty
  std::string base_name;          // the id when empty
  std::string keyword;
  std::int64_t photo_count = 0;
  std::int64_t unsupported_count = 0;
  std::string fingerprint;
  PublishMode mode = PublishMode::publish;
  PostVisibility visibility = PostVisibility::private_;
  std::optional<std::string> publish_at;
  std::vector<std::string> headings;
  std::string place_id;
  std::optional<FolderSource> source;
  std::string facts_memo;
  std::string title;
  bool with_business = false;
  bool use_reference = true;
  std::vector<std::string> reference_ids;
  std::optional<contract::SponsorInfo> sponsor;
};

namespace folders {

// Inserts a detected folder with no stable hits, stamped now, and returns its id. Headings and
// reference ids keep their trimmed non-empty items, the place id is trimmed and the title's white
// space folded.
std::string insert(Db& db, const NewFolder& folder);

std::optional<FolderRow> get_row(Db& db, std::string_view id);
std::optional<contract::FolderSummary> get_summary(Db& db, std::string_view id);
std::optional<contract::FolderDetail> get_detail(Db& db, std::string_view id);
// Folders that are not hidden, of one status when given, newest first; `total` counts the same
// filter.
contract::Page<contract::FolderSummary> list_page(Db& db,
                                                  std::optional<FolderStatus> status = std::nullopt,
                                                  std::int64_t limit = 100,
                                                  std::int64_t offset = 0);

// Sets the status and the error (cleared when none is given); a published folder is stamped.
void set_status(Db& db, std::string_view id, FolderStatus status,
                const std::optional<std::string>& error = std::nullopt);
// Back to ready, unless the folder is published, working or ready already; whether it moved.
bool force_ready(Db& db, std::string_view id);
// The commands' claims, each one conditional statement so that two quick clicks cannot both pass;
// whether the folder moved. Start: to ready from anything but published or working (the caller
// holds the folder's run, so a ready folder left by a crash may start again). Publish: review or
// failed to working, in one transaction with the finish it is published with.
bool claim_start(Db& db, std::string_view id);
bool claim_publish(Db& db, std::string_view id, PublishMode mode, PostVisibility visibility,
                   const std::optional<std::string>& publish_at);
// Back to ready for a rewrite, only while the photos are still there and no run has the folder;
// whether it moved. One statement, so that freeing storage cannot slip in between the check and
// the change.
bool begin_rewrite(Db& db, std::string_view id);
void set_finish(Db& db, std::string_view id, PublishMode mode, PostVisibility visibility,
                const std::optional<std::string>& publish_at);
// Whether the folder was visible until now; a folder in work (working or ready) is not hidden.
bool hide(Db& db, std::string_view id);
void link_post(Db& db, std::string_view id, std::string_view post_id);
std::optional<FolderRow> find_by_post_id(Db& db, std::string_view post_id);
// The most recently updated folder with these photos, hidden ones included; none for "".
std::optional<FolderRow> find_by_fingerprint(Db& db, std::string_view fingerprint);
// Folders in work, oldest update first.
std::vector<FolderRow> list_working(Db& db);
// Binds the folder to an existing Naver draft; an empty post number is stored as null.
void bind_draft(Db& db, std::string_view id, std::int64_t index, std::string_view title,
                std::string_view saved_at, std::string_view log_no);
// Empty values are stored as null.
void set_draft_trace(Db& db, std::string_view id, std::string_view digest,
                     std::string_view own_log_no);
void set_sponsor(Db& db, std::string_view id, const std::optional<contract::SponsorInfo>& info);

// Every "(2·6·10·9번)" group of a message with its photo numbers in ascending order, as the owner
// reads them; the rest of the text as it is.
std::string sort_photo_numbers(std::string_view message);

}  // namespace folders
}  // namespace vl::db::repo
