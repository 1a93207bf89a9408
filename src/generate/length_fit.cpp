/*
 * Makes at most one model call that asks for an answer's slots to be rewritten towards a target
 * length, then puts the parsed pieces into a copy of the payload. The form helpers supply the
 * slots, the length band and the prompt values. Token counts and cost are filled in even when no
 * piece changes, so the caller can still account for the call.
 */
#include "generate/length_fit.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "generate/prompts.hpp"
#include "llm/gateway.hpp"

namespace vl::generate::fit {
namespace {

constexpr log::Logger length_fit_log("vellora.fit");

}  // namespace

Refit refit(FitTools tools, const nlohmann::json& payload, nlohmann::json& refitted,
            const std::vector<form::PostPhoto>& photos, std::size_t current, int target,
            std::string_view facts_memo, std::string_view reference_notes,
            const std::vector<std::string>& chain, const std::vector<std::string>& banned_terms) {
  // Copied before the early return, so `refitted` holds a complete payload even when no call is
  // made.
  refitted = payload;
  Refit out;
  const auto slot_list = form::slots(payload, photos);
  if (slot_list.empty() || chain.empty()) return out;
  const auto b = form::band(target);
  const auto values =
      form::fit_values(slot_list, current, b, facts_memo, reference_notes, banned_terms);
  llm::CompleteOptions options;
  // The chain is known to be non-empty here, which keeps begin() + 1 and front() valid; a chain of
  // one gives no fallbacks.
  options.fallbacks.assign(chain.begin() + 1, chain.end());
  options.temperature = form::kFitTemperature;
  options.max_tokens = form::kFitMaxOutputTokens;
  options.json_mode = true;
  options.patience = llm::kPatience;
  const auto reply = tools.gateway.complete(tools.prompts.load("fit-length").render(values),
                                            chain.front(), options);
  out.model = reply.model;
  out.input_tokens = reply.input_tokens;
  out.output_tokens = reply.output_tokens;
  out.cost_usd = reply.cost_usd;
  // A truncated answer may have lost the end of a piece.
  if (!reply.truncated()) out.changed = form::apply_fits(refitted, form::parse_fits(reply.text));
  length_fit_log.info("분량 맞추기", {{"current", static_cast<std::int64_t>(current)},
                                      {"target", target},
                                      {"asked", static_cast<std::int64_t>(slot_list.size())},
                                      {"changed", out.changed}});
  return out;
}

}  // namespace vl::generate::fit
