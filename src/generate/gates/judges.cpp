/*
 * Asks a model to judge a post's spelling and its grounding in evidence, and turns the answers
 * into gate results. Each check builds its prompt values and hands an Asker to confirmed, which
 * asks at most twice and keeps the findings whose quotes come back; the check then counts them
 * against its limit. The Asker notes every answered call in the JudgeOutcome that judged owns, so
 * the calls outlive an exception thrown later. judge_both runs the two checks at the same time.
 */
#include "generate/gates/judges.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <thread>

#include "contracts/parse_json.hpp"
#include "core/ascii.hpp"
#include "core/errors.hpp"
#include "core/log.hpp"
#include "generate/form/prompt_notes.hpp"
#include "generate/prompts.hpp"
#include "llm/gateway.hpp"
#include "llm/wire.hpp"
#include "platform/system.hpp"
#include "text/join.hpp"
#include "text/space.hpp"
#include "text/utf8.hpp"

namespace vl::generate::gates {
namespace {

using contract::Json;

constexpr log::Logger judges_log("vellora.gates");
constexpr std::size_t kShownQuoteChars = 20;
constexpr std::size_t kShownGroundingChars = 24;

// One entry of the model's list. Only the spelling check reads the suggestion and only the
// grounding check reads the kind; the quote is what ties the two answers together.
struct Finding {
  std::string quote;  // white space collapsed
  std::string suggestion;
  std::string kind;
};

// Sends one prompt for one check, as often as confirmed calls it. The chain and the outcome are
// held by reference, so both must outlive the Asker; the checks keep it local to the body that
// judged runs.
class Asker {
 public:
  Asker(JudgeTools tools, std::string_view post_id, std::string prompt,
        const std::vector<std::string>& chain, JudgeOutcome& outcome)
      : tools_(tools),
        post_id_(post_id),
        prompt_(std::move(prompt)),
        chain_(chain),
        outcome_(outcome) {}

  // The answer's list as findings; nothing when no verdict came back.
  std::optional<std::vector<Finding>> ask(const prompts::Values& values, const char* list_name) {
    llm::CompleteOptions options;
    // The first model goes to complete by itself, so only the rest are fallbacks: a chain of A, B,
    // C asks A with B and C behind it. The chain must hold at least one model, since front() on an
    // empty vector is undefined.
    if (chain_.size() > 1) options.fallbacks.assign(chain_.begin() + 1, chain_.end());
    options.temperature = 0.0;
    options.max_tokens = kJudgeMaxTokens;
    options.json_mode = true;
    options.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kJudgeTimeout);
    options.patience = llm::kPatience;
    const auto messages = tools_.prompts.load(prompt_).render(values);
    const auto reply = tools_.gateway.complete(messages, chain_.front(), options);
    // Noted before the answer is looked at, so a truncated or unreadable one still reaches the
    // ledger. A call that throws adds no row.
    outcome_.calls.push_back(
        {reply.model, reply.input_tokens, reply.output_tokens, reply.cost_usd});
    if (reply.truncated()) {
      judges_log.warning("판정 응답이 잘렸다", {{"postId", post_id_}, {"prompt", prompt_}});
      return std::nullopt;
    }
    const auto parsed = contract::parse_json(llm::wire::json_object_text(reply.text));
    if (!parsed) {
      judges_log.warning("판정 응답이 JSON 이 아니다", {{"postId", post_id_}, {"prompt", prompt_}});
      return std::nullopt;
    }
    // From here on the answer counts as read: an empty list means no findings, while the nullopt
    // above leaves the check undecided.
    std::vector<Finding> out;
    if (!parsed->is_object()) return out;
    const auto list = parsed->find(list_name);
    if (list == parsed->end() || !list->is_array()) return out;
    for (const auto& item : *list) {
      if (!item.is_object()) continue;
      // Collapsed in both answers, so a quote whose line breaks differ can still match in
      // confirmed.
      out.push_back({text::collapse_space(contract::string_member(item, "quote")),
                     contract::string_member(item, "suggestion"),
                     contract::string_member(item, "kind")});
    }
    return out;
  }

