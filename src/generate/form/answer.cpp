/*
 * Checks the model's answer before the post is built, and weighs the owner's keyword against the
 * title and the place. Text that does not parse, or has no usable title, ends in an EngineError.
 * The keyword rules share one test: every word must occur as a substring once white space is gone
 * from both sides.
 */
#include "generate/form/answer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "contracts/parse_json.hpp"
#include "core/errors.hpp"
#include "llm/wire.hpp"
#include "text/join.hpp"
#include "text/space.hpp"

namespace vl::generate::form {
namespace {

bool all_within(const std::vector<std::string>& words, std::string_view haystack) {
  const std::string bare = text::without_space(haystack);
  return std::all_of(words.begin(), words.end(), [&](const std::string& w) {
    return bare.find(text::without_space(w)) != std::string::npos;
  });
}

}  // namespace

nlohmann::json parse_sections(std::string_view text) {
  const std::string body = llm::wire::json_object_text(text);
  const auto parsed = contract::parse_json(body);
  if (!parsed) {
    throw EngineError("generate.bad_response",
                      "AI 답을 읽지 못해 글을 만들지 못했습니다. 다시 시도해 주세요.", 400,
                      "JSONDecodeError: " + contract::json_error_reason(body));
  }
  // A value that is no object takes end() here, so one comparison covers both a wrong type and a
  // missing title.
  const auto title = parsed->is_object() ? parsed->find("title") : parsed->end();
  if (title == parsed->end() || !title->is_string() ||
      text::is_blank(title->get_ref<const std::string&>())) {
    throw EngineError("generate.bad_response",
                      "AI 답에 제목이 없어 글을 만들지 못했습니다. 다시 시도해 주세요.", 400);
  }
  return nlohmann::json::parse(parsed->dump());
}

std::string keyed_title(std::string_view title, std::string_view keyword) {
  const auto words = text::words(keyword);
  const std::string model_title(text::trim(title));
  if (words.empty() || all_within(words, model_title)) return model_title;
  const std::string keyed = text::join(words, " ");
  // All the keyword's words go in front, not just the missing one: "강남 파스타" with title "오늘의 파스타"
  // gives "강남 파스타, 오늘의 파스타".
  return model_title.empty() ? keyed : keyed + ", " + model_title;
}

bool topic_given(std::string_view keyword, bool has_place, std::string_view place_name,
                 std::string_view address) {
  const auto words = text::words(keyword);
  if (words.empty()) return false;
  if (!has_place) return true;
  // Name and address are searched as one text, so each word may come from either.
  return !all_within(words, std::string(place_name) + " " + std::string(address));
}

}  // namespace vl::generate::form
