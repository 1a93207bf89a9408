/*
 * Maps posts and their versions between SQL rows and the types the callers use. Single posts and
 * list rows both pass through to_summary, so the two column lists have to supply the names it
 * reads, the computed cost_usd among them. A status change goes through set_status, which turns
 * the may_move table into a condition of its UPDATE; mark_published skips that check. Finished
 * content goes through set_content, which changes the row and calls add_version in one
 * transaction, and update builds on it for the owner's edits. JSON columns that don't parse read
 * back as empty rather than failing.
 */
#include "db/repo/posts.hpp"

#include <nlohmann/json.hpp>

#include <limits>
#include <stdexcept>

#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/repo/ai_usage.hpp"
#include "db/repo/list_paging.hpp"
#include "db/repo/post_gates.hpp"
#include "db/repo/text_lists.hpp"
#include "db/transaction.hpp"
#include "text/space.hpp"

namespace vl::db::repo::posts {

namespace {

using Json = nlohmann::ordered_json;

// Ends after the FROM clause with a blank, so callers append their own WHERE on the alias p.
// COALESCE turns the NULL that SUM gives for a post without usage rows into 0.0, which to_summary
// reads as a double.
std::string post_summary_select() {
  return "SELECT p.*, (SELECT COALESCE(SUM(" + ai_usage::billed_sql("u") +
         "), 0.0) FROM token_usage u WHERE u.post_id = p.id) AS cost_usd FROM posts p ";
}

// What a list row shows, without the body, tags or outline.
std::string post_list_columns() {
  // Names each column to_summary reads, so a field added there must be added here too. It stops
  // before FROM because list_page joins posts to its own subquery.
  return "SELECT p.id, p.title, p.topic, p.post_type, p.status, p.created_at, p.updated_at, "
         "p.published_url, (SELECT COALESCE(SUM(" +
         ai_usage::billed_sql("u") +
         "), 0.0) FROM token_usage u WHERE u.post_id = p.id) AS cost_usd ";
}

// Throws where stored_type falls back, so one such row also ends a whole list_page call.
PostStatus stored_status(const Row& row) {
  const auto text = row.get<std::string>("status");
  if (auto v = from_text<PostStatus>(text)) return *v;
  // The CHECK constraint makes this a schema that no longer matches the code.
  throw std::runtime_error("posts.status holds an unknown value: " + text);
}

// Not CHECKed by the database: a type this build does not know reads as the plainest one.
PostType stored_type(const Row& row) {
  return from_text<PostType>(row.get<std::string>("post_type")).value_or(PostType::info);
}

contract::PostSummary to_summary(const Row& row) {
  contract::PostSummary s;
  s.post_id = row.get<std::string>("id");
  s.title = row.get<std::string>("title");
  s.topic = row.get<std::string>("topic");
  s.post_type = stored_type(row);
  s.status = stored_status(row);
  s.created_at = row.get<std::string>("created_at");
  s.updated_at = row.get<std::string>("updated_at");
  s.cost_usd = row.get<double>("cost_usd");
  s.published_url = row.get<std::optional<std::string>>("published_url");
  return s;
}

// Accepts whole numbers from 0 to the largest int64 and treats anything else as absent: 1500 is
// kept, while -1, 2.5 and the text "1500" give nullopt.
std::optional<std::int64_t> count_member(const Json& j, const char* key) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  // The JSON library parses non-negative integers as unsigned, so the upper bound is checked
  // before the cast. 9223372036854775808, one above the int64 maximum, would otherwise come out
  // negative.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return v;
}

// The statuses a post may be in when it moves to `to`, and `to` itself.
std::vector<Value> sources_of(PostStatus to) {
  // Starting with `to` lets set_status match a post that is already there, and keeps its IN list
  // from being empty. For failed the result is failed plus outlining, writing and gating; for
  // queued it is queued alone.
  std::vector<Value> out{to_text(to)};
  for (const auto& [from, text] : EnumText<PostStatus>::values) {
    if (from != to && may_move(from, to)) out.emplace_back(text);
  }
  return out;
}

}  // namespace

