/*
 * Stores blog folders and moves them through their statuses. Rows are read in two shapes: to_row
 * for the full working record, and to_summary for lists, which needs the extra columns of
 * kSummaryColumns. Status changes that depend on the current status put that condition into the
 * UPDATE itself and report through the number of changed rows whether they took effect, so no
 * separate read can go stale in between. set_status is the exception and writes without a
 * condition. Hidden folders stay in the table; only the list query here leaves them out.
 */
#include "db/repo/folders.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "contracts/base.hpp"
#include "core/ids.hpp"
#include "core/log.hpp"
#include "core/time.hpp"
#include "db/repo/folder_photos.hpp"
#include "db/repo/list_paging.hpp"
#include "db/repo/place_snapshots.hpp"
#include "db/repo/text_lists.hpp"
#include "db/transaction.hpp"
#include "text/join.hpp"
#include "text/regex.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::db::repo::folders {

namespace {

constexpr log::Logger folders_log("vellora.folders");

using Json = nlohmann::ordered_json;

// The columns a folder summary shows, with the failed gates of the folder's post and its photos
// still in use; `f` is the folder.
constexpr std::string_view kSummaryColumns =
    "SELECT f.id, f.dir_name, f.base_name, f.keyword, f.status, f.photo_count, "
    "f.unsupported_count, f.publish_mode, f.publish_visibility, f.publish_at, f.source, "
    "f.post_id, f.error, f.first_seen_at, f.updated_at, f.published_at, f.photos_cleared_at, "
    "f.draft_index, (SELECT COUNT(*) FROM blog_folder_photos p WHERE p.folder_id = f.id AND "
    "p.dropped_reason IS NULL) AS used_photo_count, (SELECT group_concat(g.gate) FROM post_gates g "
    "WHERE g.post_id = f.post_id AND g.passed = 0) AS failed_gates ";

template <TextEnum E>
E stored_enum(const Row& row, std::string_view column) {
  const auto text = row.get<std::string>(column);
  if (auto v = from_text<E>(text)) return *v;
  // The CHECK constraints make this a schema that no longer matches the code.
  throw std::runtime_error("blog_folders." + std::string(column) +
                           " holds an unknown value: " + text);
}

std::string text_or_empty(const Row& row, std::string_view column) {
  return row.get<std::optional<std::string>>(column).value_or("");
}

// insert writes an empty text when there is no source, so empty and NULL both have to read as none
// before the strict enum lookup, which would throw on them.
std::optional<FolderSource> stored_source(const Row& row) {
  const std::string text = text_or_empty(row, "source");
  if (text.empty()) return std::nullopt;
  return stored_enum<FolderSource>(row, "source");
}

// Trimmed non-empty texts of a stored JSON array; anything unreadable gives an empty list.
std::vector<std::string> text_list(const Row& row, std::string_view column) {
  return cleaned(read_text_list(row.get<std::optional<std::string>>(column).value_or("")));
}

// Lists are cleaned on writing and again on reading, so blank entries never reach a caller, even
// from a row written in another way.
std::string json_text_list(const std::vector<std::string>& items) {
  return write_text_list(cleaned(items));
}

// The log entry reads the id column, so any query whose rows come here must select id as well as
// sponsor.
std::optional<contract::SponsorInfo> stored_sponsor(const Row& row) {
  const auto stored = row.get<std::optional<std::string>>("sponsor");
  if (!stored) return std::nullopt;
  try {
    return contract::parse_body<contract::SponsorInfo>(*stored);
  } catch (const std::exception& e) {
    // Read as none so the folder still works, but the loss must show in the log.
    folders_log.error("협찬 정보를 읽지 못했다", {{"folder_id", row.get<std::string>("id")},
                                                  {"error", text::cp_cut(e.what(), 200)}});
    return std::nullopt;
  }
}

// Expects every column of blog_folders, hence the SELECT * in its callers. An unknown status,
// mode, visibility or source throws, while unreadable lists and sponsor data only come back empty.
FolderRow to_row(const Row& row) {
  FolderRow r;
  r.id = row.get<std::string>("id");
  r.dir_name = row.get<std::string>("dir_name");
  r.base_name = row.get<std::string>("base_name");
  r.keyword = row.get<std::string>("keyword");
  r.status = stored_enum<FolderStatus>(row, "status");
  r.fingerprint = row.get<std::string>("fingerprint");
  r.stable_hits = row.get<std::int64_t>("stable_hits");
  r.post_id = row.get<std::optional<std::string>>("post_id");
  r.mode = stored_enum<PublishMode>(row, "publish_mode");
  r.visibility = stored_enum<PostVisibility>(row, "publish_visibility");
  r.publish_at = row.get<std::optional<std::string>>("publish_at");
  r.draft_index = row.get<std::optional<std::int64_t>>("draft_index");
  r.draft_title = row.get<std::optional<std::string>>("draft_title");
  r.draft_saved_at = row.get<std::optional<std::string>>("draft_saved_at");
  r.draft_log_no = row.get<std::optional<std::string>>("draft_log_no");
  r.headings = text_list(row, "headings");
  r.place_id = text_or_empty(row, "place_id");
  r.source = stored_source(row);
  r.facts_memo = text_or_empty(row, "facts_memo");
  r.title = text_or_empty(row, "title");
  r.with_business = row.get<bool>("with_business");
  r.use_reference = row.get<bool>("use_reference");
  r.reference_ids = text_list(row, "reference_ids");
  r.photos_cleared_at = row.get<std::optional<std::string>>("photos_cleared_at");
  r.draft_digest = row.get<std::optional<std::string>>("draft_digest");
  r.own_draft_log_no = row.get<std::optional<std::string>>("own_draft_log_no");
  r.sponsor = stored_sponsor(row);
  return r;
}

// Failed gates in the gate list's own order; a gate id the code does not know is left out.
std::vector<GateId> failed_gates(const Row& row) {
  std::vector<GateId> out;
  // group_concat gives NULL when no gate failed or the folder has no post; both read as an empty
  // text and skip the loop.
  const std::string listed = text_or_empty(row, "failed_gates");
  std::size_t start = 0;
  while (start < listed.size()) {
    std::size_t end = listed.find(',', start);
    if (end == std::string::npos) end = listed.size();
    if (auto gate = from_text<GateId>(std::string_view(listed).substr(start, end - start))) {
      out.push_back(*gate);
    }
    // Stepping past the comma also ends the loop: for "a,b" the starts are 0 and 2, then end is 3
    // and start becomes 4, beyond the size.
    start = end + 1;
  }
  // group_concat has no fixed order, and unique removes only neighbours, so the sort must come
  // first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

contract::FolderSummary to_summary(const Row& row) {
  contract::FolderSummary s;
  s.folder_id = row.get<std::string>("id");
  s.dir_name = row.get<std::string>("dir_name");
  s.base_name = row.get<std::string>("base_name");
  s.keyword = row.get<std::string>("keyword");
  s.status = stored_enum<FolderStatus>(row, "status");
  s.photo_count = row.get<std::int64_t>("photo_count");
  s.unsupported_count = row.get<std::int64_t>("unsupported_count");
  s.mode = stored_enum<PublishMode>(row, "publish_mode");
  s.visibility = stored_enum<PostVisibility>(row, "publish_visibility");
  s.publish_at = row.get<std::optional<std::string>>("publish_at");
  // Passed on as plain text without an enum check, so unlike to_row a summary does not throw on an
  // unknown source.
  s.source = text_or_empty(row, "source");
  s.public_blocked = failed_gates(row);
  // The verification gates: a post whose facts may be wrong goes out in no form.
  for (GateId gate : s.public_blocked) {
    if (gate == GateId::facts) s.unverified.push_back(gate);
  }
  s.used_photo_count = row.get<std::int64_t>("used_photo_count");
  s.post_id = row.get<std::optional<std::string>>("post_id");
  if (auto error = row.get<std::optional<std::string>>("error")) {
    // Sorted only for display; the stored message keeps its order.
    s.error = sort_photo_numbers(*error);
  }
  s.first_seen_at = row.get<std::string>("first_seen_at");
  s.updated_at = row.get<std::string>("updated_at");
  s.published_at = row.get<std::optional<std::string>>("published_at");
  s.photos_cleared_at = row.get<std::optional<std::string>>("photos_cleared_at");
  // Tests for NULL and not for the value, so a draft at index 0 counts too.
  s.from_draft = !row.is_null("draft_index");
  return s;
}

std::optional<FolderRow> one_row(Db& db, std::string_view sql, Params params) {
  const auto row = db.query_one(sql, params);
  if (!row) return std::nullopt;
  return to_row(*row);
}

std::optional<std::string> none_if_empty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// Numbers as numbers, however long: by length once leading zeros are gone, then digit by digit.
bool numerically_less(std::string_view a, std::string_view b) {
  // Leading zeros would spoil the comparison by length: "007" becomes "7" and is less than "10"
  // because it is shorter. "000" becomes empty and sorts before any other number. No conversion to
  // an integer takes place, so long digit runs cannot overflow.
  const auto significant = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  const std::string_view x = significant(a), y = significant(b);
  if (x.size() != y.size()) return x.size() < y.size();
  return x < y;
}

}  // namespace

// Sorts the numbers inside each group of the form "(10·2·1번)", giving "(1·2·10번)". The text around
// the groups and brackets of any other form stay as they are.
std::string sort_photo_numbers(std::string_view message) {
  static const text::Regex group(R"(\(([0-9]+(?:·[0-9]+)*)번\))");
  return group.replace_all(message, [](const text::Match& m) {
    constexpr std::string_view kDot = "·";
    std::vector<std::string_view> numbers;
    std::string_view rest = m.text(1);
    for (std::size_t at = rest.find(kDot); at != std::string_view::npos; at = rest.find(kDot)) {
      numbers.push_back(rest.substr(0, at));
      // The dot takes more than one byte in UTF-8, so its size in bytes is removed and not a
      // single character.
      rest.remove_prefix(at + kDot.size());
    }
    // The last number has no dot behind it and is left over from the loop; for "(3번)" it is the
    // only one.
    numbers.push_back(rest);
    // "07" and "7" compare as equal, so the stable sort keeps them in the order of the message.
    std::stable_sort(numbers.begin(), numbers.end(), numerically_less);
    return "(" + text::join(numbers, kDot) + "번)";
  });
}

// A new folder starts as detected with no stable hits. stable_hits is the literal 0 in the SQL, so
// 24 columns take 23 bound values; keep both lists in step when adding a column. An empty dir_name
// or base_name falls back to the id.
std::string insert(Db& db, const NewFolder& f) {
  const std::string id = f.id ? *f.id : new_id("fld");
  // Taken once, so first_seen_at, scanned_at and updated_at of a new row are equal.
  const std::string now = utc_now();
  std::optional<std::string> sponsor;
  if (f.sponsor) sponsor = contract::write_body(*f.sponsor);
  db.exec(
      "INSERT INTO blog_folders (id, dir_name, base_name, keyword, status, photo_count, "
      "unsupported_count, fingerprint, stable_hits, publish_mode, publish_visibility, publish_at, "
      "headings, place_id, source, facts_memo, title, with_business, use_reference, "
      "reference_ids, sponsor, first_seen_at, scanned_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, "
      "?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id,
       f.dir_name.empty() ? id : f.dir_name,
       f.base_name.empty() ? id : f.base_name,
       f.keyword,
       to_text(FolderStatus::detected),
       f.photo_count,
       f.unsupported_count,
       f.fingerprint,
       to_text(f.mode),
       to_text(f.visibility),
       f.publish_at,
       json_text_list(f.headings),
       text::trim(f.place_id),
       f.source ? to_text(*f.source) : std::string_view(),
       f.facts_memo,
       text::collapse_space(f.title),
       f.with_business,
       f.use_reference,
       json_text_list(f.reference_ids),
       sponsor,
       now,
       now,
       now});
  return id;
}

