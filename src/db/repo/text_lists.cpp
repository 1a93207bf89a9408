/*
 * Converts between text lists and the JSON array text kept in a column, and tidies lists before
 * they are stored.
 */
#include "db/repo/text_lists.hpp"

#include <nlohmann/json.hpp>

#include "text/space.hpp"

namespace vl::db::repo {

std::vector<std::string> read_text_list(std::string_view stored) {
  std::vector<std::string> out;
  // Parsing without exceptions makes damaged text a non-array, which returns the empty list.
  const auto j = nlohmann::json::parse(stored, nullptr, false);
  if (!j.is_array()) return out;
  for (const auto& item : j) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

std::string write_text_list(const std::vector<std::string>& items) {
  const nlohmann::json a = items;
  // Invalid UTF-8 becomes the replacement character instead of making dump throw.
  return a.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> cleaned(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    const std::string_view t = text::trim(item);
    if (!t.empty()) out.emplace_back(t);
  }
  return out;
}

}  // namespace vl::db::repo