// Keyed by target: each case names the statuses that may lead there. The usual path is queued,
// outlining, writing, gating, needs_review, approved, published. No case accepts failed or
// published as a source, so may_move offers no way out of either. Staying in the same status is
// not a move here; sources_of adds that case itself.
bool may_move(PostStatus from, PostStatus to) {
  using S = PostStatus;
  switch (to) {
    case S::outlining:
      return from == S::queued;
    case S::writing:
      return from == S::outlining;
    case S::gating:
      return from == S::writing;
    case S::needs_review:
      return from == S::gating;
    case S::failed:
      return from == S::outlining || from == S::writing || from == S::gating;
    case S::approved:
      // A queued post may go straight to approved, passing over the drafting and gating stages.
      return from == S::needs_review || from == S::queued;
    case S::published:
      return from == S::approved;
    // create writes queued directly into the new row, so no move has to lead to it.
    case S::queued:
    case S::publishing:
      return false;
  }
  // Reached only by a value outside the enumerators. With no default in the switch, compilers can
  // warn when a new status lacks a case.
  return false;
}

contract::PostSummary create(Db& db, const contract::CreatePostRequest& request) {
  const std::string id = new_id("pos");
  // Taken once so that created_at and updated_at of a new post are equal.
  const std::string now = utc_now();
  // Title, markdown, tags, outline and error are not listed, so they start with the defaults of
  // the schema. Absent keywords or document ids are stored as an empty list.
  db.exec(
      "INSERT INTO posts (id, topic, keywords, document_ids, profile_id, post_type, status, "
      "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {id, request.topic,
       write_text_list(cleaned(request.keywords.value_or(std::vector<std::string>{}))),
       write_text_list(cleaned(request.document_ids.value_or(std::vector<std::string>{}))),
       request.profile_id, to_text(request.post_type), to_text(PostStatus::queued), now, now});
  // Read back instead of built from the request, so the summary holds the column defaults as the
  // database applied them.
  auto summary = get_summary(db, id);
  if (!summary) throw std::runtime_error("방금 만든 글을 다시 읽지 못했다: " + id);
  // The returned expression is the optional's content, not a local variable, so without std::move
  // it would be copied.
  return std::move(*summary);
}

std::optional<contract::PostSummary> get_summary(Db& db, std::string_view id) {
  const auto row = db.query_one(post_summary_select() + "WHERE p.id = ?", {id});
  if (!row) return std::nullopt;
  return to_summary(*row);
}

std::optional<contract::PostDetail> get_detail(Db& db, std::string_view id) {
  const auto row = db.query_one(post_summary_select() + "WHERE p.id = ?", {id});
  if (!row) return std::nullopt;
  contract::PostDetail d;
  // Assigns only the summary part of the detail; the members PostDetail adds are filled below from
  // the same row and from the other stores.
  static_cast<contract::PostSummary&>(d) = to_summary(*row);
  d.markdown = row->get<std::string>("markdown");
  d.tags = read_text_list(row->get<std::string>("tags"));
  d.citations = evidence::list_citations(db, id);
  for (auto& gate : evidence::list_gates(db, id)) d.gates.push_back(std::move(gate.result));
  for (const auto& cost : ai_usage::list_for_post(db, id)) {
    d.usage.push_back({cost.model, cost.input_tokens, cost.output_tokens, cost.cost_usd});
  }
  d.error = row->get<std::optional<std::string>>("error");
  return d;
}

