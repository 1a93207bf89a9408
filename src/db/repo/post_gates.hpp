#pragma once
// A post's evidence: the passages it was written from and the latest verdict of every quality
// gate. A verdict holds only for the body it read: each row keeps that body's fingerprint.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/gates.hpp"
#include "contracts/posts.hpp"
#include "db/connection.hpp"
#include "db/values.hpp"

namespace vl::db::repo {

struct GateRecord {
  contract::GateResult result;  // blocking flags derived from the gate sets
  bool current = false;         // judged the body the post has now
  std::string checked_at;
};

namespace evidence {

// Replaces the post's citations with these, in this order; how many were stored.
std::int64_t replace_citations(Db& db, std::string_view post_id,
                               const std::vector<contract::Citation>& citations);
std::vector<contract::Citation> list_citations(Db& db, std::string_view post_id);

// Inserts or overwrites the post's row of the result's gate, stamped now, as the verdict on
// `judged_markdown`.
void record_gate(Db& db, std::string_view post_id, const contract::GateResult& result,
                 std::string_view judged_markdown);
// The same, as the verdict on the body the post has when it is recorded.
void record_gate(Db& db, std::string_view post_id, const contract::GateResult& result);
// For a check that no longer applies to the post; whether a row went.
bool forget_gate(Db& db, std::string_view post_id, GateId gate);
// By gate id. Stored hits that are not a list read as none and items that are not texts are
// dropped: the verdict stays, only the highlighting is lost.
std::vector<GateRecord> list_gates(Db& db, std::string_view post_id);

// What a post may leave by. Only a verdict on the body the post has now lets it through, so a
// post none of whose rows judged that body is unchecked until a re-check succeeds. A failure
// stands whatever body it judged, until a re-check replaces it: a sponsorship change re-judges two
// gates only, and the rest of the text is the same.
struct Standing {
  bool checked = false;
  bool judging = false;            // the model judges of the current body are still out
  std::vector<GateRecord> failed;  // by gate id
};
Standing standing(Db& db, std::string_view post_id);

// The gates the release rule refuses a post by: the failed ones, every verification gate while
// the post is unchecked, and the model-judged gates while their judges are out.
std::vector<GateId> release_flags(Db& db, std::string_view post_id);

// The gates a model judges; their verdicts come after a save has been answered.
bool is_judged_by_model(GateId gate);

// The model judges of `markdown` are out, from now until settle_judging for that same body.
void mark_judging(Db& db, std::string_view post_id, std::string_view markdown);
// Clears the mark when it still names `markdown`: a later save's mark stays for its own judges.
void settle_judging(Db& db, std::string_view post_id, std::string_view markdown);
// Whether the post's body is the one `markdown` is, read now.
bool has_body(Db& db, std::string_view post_id, std::string_view markdown);
// Posts with a mark: judges a stopped engine never finished, or marks a later body outdated.
std::vector<std::string> judging_posts(Db& db);

}  // namespace evidence
}  // namespace vl::db::repo
