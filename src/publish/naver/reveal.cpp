/*
 * Builds partial versions of a post body and hands them to a writer callback, smallest first.
 * stages counts the text units of the body and turns each step into a budget; stage_of then
 * rebuilds the body from its start with that budget, so a later stage contains all the text of an
 * earlier one. play puts the head before each stage and stops at the first refusal.
 */
#include "publish/naver/reveal.hpp"

#include <string>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "core/log.hpp"

namespace vl::publish::naver::reveal {
namespace {

constexpr log::Logger reveal_log("vellora.publish.reveal");

std::string ctype_of(const Json& c) {
  if (!c.is_object()) return {};
  const auto it = c.find("@ctype");
  return it != c.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool text_like(const Json& c) {
  const std::string t = ctype_of(c);
  return t == "text" || t == "quotation" || t == "horizontalLine";
}

// A text component with paragraphs counts one per paragraph; any other text-like one counts 1.
long long units_of(const Json& c) {
  if (!text_like(c)) return 0;
  if (ctype_of(c) == "text") {
    const auto it = c.find("value");
    if (it != c.end() && it->is_array() && !it->empty()) return static_cast<long long>(it->size());
  }
  return 1;
}

// With a budget of 3, a text of 2 paragraphs, a photo and a text of 4 paragraphs give the first
// text whole, the photo, and the second text cut to 1 paragraph.
Json stage_of(const Json& components, long long budget) {
  Json out = Json::array();
  for (const auto& c : components) {
    if (!text_like(c)) {
      out.push_back(c);
      continue;
    }
    const long long units = units_of(c);
    // The scan goes on with the budget spent, because components that are not text still have to
    // be copied from the rest of the body.
    if (budget <= 0) continue;
    if (units <= budget) {
      out.push_back(c);
      budget -= units;
      continue;
    }
    // Only a text component with more paragraphs than the budget left can be cut.
    Json cut = c;
    Json value = Json::array();
    for (long long i = 0; i < budget; ++i) value.push_back(c["value"][static_cast<std::size_t>(i)]);
    cut["value"] = std::move(value);
    out.push_back(std::move(cut));
    budget = 0;
  }
  return out;
}

}  // namespace

std::vector<Json> stages(const Json& components, int steps) {
  std::vector<Json> out;
  if (!components.is_array()) return out;
  long long total = 0;
  for (const auto& c : components) total += units_of(c);
  if (total < 2 || steps < 2) return out;
  long long previous = 0;
  for (int k = 1; k < steps; ++k) {
    // Integer division can repeat a budget: 4 units in 6 steps give 0, 1, 2, 2, 3, and skipping
    // the zero and the repeat leaves three stages.
    const long long budget = total * k / steps;
    if (budget <= previous || budget >= total) continue;
    out.push_back(stage_of(components, budget));
    previous = budget;
  }
  return out;
}

int play(const std::function<bool(const Json&)>& write, const Json& head, const Json& body,
         std::chrono::milliseconds pause, int steps) {
  const auto all = stages(body, steps);
  int shown = 0;
  for (const auto& stage : all) {
    if (shown > 0) clock()->sleep_for(pause);
    Json components = head.is_array() ? head : Json::array();
    for (const auto& c : stage) components.push_back(c);
    if (!write(components)) {
      reveal_log.warning("본문 보여주기 중간 단계가 거부됐다 — 완성본으로 바로 간다",
                         {{"shown", shown}});
      break;
    }
    ++shown;
  }
  return shown;
}

}  // namespace vl::publish::naver::reveal