// Finds hidden folders too, as does get_summary; only the list filters on hidden_at.
std::optional<FolderRow> get_row(Db& db, std::string_view id) {
  return one_row(db, "SELECT * FROM blog_folders WHERE id = ?", {id});
}

std::optional<contract::FolderSummary> get_summary(Db& db, std::string_view id) {
  const auto row =
      db.query_one(std::string(kSummaryColumns) + "FROM blog_folders f WHERE f.id = ?", {id});
  if (!row) return std::nullopt;
  return to_summary(*row);
}

std::optional<contract::FolderDetail> get_detail(Db& db, std::string_view id) {
  auto summary = get_summary(db, id);
  if (!summary) return std::nullopt;
  contract::FolderDetail d;
  // Fills only the summary part of the detail; photos and place come from their own tables below.
  // The photos include the dropped ones, so there can be more of them than used_photo_count says.
  static_cast<contract::FolderSummary&>(d) = std::move(*summary);
  d.photos = folder_photos::list_all(db, id);
  d.place = place_snapshots::get(db, id);
  return d;
}

contract::Page<contract::FolderSummary> list_page(Db& db, std::optional<FolderStatus> status,
                                                  std::int64_t limit, std::int64_t offset) {
  contract::Page<contract::FolderSummary> page;
  std::optional<std::string_view> status_text;
  if (status) status_text = to_text(*status);
  // The total comes first because the window is worked out from it.
  page.total = paging::kept_total(db, "folders", status_text);
  const auto w = paging::window(page.total, limit, offset);
  // An empty window still returns the total, so the caller can tell a page without items from an
  // empty list.
  if (w.limit == 0) return page;
  // The page's ids come from the list's index alone; only its rows are read and given their
  // photo counts and gates.
  const std::string direction = w.from_oldest ? "ASC" : "DESC";
  // Rows near the end can be reached from the oldest side: the last ten of 100 folders, newest
  // first, are the first ten in ascending order, which saves skipping 90. The id settles ties
  // between equal times, so both directions cut the same sequence.
  const std::string ids = "SELECT id FROM blog_folders WHERE hidden_at IS NULL " +
                          std::string(status ? "AND status = ? " : "") + "ORDER BY first_seen_at " +
                          direction + ", id " + direction + " LIMIT ? OFFSET ?";
  // The outer ORDER BY is always newest first, whichever way the ids were gathered. In SQLite,
  // CROSS JOIN keeps the join order, so the small set of ids drives the lookup of the rows.
  const std::string sql = std::string(kSummaryColumns) + "FROM (" + ids +
                          ") AS page CROSS JOIN blog_folders f ON f.id = page.id ORDER BY "
                          "f.first_seen_at DESC, f.id DESC";
  std::vector<Value> params;
  // Bound first because its placeholder comes before LIMIT and OFFSET, and only when the SQL has
  // the status condition.
  if (status_text) params.emplace_back(*status_text);
  params.emplace_back(w.limit);
  params.emplace_back(w.offset);
  const auto rows = db.query(sql, params);
  page.items.reserve(rows.size());
  for (const Row& row : rows) page.items.push_back(to_summary(row));
  return page;
}