 private:
  JudgeTools tools_;
  std::string post_id_;
  std::string prompt_;
  const std::vector<std::string>& chain_;
  JudgeOutcome& outcome_;
};

// Ask once; findings only when a second answer repeats their quotes. Nothing means undecided.
std::optional<std::vector<Finding>> confirmed(Asker& asker, const prompts::Values& values,
                                              const char* list_name,
                                              const std::function<bool(const Finding&)>& counts) {
  auto first = asker.ask(values, list_name);
  if (!first) return std::nullopt;
  // The filter runs on the first answer alone. When it leaves nothing there is nothing to confirm,
  // so a post without countable findings costs one call instead of two.
  std::erase_if(*first, [&](const Finding& f) { return !counts(f); });
  if (first->empty()) return first;
  // Both rounds send the same values. If this answer cannot be read, the first one is given up too
  // and the check ends undecided, not passed with zero findings.
  auto second = asker.ask(values, list_name);
  if (!second) return std::nullopt;
  std::vector<Finding> out;
  for (auto& f : *first) {
    // Quotes must be equal; kind and suggestion are not compared. If the first answer quotes A, B
    // and C and the second B and D, only B is kept, with the first answer's other fields.
    const bool again = std::any_of(second->begin(), second->end(),
                                   [&](const Finding& s) { return s.quote == f.quote; });
    if (again) out.push_back(std::move(f));
  }
  return out;
}

// Shortens quotes for the message only; the full ones go into the gate result.
std::vector<std::string> cut_quotes(const std::vector<std::string>& quotes, std::size_t count,
                                    std::size_t chars) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < quotes.size() && i < count; ++i) {
    out.emplace_back(text::cp_cut(quotes[i], chars));
  }
  return out;
}

// Runs a check's body and turns whatever it throws into an undecided result plus the stored
// exception. The body gets the outcome by reference, so calls already added survive: if the second
// ask throws, the first one's cost is still there. This matters for judge_both too, since an
// exception leaving a std::thread function ends the process.
template <class Body>
JudgeOutcome judged(GateId gate, double threshold, Body body) {
  JudgeOutcome outcome;
  try {
    outcome.result = body(outcome);
  } catch (...) {
    // Raised by the caller once the results and the calls made are recorded.
    outcome.result = undecided(gate, threshold);
    outcome.failure = std::current_exception();
  }
  return outcome;
}

}  // namespace

// No voice and a voice with nothing in it give different texts, and only the first tells the model
// to go by the standard language.
std::string voice_text(const std::optional<Voice>& voice) {
  if (!voice) return "(배운 문체 없음 — 표준어 기준으로 본다)";
  std::vector<std::string> lines;
  if (!text::is_blank(voice->speech_level)) {
    lines.push_back("- 어체: " + std::string(text::trim(voice->speech_level)));
  }
  if (!voice->endings.empty())
    lines.push_back("- 자주 쓰는 어미: " + text::join(voice->endings, " · "));
  if (!voice->signature_phrases.empty()) {
    lines.push_back("- 표지 표현: " + text::join(voice->signature_phrases, " · "));
  }
  return lines.empty() ? std::string("(배운 문체 없음)") : text::join(lines, "\n");
}

std::string evidence_text(const std::vector<EvidenceItem>& evidence, std::size_t cut) {
  std::vector<std::string> blocks;
  for (std::size_t i = 0; i < evidence.size(); ++i) {
    const auto& e = evidence[i];
    // White space goes first, so the cut spends its length on words rather than on line breaks and
    // indents.
    const std::string flat = text::collapse_space(e.text);
    std::string shown(text::cp_cut(flat, cut));
    if (shown.size() < flat.size()) shown += "…";
    blocks.push_back(fmt::format("[{}] ({} · {})\n{}", i + 1, e.document_title, e.place, shown));
  }
  return text::join(blocks, "\n\n");
}