// Returns the lists as create stored them, trimmed and without blank items, so they can differ
// from what the request held.
std::optional<PostInputs> get_inputs(Db& db, std::string_view id) {
  const auto row = db.query_one(
      "SELECT id, topic, keywords, document_ids, profile_id, post_type FROM posts WHERE id = ?",
      {id});
  if (!row) return std::nullopt;
  PostInputs in;
  in.post_id = row->get<std::string>("id");
  in.topic = row->get<std::string>("topic");
  in.keywords = read_text_list(row->get<std::string>("keywords"));
  in.document_ids = read_text_list(row->get<std::string>("document_ids"));
  in.profile_id = row->get<std::optional<std::string>>("profile_id");
  in.post_type = stored_type(*row);
  return in;
}

std::optional<PostStatus> get_status(Db& db, std::string_view id) {
  const auto row = db.query_one("SELECT status FROM posts WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return stored_status(*row);
}

// Lists the two finished states rather than the running ones, so a job in any other status,
// including one added later, counts as still publishing.
bool publishing(Db& db, std::string_view id) {
  return db.scalar<std::int64_t>(
             "SELECT COUNT(*) FROM publish_jobs WHERE post_id = ? AND status NOT IN (?, ?)",
             {id, to_text(PublishJobStatus::succeeded), to_text(PublishJobStatus::failed)}) > 0;
}

std::optional<PostBody> get_body(Db& db, std::string_view id) {
  const auto row = db.query_one("SELECT id, title, markdown FROM posts WHERE id = ?", {id});
  if (!row) return std::nullopt;
  return PostBody{row->get<std::string>("id"), row->get<std::string>("title"),
                  row->get<std::string>("markdown")};
}

contract::Page<contract::PostSummary> list_page(Db& db, std::optional<PostStatus> status,
                                                std::int64_t limit, std::int64_t offset) {
  contract::Page<contract::PostSummary> page;
  std::optional<std::string_view> status_text;
  if (status) status_text = to_text(*status);
  // Must count with the same filter as the id query below, because the window is worked out from
  // this total.
  page.total = paging::kept_total(db, "posts", status_text);
  const auto w = paging::window(page.total, limit, offset);
  // Nothing to fetch for this window: the page goes back with its total and no items.
  if (w.limit == 0) return page;
  // Posts of a hidden folder are out of the lists (folder_hidden); a post without a folder is
  // always in. The page's ids come from the list's index alone, and only its rows are read.
  const std::string direction = w.from_oldest ? "ASC" : "DESC";
  // The subquery may walk from whichever end the window chose. Of 1000 posts, rows 901 to 950
  // newest first are rows 51 to 100 from the oldest, so the ascending walk skips 50 instead of
  // 900. The id breaks ties between equal created_at values; without it the two directions would
  // not mirror each other and a post could show on two pages.
  const std::string ids = "SELECT id FROM posts WHERE folder_hidden = 0 " +
                          std::string(status ? "AND status = ? " : "") + "ORDER BY created_at " +
                          direction + ", id " + direction + " LIMIT ? OFFSET ?";
  // SQLite does not reorder the tables of a CROSS JOIN, so the few ids of the page drive the
  // lookup into posts. The outer ORDER BY puts the rows newest first again after an ascending
  // walk.
  const std::string sql = post_list_columns() + "FROM (" + ids +
                          ") AS page CROSS JOIN posts p ON p.id = page.id ORDER BY p.created_at "
                          "DESC, p.id DESC";
  // Bound by position: the status, present only when the SQL has its placeholder, then limit and
  // offset.
  std::vector<Value> params;
  if (status_text) params.emplace_back(*status_text);
  params.emplace_back(w.limit);
  params.emplace_back(w.offset);
  const auto rows = db.query(sql, params);
  page.items.reserve(rows.size());
  for (const Row& row : rows) page.items.push_back(to_summary(row));
  return page;
}

// The status test sits in the UPDATE itself, so no other writer can change the status between a
// check and the write. For gating the condition becomes status IN (?, ?) with gating and writing.
// False means that the post is unknown or that its present status does not allow the move; the
// error is then left as it was too.
bool set_status(Db& db, std::string_view id, PostStatus status,
                const std::optional<std::string>& error) {
  // The first four values match the fixed part of the statement in order; the allowed sources must
  // follow them.
  std::vector<Value> params{to_text(status), error, utc_now(), id};
  std::string sql =
      "UPDATE posts SET status = ?, error = ?, updated_at = ? WHERE id = ? AND "
      "status IN (";
  const auto sources = sources_of(status);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    sql += i ? ", ?" : "?";
    params.push_back(sources[i]);
  }
  sql += ")";
  return db.exec(sql, params) > 0;
}

