#pragma once
// Lists of texts as the stores keep them: a JSON array in one column, non-ASCII written as it is
// so the database stays readable. Reading is tolerant: a damaged column costs the list, never the
// row, and items that are not texts are dropped.
#include <string>
#include <string_view>
#include <vector>

namespace vl::db::repo {

std::vector<std::string> read_text_list(std::string_view stored);
std::string write_text_list(const std::vector<std::string>& items);
// Each item trimmed, blank ones left out: how the stores keep owner-typed lists.
std::vector<std::string> cleaned(const std::vector<std::string>& items);

}  // namespace vl::db::repo
