/*
 * Rewrites flagged paragraphs of a markdown body through one model call, and removes paragraphs
 * whose numbers stay unsupported. mend_flagged and polish_cliches both go through rewrite and
 * catch its EngineError, keeping the body they were given; other exceptions pass through. Only
 * mend_flagged goes on to check the numbers again and drop paragraphs, a step that needs no model.
 */
#include "generate/mend.hpp"

#include <set>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "generate/prompts.hpp"
#include "llm/gateway.hpp"

namespace vl::generate::mend {
namespace {

constexpr log::Logger mend_log("vellora.mend");

}  // namespace

Mended rewrite(MendTools tools, std::string_view markdown, const form::MendAsk& ask,
               const Chain& chain) {
  Mended out;
  // Set first, so that the early return below hands back the body unchanged with no model named.
  out.markdown = std::string(markdown);
  const auto chosen = form::chosen_paragraphs(markdown, ask);
  if (chosen.empty() || chosen.size() > form::kMendMaxParagraphs) return out;

  const auto prompt = tools.prompts.load("mend");
  const auto values = form::mend_values(markdown, ask, chosen);
  llm::CompleteOptions options;
  options.fallbacks = chain.fallbacks;
  options.temperature = form::kMendTemperature;
  options.max_tokens = form::kMendMaxOutputTokens;
  options.json_mode = true;
  options.patience = llm::kPatience;
  const auto reply = tools.gateway.complete(prompt.render(values), chain.model, options);
  out.model = reply.model;
  out.input_tokens = reply.input_tokens;
  out.output_tokens = reply.output_tokens;
  out.cost_usd = reply.cost_usd;

  // A truncated answer may have lost the end of a paragraph.
  const auto fixes =
      reply.truncated() ? std::map<std::size_t, std::string>{} : form::parse_fixes(reply.text);
  // may_empty is built from the number targets alone, so paragraphs chosen for another reason are
  // not in it by that reason.
  const auto number_targets = form::number_targets(markdown, ask.numbers);
  const std::set<std::size_t> may_empty(number_targets.begin(), number_targets.end());
  auto applied = form::apply_fixes(markdown, chosen, fixes, may_empty);
  mend_log.info("걸린 문단 고쳐 쓰기", {{"asked", static_cast<std::int64_t>(chosen.size())},
                                        {"changed", static_cast<std::int64_t>(applied.changed)}});
  out.markdown = std::move(applied.markdown);
  out.changed = applied.changed;
  return out;
}

Mended drop(std::string_view markdown, const std::vector<std::string>& numbers) {
  auto dropped = form::drop_numbers(markdown, numbers);
  Mended out;
  out.markdown = std::move(dropped.markdown);
  out.changed = dropped.changed;
  if (out.changed > 0) {
    mend_log.warning("자료에 없는 숫자가 든 문단을 지웠다",
                     {{"count", static_cast<std::int64_t>(out.changed)}});
  }
  return out;
}

Mended mend_flagged(MendTools tools, std::string_view markdown, const form::MendAsk& ask,
                    const form::Known& known, const Chain& chain) {
  Mended out;
  out.markdown = std::string(markdown);
  try {
    // When rewrite throws, this assignment does not happen: `out` keeps the original body and a
    // count of 0, and the number check below runs on that.
    out = rewrite(tools, markdown, ask, chain);
  } catch (const EngineError& e) {
    mend_log.warning("고쳐 쓰기 실패", {{"code", e.code}});
  }
  // Looks at the whole resulting body, so numbers the rewrite itself brought in are checked too.
  const auto still = form::unsupported_in(out.markdown, known);
  if (!still.empty()) {
    auto dropped = drop(out.markdown, still);
    out.markdown = std::move(dropped.markdown);
    // Only the body and the count are taken over, because assigning all of `dropped` would wipe
    // the model, tokens and cost of the rewrite. Two paragraphs rewritten and one removed give 3.
    out.changed += dropped.changed;
  }
  return out;
}

Mended polish_cliches(MendTools tools, std::string_view markdown,
                      const std::vector<std::string>& cliches, const Chain& chain) {
  Mended out;
  out.markdown = std::string(markdown);
  if (cliches.empty()) return out;
  form::MendAsk ask;
  ask.cliches = cliches;
  try {
    out = rewrite(tools, markdown, ask, chain);
  } catch (const EngineError& e) {
    mend_log.warning("상투어 다듬기 실패", {{"code", e.code}});
  }
  return out;
}

}  // namespace vl::generate::mend