void set_outline(Db& db, std::string_view id, const Json& outline) {
  // Anything but an object is stored as {}, the same shape get_outline falls back to.
  const Json stored = outline.is_object() ? outline : Json::object();
  // dump throws on text that is not valid UTF-8, and it runs before exec, so the old outline stays
  // in that case.
  db.exec("UPDATE posts SET outline = ?, updated_at = ? WHERE id = ?",
          {stored.dump(-1, ' ', false), utc_now(), id});
}

Json get_outline(Db& db, std::string_view id) {
  const auto stored =
      db.scalar<std::optional<std::string>>("SELECT outline FROM posts WHERE id = ?", {id});
  if (!stored) return Json::object();
  // With exceptions off, damaged text parses to a discarded value, which is not an object and so
  // becomes the empty one below.
  Json j = Json::parse(*stored, nullptr, false);
  return j.is_object() ? j : Json::object();
}

// Writes only the members that are set, so an absent one reads back as absent and not as 0.
// updated_at stays untouched, unlike in the other setters.
void set_gate_config(Db& db, std::string_view id, const GateConfig& config) {
  Json j = Json::object();
  if (config.target_length) j["target_length"] = *config.target_length;
  if (config.photo_count) j["photo_count"] = *config.photo_count;
  db.exec("UPDATE posts SET gate_config = ? WHERE id = ?", {j.dump(-1, ' ', false), id});
}

GateConfig get_gate_config(Db& db, std::string_view id) {
  const auto stored =
      db.scalar<std::optional<std::string>>("SELECT gate_config FROM posts WHERE id = ?", {id});
  GateConfig c;
  if (!stored) return c;
  // Text that does not parse, or holds something other than an object, leaves both members absent.
  // Each member is then checked by itself, so a bad photo_count does not cost the target_length.
  const Json j = Json::parse(*stored, nullptr, false);
  if (!j.is_object()) return c;
  c.target_length = count_member(j, "target_length");
  c.photo_count = count_member(j, "photo_count");
  return c;
}

// Collects the bodies in memory, so `limit` bounds what one call holds; SQLite takes a negative
// LIMIT as no limit at all.
std::vector<PostBody> iter_bodies(Db& db, std::string_view exclude_id, std::int64_t limit) {
  std::vector<PostBody> out;
  // SQLite's trim() takes only blanks unless told, so the other white space is listed.
  for (const Row& row : db.query(
           "SELECT id, title, markdown FROM posts WHERE id != ? AND trim(markdown, ' ' || "
           "char(9) || char(10) || char(11) || char(12) || char(13)) != '' ORDER BY created_at "
           "DESC, id DESC LIMIT ?",
           {exclude_id, limit})) {
    out.push_back({row.get<std::string>("id"), row.get<std::string>("title"),
                   row.get<std::string>("markdown")});
  }
  return out;
}

// Moves updated_at but adds no version, so the row can be ahead of the newest version until
// set_content runs.
void set_markdown(Db& db, std::string_view id, std::string_view markdown) {
  db.exec("UPDATE posts SET markdown = ?, updated_at = ? WHERE id = ?", {markdown, utc_now(), id});
}