// Leaves it to the caller to know that the change is allowed. An absent error clears the earlier
// message. published_at is stamped only on a change to published; later changes keep the old time.
void set_status(Db& db, std::string_view id, FolderStatus status,
                const std::optional<std::string>& error) {
  const std::string now = utc_now();
  db.exec(
      "UPDATE blog_folders SET status = ?, error = ?, updated_at = ?, published_at = CASE WHEN ? "
      "THEN ? ELSE published_at END WHERE id = ?",
      {to_text(status), error, now, status == FolderStatus::published, now, id});
}

// Returns false for a folder that is already ready, so of two calls in a row only the first gets
// true. Published, working and unknown folders also give false.
bool force_ready(Db& db, std::string_view id) {
  return db.exec(
             "UPDATE blog_folders SET status = 'ready', error = NULL, stable_hits = 0, "
             "updated_at = ? WHERE id = ? AND status NOT IN ('published', 'working', 'ready')",
             {utc_now(), id}) > 0;
}

// Differs from force_ready in accepting a folder that is already ready, so true means the folder
// may start, not that its status changed.
bool claim_start(Db& db, std::string_view id) {
  return db.exec(
             "UPDATE blog_folders SET status = 'ready', error = NULL, stable_hits = 0, "
             "updated_at = ? WHERE id = ? AND status NOT IN ('published', 'working')",
             {utc_now(), id}) > 0;
}