JudgeOutcome check_spelling(JudgeTools tools, std::string_view post_id, std::string_view markdown,
                            const std::optional<Voice>& voice, const GateConfig& config,
                            const std::vector<std::string>& chain) {
  const double threshold = config.max_spelling_issues;
  return judged(GateId::spelling, threshold, [&](JudgeOutcome& outcome) {
    Asker asker(tools, post_id, "gate-spelling", chain, outcome);
    const prompts::Values values = {
        {"markdown", std::string(text::cp_cut(markdown, config.body_chars))},
        {"voice", voice_text(voice)}};
    const auto found = confirmed(asker, values, "issues", [](const Finding&) { return true; });
    if (!found) return undecided(GateId::spelling, threshold);
    std::vector<std::string> counted;
    for (const auto& f : *found) {
      // A suggestion equal to its quote changes nothing and is not counted. The quote was
      // collapsed in ask, so the suggestion must be collapsed too before the two are compared.
      if (f.quote.empty() || text::collapse_space(f.suggestion) == f.quote) continue;
      // Overlapping quotes count once and the first one stays: "abc" followed by "abc de" gives
      // one issue, and so does the reverse order.
      const bool near = std::any_of(counted.begin(), counted.end(), [&](const std::string& c) {
        return c.find(f.quote) != std::string::npos || f.quote.find(c) != std::string::npos;
      });
      if (!near) counted.push_back(f.quote);
    }
    const auto n = counted.size();
    std::string message =
        fmt::format("교정 대상 {}건 (임계 {}건 이하)", n, config.max_spelling_issues);
    if (n > 0)
      message += " — " + text::join(cut_quotes(counted, kShownSpelling, kShownQuoteChars), "; ");
    // A negative limit is raised to 0 first: cast straight to size_t, -1 would become a huge
    // number and any count would pass. With a limit of 2, two issues pass and three fail.
    return gate_result(GateId::spelling,
                       n <= static_cast<std::size_t>(std::max(config.max_spelling_issues, 0)),
                       std::move(message), static_cast<double>(n), threshold, std::move(counted));
  });
}

JudgeOutcome check_grounding(JudgeTools tools, std::string_view post_id, std::string_view markdown,
                             const std::vector<EvidenceItem>& evidence, const GateConfig& config,
                             const std::vector<std::string>& chain) {
  const double threshold = config.max_unsupported;
  // Handled outside judged: no model is asked, so the outcome has no calls and no failure, and the
  // result is a plain fail rather than undecided.
  if (evidence.empty()) {
    JudgeOutcome none;
    none.result = gate_result(GateId::grounding, false,
                              "근거로 쓸 자료가 하나도 없습니다 (임계 0건 초과).", 0.0, 0.0, {});
    return none;
  }
  return judged(GateId::grounding, threshold, [&](JudgeOutcome& outcome) {
    Asker asker(tools, post_id, "gate-grounding", chain, outcome);
    const prompts::Values values = {
        {"markdown", std::string(text::cp_cut(markdown, config.body_chars))},
        {"evidence", form::quoted("근거 자료", evidence_text(evidence, config.evidence_chars))}};
    // Findings of other kinds are dropped before the second ask. Trimming and lowercasing let "
    // Price" count as "price".
    const auto found = confirmed(asker, values, "unsupported", [](const Finding& f) {
      const auto kind = ascii_lower(text::trim(f.kind));
      return std::find(kFactKinds.begin(), kFactKinds.end(), kind) != kFactKinds.end();
    });
    if (!found) return undecided(GateId::grounding, threshold);
    std::vector<std::string> quotes;
    // Findings with an empty quote have nothing to show but still count in n, so n can exceed the
    // number of quotes. Unlike in the spelling check, overlapping quotes count separately.
    for (const auto& f : *found) {
      if (!f.quote.empty()) quotes.push_back(f.quote);
    }
    const auto n = found->size();
    std::string message =
        fmt::format("근거 없는 문장 {}건 (임계 {}건 이하)", n, config.max_unsupported);
    if (!quotes.empty()) {
      message +=
          " — " + text::join(cut_quotes(quotes, kShownGrounding, kShownGroundingChars), "; ");
    }
    return gate_result(GateId::grounding,
                       n <= static_cast<std::size_t>(std::max(config.max_unsupported, 0)),
                       std::move(message), static_cast<double>(n), threshold, std::move(quotes));
  });
}

Judged judge_both(JudgeTools tools, std::string_view post_id, std::string_view markdown,
                  const std::optional<Voice>& voice, const std::vector<EvidenceItem>& evidence,
                  const GateConfig& config, const std::vector<std::string>& chain) {
  // Each thread writes its own member of out, so no lock is needed here, but both use the same
  // gateway and prompt library at once.
  Judged out;
  std::thread grounding([&] {
    platform::set_thread_name("vl-gate-ground");
    out.grounding = check_grounding(tools, post_id, markdown, evidence, config, chain);
  });
  std::thread spelling([&] {
    platform::set_thread_name("vl-gate-spell");
    out.spelling = check_spelling(tools, post_id, markdown, voice, config, chain);
  });
  // Both joins must come before the return, because the lambdas refer to out and to the
  // parameters; which join comes first makes no difference.
  spelling.join();
  grounding.join();
  return out;
}

}  // namespace vl::generate::gates