// The row and its version are written together or not at all. add_version opens a transaction
// inside this one, and update wraps one around it, so transaction() has to allow nesting. The id
// must belong to a post: the number of rows updated is not looked at here.
std::int64_t set_content(Db& db, std::string_view id, std::string_view title,
                         std::string_view markdown, const std::vector<std::string>& tags,
                         VersionAuthor author, const std::optional<std::string>& reason) {
  return transaction(db, [&] {
    // Cleaned once, so the row and the version store the same tags.
    const std::vector<std::string> kept = cleaned(tags);
    db.exec("UPDATE posts SET title = ?, markdown = ?, tags = ?, updated_at = ? WHERE id = ?",
            {title, markdown, write_text_list(kept), utc_now(), id});
    return add_version(db, id, title, markdown, kept, author, reason);
  });
}

std::optional<contract::PostDetail> update(Db& db, std::string_view id,
                                           const contract::UpdatePostRequest& request) {
  // Reading the old values and writing the new ones share a transaction, so a field left out of
  // the request is not put back over someone else's later change. A request with only a title
  // makes a version with that title and the stored body and tags. An empty text counts as given
  // and replaces the stored one.
  const bool found = transaction(db, [&] {
    const auto row = db.query_one("SELECT title, markdown, tags FROM posts WHERE id = ?", {id});
    if (!row) return false;
    const std::string title = request.title.value_or(row->get<std::string>("title"));
    const std::string markdown = request.markdown.value_or(row->get<std::string>("markdown"));
    const std::vector<std::string> tags =
        request.tags.value_or(read_text_list(row->get<std::string>("tags")));
    set_content(db, id, title, markdown, tags, VersionAuthor::human, std::string(kHumanEditReason));
    return true;
  });
  if (!found) return std::nullopt;
  return get_detail(db, id);
}

// The address is always written, so passing none clears an earlier one. The error column is not
// touched.
void mark_published(Db& db, std::string_view id, const std::optional<std::string>& published_url) {
  db.exec("UPDATE posts SET status = ?, published_url = ?, updated_at = ? WHERE id = ?",
          {to_text(PostStatus::published), published_url, utc_now(), id});
}

std::int64_t add_version(Db& db, std::string_view id, std::string_view title,
                         std::string_view markdown, const std::vector<std::string>& tags,
                         VersionAuthor author, const std::optional<std::string>& reason) {
  return transaction(db, [&] {
    // A post without versions gets 0 + 1 = 1; one with revisions 1, 2 and 5 gets 6, so gaps are
    // not filled.
    const auto revision = db.scalar<std::int64_t>(
        "SELECT COALESCE(MAX(revision), 0) + 1 FROM post_versions WHERE post_id = ?", {id});
    // Tags are stored as passed; cleaning them is the caller's part, as set_content does.
    db.exec(
        "INSERT INTO post_versions (id, post_id, revision, title, markdown, tags, author, reason, "
        "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {new_id("pvr"), id, revision, title, markdown, write_text_list(tags), to_text(author),
         reason, utc_now()});
    return revision;
  });
}

// Oldest first, by revision and not by time, so versions stamped alike keep their order.
std::vector<PostVersionRecord> list_versions(Db& db, std::string_view id) {
  std::vector<PostVersionRecord> out;
  for (const Row& row :
       db.query("SELECT * FROM post_versions WHERE post_id = ? ORDER BY revision", {id})) {
    PostVersionRecord v;
    v.id = row.get<std::string>("id");
    v.post_id = row.get<std::string>("post_id");
    v.revision = row.get<std::int64_t>("revision");
    v.title = row.get<std::string>("title");
    v.markdown = row.get<std::string>("markdown");
    v.tags = read_text_list(row.get<std::string>("tags"));
    const auto author = row.get<std::string>("author");
    // An unknown author reads as ai, so such a version is not taken for the owner's edit.
    v.author = from_text<VersionAuthor>(author).value_or(VersionAuthor::ai);
    v.reason = row.get<std::optional<std::string>>("reason");
    v.created_at = row.get<std::string>("created_at");
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace vl::db::repo::posts