bool claim_publish(Db& db, std::string_view id, PublishMode mode, PostVisibility visibility,
                   const std::optional<std::string>& publish_at) {
  // A claim whose finish failed to go in would leave the folder working with no run behind it.
  Transaction tx(db);
  // Only review and failed can be claimed. Once one caller has set working, the condition no
  // longer holds, so a second claim gets false and must not publish.
  const bool claimed =
      db.exec(
          "UPDATE blog_folders SET status = 'working', error = NULL, updated_at = ? WHERE id = ? "
          "AND status IN ('review', 'failed')",
          {utc_now(), id}) > 0;
  // Joined to the claim because a refused caller must not change how the folder is published by
  // the run that holds it.
  if (claimed) set_finish(db, id, mode, visibility, publish_at);
  tx.commit();
  return claimed;
}

// Published folders may be rewritten, unlike in force_ready and claim_start, but not once
// photos_cleared_at is set. The earlier published_at stays in the row.
bool begin_rewrite(Db& db, std::string_view id) {
  return db.exec(
             "UPDATE blog_folders SET status = 'ready', error = NULL, updated_at = ? WHERE id = ? "
             "AND photos_cleared_at IS NULL AND status NOT IN ('working', 'ready')",
             {utc_now(), id}) > 0;
}

// Writes all three settings each time, so an absent publish_at removes an earlier one. The status
// is not checked here; claim_publish does that before it calls this.
void set_finish(Db& db, std::string_view id, PublishMode mode, PostVisibility visibility,
                const std::optional<std::string>& publish_at) {
  db.exec(
      "UPDATE blog_folders SET publish_mode = ?, publish_visibility = ?, publish_at = ? WHERE "
      "id = ?",
      {to_text(mode), to_text(visibility), publish_at, id});
}

