/*
 * Runs a post's gates in three steps and stores the verdicts. measure gathers the texts, runs the
 * deterministic gates and marks the body as being judged; judge asks the models; record_judged
 * books the calls and stores the verdicts; run chains the three. The whole markdown links the
 * steps: measure and record_judged check inside their transactions that the post still has it, so
 * a save in between makes the old verdicts fall away. record_unjudged and settle_interrupted close
 * bodies whose judges brought no verdict, and recheck_sponsor repeats just the banned-term and
 * notice gates.
 */
#include "generate/gates/run.hpp"

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "db/repo/ai_usage.hpp"
#include "db/repo/folders.hpp"
#include "db/repo/post_gates.hpp"
#include "db/transaction.hpp"
#include "generate/form/sponsor.hpp"
#include "generate/form/visible.hpp"
#include "generate/profiles.hpp"
#include "llm/gateway.hpp"
#include "llm/models.hpp"
#include "text/number.hpp"
#include "text/space.hpp"

namespace vl::generate::gates {
namespace {

constexpr log::Logger run_log("vellora.gates");
constexpr std::string_view kReferenceSection = "reference";
constexpr std::string_view kOwnerProfile = "owner";

// What every gate of one post reads, gathered once on the caller's thread.
struct PostText {
  std::string title;
  std::string markdown;  // the whole body, notice included: the rows are verdicts on it
  std::string body;      // what the gates measure: without the notice of a sponsored post
  std::string visible;
  std::optional<contract::SponsorInfo> sponsor;
  std::vector<std::string> banned;
};

// Order matters: the sponsor is read first, because it decides both the banned terms and how the
// body is cut, and visible is made from that cut body. A missing post or missing inputs throw
// before anything else is loaded, so callers may dereference the inputs afterwards.
PostText read_post(db::Db& db, profiles::Library& profiles, const std::string& post_id,
                   const std::optional<db::repo::PostInputs>& inputs) {
  // The title and body alone: the full detail would also read every gate row and citation.
  const auto post = db::repo::posts::get_body(db, post_id);
  if (!post || !inputs) throw EngineError("posts.not_found", "글을 찾을 수 없습니다.", 404);
  PostText j;
  j.title = post->title;
  j.markdown = post->markdown;
  if (const auto folder = db::repo::folders::find_by_post_id(db, post_id))
    j.sponsor = folder->sponsor;
  const auto profile = profiles.load(inputs->profile_id);
  j.banned = profile.banned_terms;
  if (j.sponsor) {
    // Replaces the plain list set above; the owner's profile is loaded only in this case.
    j.banned = form::sponsor::banned_profile(profile.banned_terms,
                                             profiles.load(kOwnerProfile).banned_terms, j.sponsor);
  }
  // Only a sponsored post has a notice to leave out; an unsponsored one is measured whole, even
  // when its first paragraph looks like a notice.
  j.body = j.sponsor ? form::sponsor::body(j.markdown) : j.markdown;
  j.visible = form::visible_text(j.body);
  return j;
}

// Banned terms and the notice, recorded; the notice result is dropped for an unsponsored post.
void sponsor_gates(db::Db& db, const std::string& post_id, const PostText& j,
                   std::vector<GateResult>& out) {
  // The check reads the title and the cut body, but the row is recorded against the whole
  // markdown, the text that has_body is asked about elsewhere.
  out.push_back(check_banned_terms(j.title, j.body, j.banned));
  db::repo::evidence::record_gate(db, post_id, out.back(), j.markdown);
}

void notice_gate(db::Db& db, const std::string& post_id, const PostText& j,
                 std::vector<GateResult>& out) {
  // An unsponsored post has its old row removed rather than just skipped, or a notice verdict from
  // when it was sponsored would stay.
  if (!j.sponsor) {
    db::repo::evidence::forget_gate(db, post_id, GateId::disclosure);
    return;
  }
  // Reads the whole markdown, since body is the text with the notice taken out.
  out.push_back(check_disclosure(j.markdown, *j.sponsor));
  db::repo::evidence::record_gate(db, post_id, out.back(), j.markdown);
}

}  // namespace

std::vector<GateId> GateReport::failed() const {
  std::vector<GateId> out;
  for (const auto& r : results) {
    if (!r.passed) out.push_back(r.gate);
  }
  return out;
}

GateConfig config_of(const db::repo::GateConfig& measure) {
  // The target decides: without one the photo count is ignored too. With a target, an absent photo
  // count stays absent instead of becoming 0.
  if (!measure.target_length) return {};
  std::optional<int> photos;
  if (measure.photo_count) photos = static_cast<int>(*measure.photo_count);
  return from_target(static_cast<int>(*measure.target_length), photos);
}

Measured measure(db::Db& db, const GateTools& tools, const std::string& post_id,
                 const LearnedStyle& style, const std::optional<db::repo::GateConfig>& measure) {
  // May be empty here; read_post throws in that case, and the dereferences further down rely on
  // it.
  const auto inputs = db::repo::posts::get_inputs(db, post_id);
  const PostText j = read_post(db, tools.profiles, post_id, inputs);
  if (text::is_blank(j.markdown)) {
    throw EngineError("generate.no_body", "본문이 없어 품질 검사를 할 수 없습니다.", 409);
  }
  Measured out;
  const auto citations = db::repo::evidence::list_citations(db, post_id);
  // A given measure applies to this run at once but is stored only in the transaction below. If
  // the body has changed by then, the stored measure stays as it was.
  const GateConfig config =
      config_of(measure ? *measure : db::repo::posts::get_gate_config(db, post_id));
  // Measured before the write lock is taken: the duplication gate reads hundreds of posts.
  auto& results = out.report.results;
  results.push_back(check_length(j.visible, config));
  results.push_back(check_keyword_density(j.visible, inputs->keywords, inputs->topic, config));
  results.push_back(check_banned_terms(j.title, j.body, j.banned));
  {
    std::vector<OtherPost> others;
    for (auto& b : db::repo::posts::iter_bodies(db, post_id, kComparedPosts)) {
      others.push_back({std::move(b.id), std::move(b.title), std::move(b.markdown)});
    }
    // Only quotes cited in the reference section go to the duplication gate, while check_facts
    // below takes the quotes of all citations plus the owner's samples.
    std::vector<std::string> references;
    for (const auto& c : citations) {
      if (c.section_id == kReferenceSection) references.push_back(c.quote);
    }
    results.push_back(check_duplication(j.visible, j.body, others, references, config));
  }
  {
    std::vector<std::string> sources;
    for (const auto& c : citations) sources.push_back(c.quote);
    results.push_back(check_facts(j.visible, sources, style.samples));
  }
  if (j.sponsor) results.push_back(check_disclosure(j.markdown, *j.sponsor));
  // Read before the mark goes in: nothing after it may fail and leave approval waiting.
  out.judges.chain = llm::models::chain(db, "outline", tools.gateway.keys());
  // The body is compared inside the transaction so that no save can slip in between the check and
  // the writes. On a mismatch the report still holds the results just computed, but none is
  // recorded, and callers must look at current before they run the judges.
  db::transaction(db, [&] {
    if (!db::repo::evidence::has_body(db, post_id, j.markdown)) {
      out.current = false;
      return;
    }
    // COALESCE gives 0 for a post without versions, where MAX alone would be NULL.
    out.judges.revision = db.scalar<std::int64_t>(
        "SELECT COALESCE(MAX(revision), 0) FROM post_versions WHERE post_id = ?", {post_id});
    if (measure) db::repo::posts::set_gate_config(db, post_id, *measure);
    for (const auto& r : results) db::repo::evidence::record_gate(db, post_id, r, j.markdown);
    if (!j.sponsor) db::repo::evidence::forget_gate(db, post_id, GateId::disclosure);
    db::repo::evidence::mark_judging(db, post_id, j.markdown);
  });

  // The job holds its own copies of what the judges need, so it stays usable after measure has
  // returned and its locals are gone.
  JudgeJob& job = out.judges;
  job.post_id = post_id;
  job.markdown = j.markdown;
  job.body = j.body;
  job.voice = style.voice;
  job.config = config;
  for (const auto& c : citations) {
    job.evidence.push_back({c.document_title, c.document_title, c.quote});
  }
  return out;
}

// Passes the body without the notice, while record_judged files the verdicts under job.markdown. A
// gateway error does not throw here; it comes back as the failure of its outcome.
Judged judge(const GateTools& tools, const JudgeJob& job) {
  return judge_both({tools.gateway, tools.prompts}, job.post_id, job.body, job.voice, job.evidence,
                    job.config, job.chain);
}

// When both judges failed, the spelling failure wins. The grounding one is then not raised, but
// its undecided result is recorded all the same.
std::exception_ptr failure_of(const Judged& judged) {
  return judged.spelling.failure ? judged.spelling.failure : judged.grounding.failure;
}

bool record_judged(db::Db& db, const JudgeJob& job, const Judged& judged, GateReport& report) {
  return db::transaction(db, [&] {
    // Calls are booked before the body check, and that check leaves by returning false rather than
    // throwing, so the ledger rows stay even when the verdicts are dropped. Two spelling calls at
    // 0.002 and one grounding call at 0.003 add 0.007 to the report.
    for (const auto* outcome : {&judged.spelling, &judged.grounding}) {
      for (const auto& call : outcome->calls) {
        db::repo::ai_usage::record(db, call.model, db::UsagePurpose::gate, call.input_tokens,
                                   call.output_tokens, call.cost_usd, job.post_id);
        report.cost_usd += call.cost_usd;
      }
    }
    // A save since made this verdict one on a text the post no longer has; that save's own
    // judges decide.
    if (!db::repo::evidence::has_body(db, job.post_id, job.markdown)) return false;
    for (const auto* outcome : {&judged.spelling, &judged.grounding}) {
      db::repo::evidence::record_gate(db, job.post_id, outcome->result, job.markdown);
      report.results.push_back(outcome->result);
    }
    // Reached only once both verdicts are stored. After the early return above, any mark is left
    // to the judges of the newer body.
    db::repo::evidence::settle_judging(db, job.post_id, job.markdown);
    return true;
  });
}

GateReport run(db::Db& db, const GateTools& tools, const std::string& post_id,
               const LearnedStyle& style, const std::optional<db::repo::GateConfig>& measure) {
  // Qualified because the parameter measure hides the function of the same name.
  auto measured = gates::measure(db, tools, post_id, style, measure);
  // The text was already replaced, so no model is paid to judge it; the report carries only the
  // deterministic results.
  if (!measured.current) return measured.report;
  const Judged judged = judge(tools, measured.judges);
  GateReport& report = measured.report;
  // Must come before the rethrow below, so that a failed judge leaves its undecided row and its
  // calls behind. The returned flag is not needed: if the body changed, the report just has the
  // judges' cost without their results.
  record_judged(db, measured.judges, judged, report);
  if (const auto failure = failure_of(judged)) std::rethrow_exception(failure);

  nlohmann::json failed = nlohmann::json::array();
  for (const auto g : report.failed()) failed.push_back(to_text(g));
  run_log.info("품질 게이트", {{"postId", post_id},
                               {"failed", log::RawJson{failed.dump()}},
                               {"costUsd", text::round_half_even(report.cost_usd, 6)}});
  return report;
}

namespace {

// Both judges undecided on `markdown`, and its mark settled; nothing when the post has another
// body by now. Whether they were recorded.
bool record_unjudged(db::Db& db, const std::string& post_id, const std::string& markdown,
                     const GateConfig& config) {
  // settle_interrupted calls this inside a transaction of its own, so db::transaction has to allow
  // nesting.
  return db::transaction(db, [&] {
    if (!db::repo::evidence::has_body(db, post_id, markdown)) return false;
    db::repo::evidence::record_gate(
        db, post_id, undecided(GateId::spelling, config.max_spelling_issues), markdown);
    db::repo::evidence::record_gate(db, post_id,
                                    undecided(GateId::grounding, config.max_unsupported), markdown);
    db::repo::evidence::settle_judging(db, post_id, markdown);
    return true;
  });
}

}  // namespace

// Takes the thresholds from the job, which are those the body was measured with, even if the
// stored measure has changed since.
bool record_unjudged(db::Db& db, const JudgeJob& job) {
  return record_unjudged(db, job.post_id, job.markdown, job.config);
}

// Has to run before any new judges start: it cannot tell the mark of a judge still at work from an
// abandoned one, and would settle both as undecided.
std::vector<std::string> settle_interrupted(db::Db& db) {
  std::vector<std::string> settled;
  for (const auto& post_id : db::repo::evidence::judging_posts(db)) {
    // One transaction per post, so a failure partway leaves the earlier posts settled. The body is
    // read inside it, which keeps the text and the rows written for it in step.
    db::transaction(db, [&] {
      const auto post = db::repo::posts::get_body(db, post_id);
      if (!post) return;
      // The stored measure gives the right thresholds, because measure saves a given one in the
      // same transaction as the mark.
      if (db::repo::evidence::standing(db, post_id).judging &&
          record_unjudged(db, post_id, post->markdown,
                          config_of(db::repo::posts::get_gate_config(db, post_id)))) {
        settled.push_back(post_id);
      }
      // A mark for a body the post no longer has settles nothing but itself.
      db.exec("UPDATE posts SET judging_sha256 = NULL WHERE id = ?", {post_id});
    });
  }
  if (!settled.empty()) {
    run_log.warning("끝나지 않은 품질 판정을 미정으로 남김",
                    {{"posts", static_cast<std::int64_t>(settled.size())}});
  }
  return settled;
}

std::vector<GateResult> recheck_sponsor(db::Db& db, profiles::Library& profiles,
                                        const std::string& post_id) {
  const auto inputs = db::repo::posts::get_inputs(db, post_id);
  const PostText j = read_post(db, profiles, post_id, inputs);
  std::vector<GateResult> out;
  // The result list has one entry for an unsponsored post and two for a sponsored one, since
  // notice_gate adds nothing without a sponsor.
  sponsor_gates(db, post_id, j, out);
  notice_gate(db, post_id, j, out);
  return out;
}

}  // namespace vl::generate::gates
