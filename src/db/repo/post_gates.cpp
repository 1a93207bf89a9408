/*
 * Keeps a post's citations and gate verdicts and works out which gates hold the post back. Each
 * verdict is stored with the hash of the body it judged; list_gates compares that hash with the
 * present body, standing condenses the rows, and release_flags turns the result into gate ids. A
 * separate mark in posts.judging_sha256 is set by mark_judging before the model judges answer and
 * cleared by settle_judging, and it counts only while it matches the post's body.
 */
#include "db/repo/post_gates.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

#include "core/crypto.hpp"
#include "core/ids.hpp"
#include "core/time.hpp"
#include "db/repo/text_lists.hpp"
#include "db/transaction.hpp"

namespace vl::db::repo::evidence {

namespace {

using Json = nlohmann::ordered_json;

// SHA-256 hex of a body, as the gate rows keep it.
std::string body_fingerprint(std::string_view markdown) {
  return sha256_hex(markdown);
}

}  // namespace

std::int64_t replace_citations(Db& db, std::string_view post_id,
                               const std::vector<contract::Citation>& citations) {
  // The delete and the inserts share one transaction, so a failed insert does not cost the post
  // its old citations.
  return transaction(db, [&] {
    db.exec("DELETE FROM post_citations WHERE post_id = ?", {post_id});
    const std::string now = utc_now();
    Statement insert(db,
                     "INSERT INTO post_citations (id, post_id, ordinal, section_id, chunk_id, "
                     "document_id, document_title, quote, created_at) VALUES (?, ?, ?, ?, ?, ?, "
                     "?, ?, ?)");
    // Serves as both position and count: three citations get 0, 1 and 2, and 3 is returned.
    std::int64_t ordinal = 0;
    for (const auto& c : citations) {
      insert.run({new_id("cit"), post_id, ordinal++, c.section_id, c.chunk_id, c.document_id,
                  c.document_title, c.quote, now});
    }
    return ordinal;
  });
}

std::vector<contract::Citation> list_citations(Db& db, std::string_view post_id) {
  std::vector<contract::Citation> out;
  for (const Row& row : db.query(
           "SELECT * FROM post_citations WHERE post_id = ? ORDER BY ordinal, rowid", {post_id})) {
    out.push_back({row.get<std::string>("section_id"), row.get<std::string>("chunk_id"),
                   row.get<std::string>("document_id"), row.get<std::string>("document_title"),
                   row.get<std::string>("quote")});
  }
  return out;
}

void record_gate(Db& db, std::string_view post_id, const contract::GateResult& result,
                 std::string_view judged_markdown) {
  // The upsert needs post_id and gate to be unique together. It overwrites every other column, so
  // a pass does not keep the message or hits of an earlier failure.
  db.exec(
      "INSERT INTO post_gates (post_id, gate, passed, message, value, threshold, hits, "
      "checked_at, body_sha256) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (post_id, gate) "
      "DO UPDATE SET passed = excluded.passed, message = excluded.message, value = "
      "excluded.value, threshold = excluded.threshold, hits = excluded.hits, checked_at = "
      "excluded.checked_at, body_sha256 = excluded.body_sha256",
      {post_id, to_text(result.gate), result.passed, result.message, result.value, result.threshold,
       write_text_list(result.hits), utc_now(), body_fingerprint(judged_markdown)});
}

void record_gate(Db& db, std::string_view post_id, const contract::GateResult& result) {
  // Reading the body and storing the verdict in one transaction ties the fingerprint to the body
  // present at that moment.
  transaction(db, [&] {
    const auto body =
        db.scalar<std::optional<std::string>>("SELECT markdown FROM posts WHERE id = ?", {post_id});
    if (!body)
      throw std::invalid_argument("gate result for an unknown post: " + std::string(post_id));
    record_gate(db, post_id, result, *body);
  });
}

bool forget_gate(Db& db, std::string_view post_id, GateId gate) {
  return db.exec("DELETE FROM post_gates WHERE post_id = ? AND gate = ?",
                 {post_id, to_text(gate)}) > 0;
}

std::vector<GateRecord> list_gates(Db& db, std::string_view post_id) {
  std::vector<GateRecord> out;
  const auto body =
      db.scalar<std::optional<std::string>>("SELECT markdown FROM posts WHERE id = ?", {post_id});
  const std::string now_print = body ? body_fingerprint(*body) : std::string();
  for (const Row& row :
       db.query("SELECT * FROM post_gates WHERE post_id = ? ORDER BY gate", {post_id})) {
    const auto gate = from_text<GateId>(row.get<std::string>("gate"));
    if (!gate) continue;  // CHECKed by the schema; a newer build's gate is not ours to show
    GateRecord r;
    r.result.gate = *gate;
    r.result.passed = row.get<bool>("passed");
    r.result.message = row.get<std::string>("message");
    r.result.value = row.get<std::optional<double>>("value");
    r.result.threshold = row.get<std::optional<double>>("threshold");
    r.result.blocks_all = contract::is_verification_gate(*gate);
    r.result.blocking = r.result.blocks_all || contract::is_blocking_gate(*gate);
    r.result.hits = read_text_list(row.get<std::optional<std::string>>("hits").value_or(""));
    const auto judged = row.get<std::optional<std::string>>("body_sha256");
    // A row without a fingerprint is not current, and neither is any row when no body was found.
    r.current = body && judged && *judged == now_print;
    r.checked_at = row.get<std::string>("checked_at");
    out.push_back(std::move(r));
  }
  return out;
}

Standing standing(Db& db, std::string_view post_id) {
  Standing out;
  const auto row =
      db.query_one("SELECT markdown, judging_sha256 FROM posts WHERE id = ?", {post_id});
  if (row) {
    const auto mark = row->get<std::optional<std::string>>("judging_sha256");
    out.judging = mark && *mark == body_fingerprint(row->get<std::string>("markdown"));
  }
  for (auto& r : list_gates(db, post_id)) {
    // One verdict on the present body is enough for checked, whether it passed or failed.
    out.checked = out.checked || r.current;
    // Failures are collected without looking at current, so an outdated one still counts.
    if (!r.result.passed) out.failed.push_back(std::move(r));
  }
  return out;
}

// An empty result means no gate stands in the way. The three sources can overlap: with a failed
// spelling row and the judges still out, spelling is added twice and returned once.
std::vector<GateId> release_flags(Db& db, std::string_view post_id) {
  const auto now = standing(db, post_id);
  std::vector<GateId> out;
  for (const auto& r : now.failed) out.push_back(r.result.gate);
  if (now.judging) {
    for (const auto& [gate, name] : EnumText<GateId>::values) {
      if (is_judged_by_model(gate)) out.push_back(gate);
    }
  }
  if (!now.checked) {
    for (const auto& [gate, name] : EnumText<GateId>::values) {
      if (contract::is_verification_gate(gate)) out.push_back(gate);
    }
  }
  // unique drops only neighbouring duplicates, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

bool is_judged_by_model(GateId gate) {
  return gate == GateId::spelling || gate == GateId::grounding;
}

// Overwrites whatever mark was there, so only the latest marked body is remembered.
void mark_judging(Db& db, std::string_view post_id, std::string_view markdown) {
  db.exec("UPDATE posts SET judging_sha256 = ? WHERE id = ?",
          {body_fingerprint(markdown), post_id});
}

// The comparison sits in the WHERE clause, so check and clear are one step. If body A is marked
// and then body B, settling A matches no row and B's mark remains.
void settle_judging(Db& db, std::string_view post_id, std::string_view markdown) {
  db.exec("UPDATE posts SET judging_sha256 = NULL WHERE id = ? AND judging_sha256 = ?",
          {post_id, body_fingerprint(markdown)});
}

// Compares the full text rather than hashes; a post that is not found gives false.
bool has_body(Db& db, std::string_view post_id, std::string_view markdown) {
  const auto body =
      db.scalar<std::optional<std::string>>("SELECT markdown FROM posts WHERE id = ?", {post_id});
  return body && *body == markdown;
}

std::vector<std::string> judging_posts(Db& db) {
  std::vector<std::string> out;
  // Unlike standing, this does not compare the mark with the body, so outdated marks are listed
  // too.
  for (const Row& row : db.query("SELECT id FROM posts WHERE judging_sha256 IS NOT NULL")) {
    out.push_back(row.get<std::string>("id"));
  }
  return out;
}

}  // namespace vl::db::repo::evidence