// A folder that is ready or working cannot be hidden. A second call returns false and keeps the
// first hidden_at.
bool hide(Db& db, std::string_view id) {
  const std::string now = utc_now();
  return db.exec(
             "UPDATE blog_folders SET hidden_at = ?, updated_at = ? WHERE id = ? AND hidden_at "
             "IS NULL AND status NOT IN ('working', 'ready')",
             {now, now, id}) > 0;
}

// Does not touch updated_at, so linking alone does not change which folder find_by_post_id
// prefers.
void link_post(Db& db, std::string_view id, std::string_view post_id) {
  db.exec("UPDATE blog_folders SET post_id = ? WHERE id = ?", {post_id, id});
}

// Several folders may point to one post; the one updated last wins, and the id decides between
// equal times.
std::optional<FolderRow> find_by_post_id(Db& db, std::string_view post_id) {
  return one_row(db,
                 "SELECT * FROM blog_folders WHERE post_id = ? ORDER BY updated_at DESC, id DESC "
                 "LIMIT 1",
                 {post_id});
}

std::optional<FolderRow> find_by_fingerprint(Db& db, std::string_view fingerprint) {
  // Folders can be stored with an empty fingerprint, and a search for it would return one of them
  // as a false match.
  if (fingerprint.empty()) return std::nullopt;
  return one_row(db,
                 "SELECT * FROM blog_folders WHERE fingerprint = ? ORDER BY updated_at DESC, id "
                 "DESC LIMIT 1",
                 {fingerprint});
}

// Longest unchanged first. One row with an unknown enum text makes the whole call throw.
std::vector<FolderRow> list_working(Db& db) {
  std::vector<FolderRow> out;
  for (const Row& row :
       db.query("SELECT * FROM blog_folders WHERE status = 'working' ORDER BY updated_at, id")) {
    out.push_back(to_row(row));
  }
  return out;
}

// Once an index is set, to_summary reports the folder as coming from a draft. An empty log_no is
// stored as NULL, so it reads back as absent.
void bind_draft(Db& db, std::string_view id, std::int64_t index, std::string_view title,
                std::string_view saved_at, std::string_view log_no) {
  db.exec(
      "UPDATE blog_folders SET draft_index = ?, draft_title = ?, draft_saved_at = ?, "
      "draft_log_no = ? WHERE id = ?",
      {index, title, saved_at, none_if_empty(log_no), id});
}

// Both values are written on each call, so passing an empty one erases what was stored; hand over
// the old value to keep it.
void set_draft_trace(Db& db, std::string_view id, std::string_view digest,
                     std::string_view own_log_no) {
  db.exec("UPDATE blog_folders SET draft_digest = ?, own_draft_log_no = ? WHERE id = ?",
          {none_if_empty(digest), none_if_empty(own_log_no), id});
}

// An absent info stores NULL, which stored_sponsor reads as none without logging an error.
void set_sponsor(Db& db, std::string_view id, const std::optional<contract::SponsorInfo>& info) {
  std::optional<std::string> stored;
  if (info) stored = contract::write_body(*info);
  db.exec("UPDATE blog_folders SET sponsor = ? WHERE id = ?", {stored, id});
}

}  // namespace vl::db::repo::folders
